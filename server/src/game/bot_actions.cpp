#include "game/bot_actions.hpp"

namespace arena {

// FIXME: placeholder so the server links while bot actions are being written.
void play_bot_turn(Game& /*game*/, std::uint32_t /*bot_id*/) {}
void resolve_move(Game& /*game*/, std::uint32_t /*bot_id*/, Point /*target*/) {}
void resolve_shoot(Game& /*game*/, std::uint32_t /*bot_id*/, Point /*target*/) {}
void resolve_ping(Game& /*game*/, std::uint32_t /*bot_id*/, Point /*position*/,
                  std::uint32_t /*value*/) {}

} // namespace arena
