#pragma once

#include "entities/bot.hpp"
#include "entities/bullet.hpp"
#include "game/game.hpp"
#include "protocol/player_endpoint.hpp"
#include "runner/link.hpp"
#include "runner/task.hpp"
#include "world/point.hpp"

#include <cstdint>
#include <vector>

namespace arena {

inline constexpr std::uint32_t max_ping_value = 4;
inline constexpr std::uint32_t max_shot_coordinate = 100000000;

/// What a bot turn builds and leaves behind: the lists of what the bot sees and its two
/// messages. Kept by the caller from one bot turn to the next, they keep their room.
struct BotTurnRoom {
    std::vector<std::uint32_t> seen_ids;
    std::vector<const Bot*> seen_bots;
    std::vector<const Bullet*> seen_bullets;
    TurnMessages messages;
};

/// One bot's turn: the TURN exchange, then shot, move, ping, drawings, cooldown.
Task<> play_bot_turn(Game& game, Link link, std::uint32_t bot_id, BotTurnRoom& room);
/// The same in room of its own.
Task<> play_bot_turn(Game& game, Link link, std::uint32_t bot_id);
void resolve_move(Game& game, std::uint32_t bot_id, Point target);
void resolve_shoot(Game& game, std::uint32_t bot_id, Point target);
void resolve_ping(Game& game, std::uint32_t bot_id, Point position, std::uint32_t value);

} // namespace arena
