#pragma once

#include "world/point.hpp"

#include <cstddef>
#include <cstdint>

namespace arena {

/// The size of a grid over the cells of a map and whether a cell lies in it; for a grid that
/// keeps one entry a cell in raster order (the sight grid), where the cell's entry is.
struct GridSize {
    std::uint64_t width = 0;
    std::uint64_t height = 0;

    [[nodiscard]] bool inside(Point cell) const {
        return cell.x >= 0 && cell.y >= 0 && static_cast<std::uint64_t>(cell.x) < width &&
               static_cast<std::uint64_t>(cell.y) < height;
    }
    /// The entry of a cell `inside` the grid.
    [[nodiscard]] std::size_t index_of(Point cell) const {
        return static_cast<std::size_t>(static_cast<std::uint64_t>(cell.y) * width +
                                        static_cast<std::uint64_t>(cell.x));
    }
};

} // namespace arena
