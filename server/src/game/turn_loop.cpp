#include "game/turn_loop.hpp"

namespace arena {

// FIXME: placeholder so the server links while the turn loop is being written.
void run(Game& /*game*/) {}
void play_turn(Game& /*game*/) {}
void advance_bullets(Game& /*game*/) {}
void purge_bullets(Game& /*game*/) {}
void rotate_player_lists(Game& /*game*/) {}
void play_all_bots(Game& /*game*/) {}

} // namespace arena
