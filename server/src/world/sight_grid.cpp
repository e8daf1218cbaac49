#include "world/sight_grid.hpp"

#include "world/trace.hpp"

#include <array>

namespace arena {

namespace {

// 2^34 / 2n rounded up, for n below 2048: for a numerator below 2^22, multiplying by it and
// dropping 34 bits divides by 2n exactly.
constexpr unsigned reciprocal_shift = 34;
constexpr std::array<std::uint64_t, 2048> reciprocals = [] {
    std::array<std::uint64_t, 2048> table{};
    for (std::uint64_t n = 1; n < table.size(); ++n) {
        table[n] = ((std::uint64_t{1} << reciprocal_shift) + 2 * n - 1) / (2 * n);
    }
    return table;
}();

} // namespace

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
    const std::size_t at = grid_.index_of(from);
    if (bit(stops_sight_, at)) {
        return false;
    }
    // The walk of `trace`, turned so that the line runs towards +x, +y. With a = |dx|,
    // b = |dy| and n = a + b, it steps along y when that keeps |x b - y a| smaller, and the x
    // step wins a tie. So step k reaches the cell of the anti-diagonal x + y = k nearest the
    // ideal line: y = k b / n rounded half down, which is (2 k b + n - 1) div 2n. At a tie the
    // line runs through a cell corner, and `trace` passes over that step untested; it is the
    // step where one more in the numerator would reach the next multiple of 2n. Each step's
    // cell comes from k alone, so the processor overlaps the steps, where a walk that chose
    // each step by the outcome of the last would wait on every choice.
    const std::int64_t dx = std::int64_t{to.x} - from.x;
    const std::int64_t dy = std::int64_t{to.y} - from.y;
    const std::int64_t a = dx < 0 ? -dx : dx;
    const std::int64_t b = dy < 0 ? -dy : dy;
    const std::ptrdiff_t x_step = dx < 0 ? -1 : 1;
    const std::ptrdiff_t row_step = dy < 0 ? -static_cast<std::ptrdiff_t>(grid_.width)
                                           : static_cast<std::ptrdiff_t>(grid_.width);
    // Lines longer than a bot ever sees take the general walk; for the others the numerator
    // stays below 2^22, which the reciprocals divide exactly.
    if (a >= 1024 || b >= 1024) {
        return trace_with(
                   from, to, [this](Point cell) { return stops(cell); }, trace_unlimited) == to;
    }
    const auto n = static_cast<std::size_t>(a + b);
    const std::uint64_t inverse = reciprocals[n];
    const std::ptrdiff_t turn = row_step - x_step; // a y step in place of an x step
    // (2 k b + n - 1) times the reciprocal, from k = 1 on; the 2 k b part grows by one step's.
    const std::uint64_t rise = static_cast<std::uint64_t>(2 * b) * inverse;
    std::uint64_t scaled = (n - 1) * inverse;
    std::uint64_t y = 0;
    std::size_t cell = at;
    // The last of the n steps reaches `to`, whose own tile does not matter.
    for (std::size_t k = 1; k < n; ++k) {
        scaled += rise;
        const std::uint64_t next_y = scaled >> reciprocal_shift;
        cell +=
            static_cast<std::size_t>(x_step + (turn & -static_cast<std::ptrdiff_t>(next_y - y)));
        y = next_y;
        if (((scaled + inverse) >> reciprocal_shift) != y) {
            continue;
        }
        if (bit(stops_sight_, cell)) {
            return false;
        }
    }
    return true;
}

} // namespace arena
