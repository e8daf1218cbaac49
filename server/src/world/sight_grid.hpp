#pragma once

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
        return inside(cell) && (cells_[index_of(cell)] & cover) != 0;
    }

private:
    static constexpr std::uint8_t stops_sight = 1;
    static constexpr std::uint8_t cover = 2;

    [[nodiscard]] bool inside(Point cell) const {
        return cell.x >= 0 && cell.y >= 0 && static_cast<std::uint64_t>(cell.x) < width_ &&
               static_cast<std::uint64_t>(cell.y) < height_;
    }
    [[nodiscard]] std::size_t index_of(Point cell) const {
        return static_cast<std::size_t>(static_cast<std::uint64_t>(cell.y) * width_ +
                                        static_cast<std::uint64_t>(cell.x));
    }
    [[nodiscard]] bool stops(Point cell) const {
        return !inside(cell) || (cells_[index_of(cell)] & stops_sight) != 0;
    }

    std::uint64_t width_ = 0;
    std::uint64_t height_ = 0;
    std::vector<std::uint8_t> cells_;
};

} // namespace arena
