#include "world/spawn_assignment.hpp"

#include "log_words.hpp"

#include <functional>
#include <ostream>
#include <queue>
#include <utility>

namespace arena {

namespace {

// (squared distance, spawn index); the lower index wins a tie in distance.
using Candidate = std::pair<std::int64_t, std::int32_t>;
using CandidateHeap =
    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<Candidate>>;

// Grows one cluster from the lowest free spawn point, each step taking the free point nearest
// to any point already in the cluster. Stale candidates are skipped when popped.
std::vector<Point> grow_cluster(std::size_t size, const std::vector<Point>& spawn_points,
                                std::vector<bool>& used) {
    std::vector<Point> chosen;
    std::size_t seed = 0;
    while (seed < used.size() && used[seed]) {
        ++seed;
    }
    CandidateHeap candidates;
    candidates.push({0, static_cast<std::int32_t>(seed)});
    while (chosen.size() < size && !candidates.empty()) {
        const auto index = static_cast<std::size_t>(candidates.top().second);
        candidates.pop();
        if (index >= used.size() || used[index]) {
            continue;
        }
        used[index] = true;
        const Point cell = spawn_points[index];
        chosen.push_back(cell);
        for (std::size_t j = 0; j < spawn_points.size(); ++j) {
            if (!used[j]) {
                candidates.push(
                    {length_squared(spawn_points[j] - cell), static_cast<std::int32_t>(j)});
            }
        }
    }
    return chosen;
}

} // namespace

std::expected<std::map<std::uint32_t, Point>, SpawnAssignmentError>
assign_spawn_points(const std::vector<std::vector<std::uint32_t>>& groups,
                    const std::vector<Point>& spawn_points, std::ostream& log) {
    std::uint64_t bots = 0;
    for (const std::vector<std::uint32_t>& group : groups) {
        bots += group.size();
    }
    if (bots > spawn_points.size()) {
        log << log_words::too_few_spawn_points << std::flush;
        return std::unexpected(SpawnAssignmentError::TooFewSpawnPoints);
    }

    std::map<std::uint32_t, Point> positions;
    std::vector<bool> used(spawn_points.size(), false);
    for (const std::vector<std::uint32_t>& group : groups) {
        if (group.empty()) {
            continue;
        }
        // The count check above leaves every group enough free points for all its bots.
        const std::vector<Point> cells = grow_cluster(group.size(), spawn_points, used);
        for (std::size_t k = 0; k < group.size() && k < cells.size(); ++k) {
            positions[group[k]] = cells[k];
        }
    }

    log << log_words::spawn_positions << '\n' << std::flush;
    for (const auto& [bot_id, cell] : positions) {
        log << bot_id << ' ' << cell.x << ' ' << cell.y << '\n' << std::flush;
    }
    return positions;
}

} // namespace arena
