#include "world/point.hpp"

#include <cmath>
#include <cstdlib>

namespace arena {

namespace {

using detail::wrap;

std::int32_t round_component(float value) {
    const float rounded = std::round(value);
    // NaN fails both comparisons and lands on the same sentinel as an out-of-range value.
    if (!(rounded >= -2147483648.0F && rounded < 2147483648.0F)) {
        return INT32_MIN;
    }
    return static_cast<std::int32_t>(rounded);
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

Point to_cell(PointF p) {
    return {round_component(p.x), round_component(p.y)};
}

std::vector<Point> rect_points(Point lo, Point hi) {
    std::vector<Point> points;
    if (hi.x < lo.x || hi.y < lo.y) {
        return points;
    }
    // 64-bit counters so that a rectangle reaching INT32_MAX still terminates.
    for (std::int64_t x = lo.x; x <= hi.x; ++x) {
        for (std::int64_t y = lo.y; y <= hi.y; ++y) {
            points.push_back({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)});
        }
    }
    return points;
}

std::vector<Point> body_cells(Point centre, std::uint16_t width, std::uint16_t length) {
    // An even size puts its extra column or row on the negative side.
    const Point lo = centre - Point{width / 2, length / 2};
    const Point hi = centre + Point{(width - 1) / 2, (length - 1) / 2};
    return rect_points(lo, hi);
}

} // namespace arena
