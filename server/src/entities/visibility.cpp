#include "entities/bot.hpp"
#include "world/sight_grid.hpp"

#include <algorithm>
#include <cmath>

namespace arena {

namespace {

// Cover hides a bot's body cell from viewers farther away than this.
constexpr double cover_sight_limit = 7.0;

} // namespace

std::vector<Point> Bot::cells_in_sight() const {
    const std::int32_t r = vision_range;
    const std::int64_t r_squared = std::int64_t{r} * r;
    std::vector<Point> cells;
    for (const Point q : rect_points(position - Point{r, r}, position + Point{r, r})) {
        if (length_squared(q - position) <= r_squared) {
            cells.push_back(q);
        }
    }
    return cells;
}

std::set<std::uint32_t> Bot::get_visible_bots(const Map& map, const BotPositions& positions) const {
    std::vector<std::uint32_t> seen;
    collect_visible_bots(SightGrid(map), positions, seen);
    return {seen.begin(), seen.end()};
}

void Bot::collect_visible_bots(const SightGrid& sight, const BotPositions& positions,
                               std::vector<std::uint32_t>& seen) const {
    const std::int32_t r = vision_range;
    const std::int64_t r_squared = std::int64_t{r} * r;
    seen.clear();
    // A bot is seen when any one of its body cells in the sight disc passes the tests, so the
    // answer does not depend on the order in which the cells are tried: only the occupied
    // cells of the disc are visited, a bot's cells of one block together, and a bot already
    // seen needs no further lines. A bot sees a handful of others, so a search of the list
    // beats a tree.
    positions.for_each_owner_in(
        position - Point{r, r}, position + Point{r, r},
        [&](const BotPositions::BlockCells& cells, const CellOccupant& occupant) {
            // The own body is never reported, so its lines need not be traced.
            if (occupant.bot_id == bot_id ||
                std::ranges::find(seen, occupant.bot_id) != seen.end()) {
                return;
            }
            const bool visible = cells.any_of([&](Point q) {
                if (length_squared(q - position) > r_squared) {
                    return false;
                }
                if (sight.is_cover(q) && euclidean_length(q - position) > cover_sight_limit) {
                    return false;
                }
                return sight.line_of_sight(position, q);
            });
            if (visible) {
                seen.push_back(occupant.bot_id);
            }
        });
    std::ranges::sort(seen);
}

std::vector<const Bullet*> Bot::get_visible_bullets(const Map& map,
                                                    const BulletSet& bullets) const {
    std::vector<const Bullet*> seen;
    collect_visible_bullets(SightGrid(map), bullets, seen);
    return seen;
}

void Bot::collect_visible_bullets(const SightGrid& sight, const BulletSet& bullets,
                                  std::vector<const Bullet*>& seen) const {
    // Rounding moves a bullet by at most half a cell, so one farther than this along either
    // axis cannot be in range; leaving it out early saves the rounding. The tests are tried
    // from the cheapest, the distance from the bullet's filed position, on.
    const double reach = static_cast<double>(vision_range) + 1.0;
    const double range = static_cast<double>(vision_range);
    bullets.near_where(position, reach, seen, [&](PointF at, const Bullet& bullet) {
        // Cover does not hide bullets.
        const Point q = to_cell(at);
        return euclidean_length(q - position) <= range && bullet.is_alive() &&
               sight.line_of_sight(position, q);
    });
}

} // namespace arena
