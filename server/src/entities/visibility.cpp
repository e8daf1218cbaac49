#include "entities/bot.hpp"
#include "world/trace.hpp"

#include <algorithm>
#include <cmath>

namespace arena {

namespace {

// Cover hides a bot's body cell from viewers farther away than this.
constexpr double cover_sight_limit = 7.0;

bool line_of_sight(Point from, Point to, const Map& map) {
    // Each step of a line goes towards its far end along one axis, so a line between two cells
    // of the map stays within their bounding box and every cell it asks about is on the map:
    // the tile is read without the test for cells off the edge.
    if (map.in_bounds(from) && map.in_bounds(to)) {
        const auto stops_sight = [&tiles = map.tiles](Point cell) {
            const TileType tile =
                tiles[static_cast<std::size_t>(cell.y)][static_cast<std::size_t>(cell.x)];
            return tile_properties[static_cast<std::size_t>(tile)].blocks_sight();
        };
        return trace_with(from, to, stops_sight, trace_unlimited) == to;
    }
    const auto stops_sight = [&map](Point cell) { return map.blocks_sight(cell); };
    return trace_with(from, to, stops_sight, trace_unlimited) == to;
}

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
    collect_visible_bots(map, positions, seen);
    return {seen.begin(), seen.end()};
}

void Bot::collect_visible_bots(const Map& map, const BotPositions& positions,
                               std::vector<std::uint32_t>& seen) const {
    const std::int32_t r = vision_range;
    const std::int64_t r_squared = std::int64_t{r} * r;
    seen.clear();
    // A bot is seen when any one of its body cells in the sight disc passes the tests, so the
    // answer does not depend on the order in which the cells are tried: only the occupied
    // cells of the disc are visited, and a bot already seen needs no further lines. A bot sees
    // a handful of others, so a search of the list beats a tree.
    positions.for_each_in(position - Point{r, r}, position + Point{r, r},
                          [&](Point q, const CellOccupant& occupant) {
                              // The own body is never reported, so its lines need not be traced.
                              if (occupant.bot_id == bot_id ||
                                  std::ranges::find(seen, occupant.bot_id) != seen.end() ||
                                  length_squared(q - position) > r_squared) {
                                  return;
                              }
                              if (map.tile_at(q) == TileType::Cover &&
                                  euclidean_length(q - position) > cover_sight_limit) {
                                  return;
                              }
                              if (line_of_sight(position, q, map)) {
                                  seen.push_back(occupant.bot_id);
                              }
                          });
    std::ranges::sort(seen);
}

std::vector<const Bullet*> Bot::get_visible_bullets(const Map& map,
                                                    const BulletSet& bullets) const {
    std::vector<const Bullet*> seen;
    collect_visible_bullets(map, bullets, seen);
    return seen;
}

void Bot::collect_visible_bullets(const Map& map, const BulletSet& bullets,
                                  std::vector<const Bullet*>& seen) const {
    seen.clear();
    // Rounding moves a bullet by at most half a cell, so one farther than this along either
    // axis cannot be in range; leaving it out early saves the rounding.
    const double reach = static_cast<double>(vision_range) + 1.0;
    for (const Bullet* bullet : bullets.near(position, reach)) {
        if (!bullet->is_alive()) {
            continue;
        }
        // Cover does not hide bullets.
        const Point q = to_cell(bullet->position);
        if (euclidean_length(q - position) <= static_cast<double>(vision_range) &&
            line_of_sight(position, q, map)) {
            seen.push_back(bullet);
        }
    }
}

} // namespace arena
