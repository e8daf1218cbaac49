#pragma once

#include "entities/bot.hpp"
#include "entities/bullet.hpp"
#include "game/game.hpp"
#include "protocol/orders.hpp"
#include "runner/link.hpp"
#include "runner/task.hpp"

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <vector>

// The exchanges with the players: every message a player receives is sent here, and its
// answer fetched. The texts themselves are built by spawning.hpp and turn_message.hpp.

namespace arena {

/// The TURN and READ PLAYER messages of a bot turn, rebuilt in place: kept from one bot turn
/// to the next, their text keeps its room instead of being allocated anew.
struct TurnMessages {
    Message turn;
    Message read;
};

/// Why an INIT exchange gave no class number; each reason has been logged.
enum class InitError { NotDelivered, PlayerDied, NoClassNumber };

/// Sends the INIT text `init` to `runner_name` and reads the class number its player answers.
[[nodiscard]] Task<std::expected<std::uint32_t, InitError>>
init_exchange(Link link, std::ostream& log, const std::string& runner_name, std::string init);

/// Sends TURN, fetches and parses the answer; the only error code is 1. Both messages are built
/// in `messages`.
[[nodiscard]] Task<std::expected<TurnOrders, int>>
turn_exchange(Link link, std::ostream& log, TurnMessages& messages, const Bot& bot,
              const std::vector<const Bot*>& visible_bots,
              const std::vector<const Bullet*>& visible_bullets, const std::vector<Ping>& pings,
              std::uint32_t turn);

} // namespace arena
