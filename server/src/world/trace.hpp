#pragma once

#include "world/point.hpp"

#include <cstdint>
#include <functional>
#include <vector>

namespace arena {

/// Answers whether a traced line stops at a cell.
using StopTest = std::function<bool(Point)>;

inline constexpr std::int64_t trace_unlimited = std::int64_t{1} << 30;

/// Follows the digital line from `a` towards `b` and returns the cell where it ends:
/// `b` itself when every cell before it is free, otherwise the first stopping cell.
[[nodiscard]] Point trace(Point a, Point b, const StopTest& stop, std::int64_t max_distance);

/// The cells a bullet crosses in one turn, from `from` to `to`, along the fixed line through
/// `origin` with primitive step `direction`. Starts with `from`; ends at a stopping cell.
[[nodiscard]] std::vector<Point> trace_path(Point from, Point to, Point origin, Point direction,
                                            const StopTest& stop);

} // namespace arena
