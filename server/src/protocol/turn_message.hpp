#pragma once

#include "entities/bot.hpp"
#include "entities/bullet.hpp"
#include "game/game.hpp"
#include "protocol/orders.hpp"
#include "runner/runner_link.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace arena {

/// The TURN text for one bot.
[[nodiscard]] std::string turn_text(const Bot& bot, const std::vector<const Bot*>& visible_bots,
                                    const std::vector<const Bullet*>& visible_bullets,
                                    const std::vector<Ping>& pings, std::uint32_t turn);

/// Sends TURN, fetches and parses the answer; the only error code is 1.
[[nodiscard]] std::expected<TurnOrders, int>
turn_exchange(RunnerLink& link, std::ostream& log, const Bot& bot,
              const std::vector<const Bot*>& visible_bots,
              const std::vector<const Bullet*>& visible_bullets, const std::vector<Ping>& pings,
              std::uint32_t turn);

} // namespace arena
