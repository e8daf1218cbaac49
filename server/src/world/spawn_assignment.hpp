#pragma once

#include "world/point.hpp"

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <map>
#include <vector>

namespace arena {

enum class SpawnAssignmentError { TooFewSpawnPoints };

/// Gives each group (a player's bot ids, groups in ascending owner index) a compact cluster of
/// spawn cells and logs the "Spawn positions:" block. With more bots than spawn points it logs
/// the fatal line and assigns nothing; the caller ends the program.
[[nodiscard]] std::expected<std::map<std::uint32_t, Point>, SpawnAssignmentError>
assign_spawn_points(const std::vector<std::vector<std::uint32_t>>& groups,
                    const std::vector<Point>& spawn_points, std::ostream& log);

} // namespace arena
