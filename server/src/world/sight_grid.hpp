#pragma once

#include "world/grid_size.hpp"
#include "world/map.hpp"
#include "world/point.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace arena {

/// What sight reads of a map, one byte a cell in one array: whether the cell stops sight and
/// whether it is cover. Every bot turn traces a dozen lines of twenty cells and more, so a
/// line here walks an index through the array instead of asking the map cell by cell. Built
/// from a map that then does not change (a match's map never does).
class SightGrid {
public:
    SightGrid() = default;
    explicit SightGrid(const Map& map);

    /// Whether the line traced from `from` towards `to` reaches `to`: the same digital line as
    /// `trace` with the map's sight test (cells off the map stop it), corner passes included.
    [[nodiscard]] bool line_of_sight(Point from, Point to) const;
    /// Whether the cell is cover; cells off the map are not.
    [[nodiscard]] bool is_cover(Point cell) const {
        return grid_.inside(cell) && (cells_[grid_.index_of(cell)] & cover) != 0;
    }

private:
    static constexpr std::uint8_t stops_sight = 1;
    static constexpr std::uint8_t cover = 2;

    [[nodiscard]] bool stops(Point cell) const {
        return !grid_.inside(cell) || (cells_[grid_.index_of(cell)] & stops_sight) != 0;
    }

    GridSize grid_;
    std::vector<std::uint8_t> cells_;
};

} // namespace arena
