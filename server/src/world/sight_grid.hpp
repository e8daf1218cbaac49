#pragma once

#include "world/grid_size.hpp"
#include "world/map.hpp"
#include "world/point.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace arena {

/// What sight reads of a map, one bit a cell in raster order: whether the cell stops sight,
/// and in a second array whether it is cover. Every bot turn traces a dozen lines of twenty
/// cells and more, so a line here walks a bit index through the array instead of asking the
/// map cell by cell. A bit a cell keeps the rows a bot's lines cross in few cache lines (the
/// bits of a 200 x 200 map take 5 KB): between two exchanges the caches lose much of what
/// the server holds. Built from a map that then does not change (a match's map never does).
class SightGrid {
public:
    SightGrid() = default;
    explicit SightGrid(const Map& map);

    /// Whether the line traced from `from` towards `to` reaches `to`: the same digital line as
    /// `trace` with the map's sight test (cells off the map stop it), corner passes included.
    [[nodiscard]] bool line_of_sight(Point from, Point to) const;
    /// Whether the cell is cover; cells off the map are not.
    [[nodiscard]] bool is_cover(Point cell) const {
        return grid_.inside(cell) && bit(cover_, grid_.index_of(cell));
    }

private:
    [[nodiscard]] static bool bit(const std::vector<std::uint64_t>& bits, std::size_t at) {
        return ((bits[at / 64] >> (at % 64)) & 1U) != 0;
    }
    [[nodiscard]] bool stops(Point cell) const {
        return !grid_.inside(cell) || bit(stops_sight_, grid_.index_of(cell));
    }

    GridSize grid_;
    std::vector<std::uint64_t> stops_sight_;
    std::vector<std::uint64_t> cover_;
};

} // namespace arena
