/*
 * Holds the point division and two list builders, which store the walk of a CellRect in a vector
 * sized beforehand.
 */
#include "world/point.hpp"

#include <cmath>
#include <cstdlib>

namespace arena {

namespace {

using detail::wrap;

std::vector<Point> points_of(CellRect rect) {
    std::vector<Point> points;
    points.reserve(rect.size());
    for (const Point point : rect) {
        points.push_back(point);
    }
    return points;
}

} // namespace

Point operator/(Point a, std::int32_t n) {
    if (n == 0) {
        return a;
    }
    // 64-bit division keeps INT32_MIN / -1 defined; the result wraps like the other operators.
    return {wrap(static_cast<std::uint32_t>(std::int64_t{a.x} / n)),
            wrap(static_cast<std::uint32_t>(std::int64_t{a.y} / n))};
}

std::vector<Point> rect_points(Point lo, Point hi) {
    return points_of(CellRect(lo, hi));
}

// A body of width 4 and length 3 at (10, 10) covers x 8 to 11 and y 9 to 11, 12 cells in all.
std::vector<Point> body_cells(Point centre, std::uint16_t width, std::uint16_t length) {
    return points_of(body_rect(centre, width, length));
}

} // namespace arena
