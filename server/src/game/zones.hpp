#pragma once

#include "entities/bot_positions.hpp"
#include "game/game.hpp"
#include "runner/link.hpp"
#include "runner/task.hpp"
#include "world/map.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace arena {

/// Owner index -> number of distinct bots of that owner with a body cell in the zone.
[[nodiscard]] std::map<std::uint16_t, std::uint32_t>
zone_control_counts(const Zone& zone, const BotPositions& positions);
/// The owner with the unique highest count and the zone's points, or nothing on a tie.
[[nodiscard]] std::optional<std::pair<std::uint16_t, std::int32_t>>
zone_controller(const Zone& zone, const BotPositions& positions);

/// Adds the points of every zone to the score of the player controlling it this turn.
void score_zones(Game& game);
/// One "name score" line per player, sorted by name, without a line end after the last.
[[nodiscard]] std::string scores_body(const Game& game);
/// Sends the final scores to the runner's score collector.
Task<> send_scores(Game& game, Link link);

} // namespace arena
