#include "world/sight_grid.hpp"

#include "world/trace.hpp"

#include <limits>

namespace arena {

SightGrid::SightGrid(const Map& map)
    : grid_{map.width, map.height}, stops_sight_((grid_.width * grid_.height + 63) / 64, 0),
      cover_(stops_sight_.size(), 0) {
    // A map built by hand may have fewer tiles than its size says; the missing ones are floor.
    for (std::size_t y = 0; y < map.tiles.size() && y < grid_.height; ++y) {
        const std::vector<TileType>& row = map.tiles[y];
        for (std::size_t x = 0; x < row.size() && x < grid_.width; ++x) {
            const TileType tile = row[x];
            const std::size_t at = y * grid_.width + x;
            const std::uint64_t mask = std::uint64_t{1} << (at % 64);
            if (tile_properties[static_cast<std::size_t>(tile)].blocks_sight()) {
                stops_sight_[at / 64] |= mask;
            }
            if (tile == TileType::Cover) {
                cover_[at / 64] |= mask;
            }
        }
    }
}

bool SightGrid::line_of_sight(Point from, Point to) const {
    if (from == to) {
        return true;
    }
    // A line with an end off the map may leave it; those take the general walk.
    if (!grid_.inside(from) || !grid_.inside(to)) {
        return trace_with(
                   from, to, [this](Point cell) { return stops(cell); }, trace_unlimited) == to;
    }
    std::size_t at = grid_.index_of(from);
    if (bit(stops_sight_, at)) {
        return false;
    }
    // The walk of `trace` turned so that the line runs towards +x, +y: with a = |dx|, b = |dy|
    // and e = x b - y a for the cell reached, it steps along y when |e - a| < |e + b|, which
    // is 2e > a - b, and along x otherwise (the x step wins a tie). Each step moves the index
    // by one cell across or one row down, with the signs of the line.
    const std::int64_t dx = std::int64_t{to.x} - from.x;
    const std::int64_t dy = std::int64_t{to.y} - from.y;
    const std::int64_t a = dx < 0 ? -dx : dx;
    const std::int64_t b = dy < 0 ? -dy : dy;
    const std::ptrdiff_t x_step = dx < 0 ? -1 : 1;
    const std::ptrdiff_t row_step = dy < 0 ? -static_cast<std::ptrdiff_t>(grid_.width)
                                           : static_cast<std::ptrdiff_t>(grid_.width);
    // The corner passes of `trace`: step number p / 2 of every period p is passed over
    // untested.
    const std::int64_t period = detail::corner_period(a, b);
    std::int64_t next_pass = period != 0 ? period / 2 : std::numeric_limits<std::int64_t>::max();
    const std::int64_t bias = a - b;
    std::int64_t e = 0;
    // The last of the a + b steps reaches `to`, whose own tile does not matter.
    const std::int64_t steps = a + b;
    for (std::int64_t k = 1; k < steps; ++k) {
        if (2 * e > bias) {
            e -= a;
            at += static_cast<std::size_t>(row_step);
        } else {
            e += b;
            at += static_cast<std::size_t>(x_step);
        }
        if (k == next_pass) {
            next_pass += period;
            continue;
        }
        if (bit(stops_sight_, at)) {
            return false;
        }
    }
    return true;
}

} // namespace arena
