#pragma once

#include "game/game.hpp"
#include "runner/link.hpp"
#include "runner/task.hpp"
#include "world/point.hpp"

#include <cstdint>

namespace arena {

inline constexpr std::uint32_t max_ping_value = 4;
inline constexpr std::uint32_t max_shot_coordinate = 100000000;

/// One bot's turn: the TURN exchange, then shot, move, ping, drawings, cooldown.
Task<> play_bot_turn(Game& game, Link link, std::uint32_t bot_id);
void resolve_move(Game& game, std::uint32_t bot_id, Point target);
void resolve_shoot(Game& game, std::uint32_t bot_id, Point target);
void resolve_ping(Game& game, std::uint32_t bot_id, Point position, std::uint32_t value);

} // namespace arena
