#pragma once

#include "entities/bot.hpp"
#include "entities/bullet.hpp"
#include "game/game.hpp"
#include "protocol/orders.hpp"
#include "protocol/spawning.hpp"
#include "runner/channel.hpp"
#include "world/map.hpp"

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <vector>

// The exchanges with the players: every message a player receives is sent here, and its
// answer fetched. The texts themselves are built by spawning.hpp and turn_message.hpp.

namespace arena {

/// Why an INIT exchange gave no class number; each reason has been logged.
enum class InitError { NotDelivered, PlayerDied, NoClassNumber };

/// Sends INIT to `runner_name` and reads the class number its player answers.
[[nodiscard]] std::expected<std::uint32_t, InitError>
init_exchange(Channel& link, std::ostream& log, const std::string& runner_name,
              std::uint16_t owner_index, std::uint32_t number, const Map& map,
              const std::vector<Zone>& zones, const std::vector<SpawnInfoEntry>& spawn_info,
              std::uint32_t turn, bool first);

/// Sends TURN, fetches and parses the answer; the only error code is 1.
[[nodiscard]] std::expected<TurnOrders, int>
turn_exchange(Channel& link, std::ostream& log, const Bot& bot,
              const std::vector<const Bot*>& visible_bots,
              const std::vector<const Bullet*>& visible_bullets, const std::vector<Ping>& pings,
              std::uint32_t turn);

} // namespace arena
