#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace arena {

/// A grid cell or an integer offset between cells; ordered by x, then y.
struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;

    friend constexpr bool operator==(Point, Point) = default;
};

/// A position or displacement between cells, used by bullets.
struct PointF {
    float x = 0.0F;
    float y = 0.0F;

    friend constexpr bool operator==(PointF, PointF) = default;
};

namespace detail {

// Signed overflow is undefined, so wrapping arithmetic goes through the unsigned type.
constexpr std::int32_t wrap(std::uint32_t value) {
    return static_cast<std::int32_t>(value);
}

constexpr std::uint32_t bits(std::int32_t value) {
    return static_cast<std::uint32_t>(value);
}

} // namespace detail

// The operations below sit in every sight line and bullet path, so they are inline.

// Component-wise arithmetic wraps around in 32 bits, as two's complement does.
[[nodiscard]] constexpr Point operator+(Point a, Point b) {
    return {detail::wrap(detail::bits(a.x) + detail::bits(b.x)),
            detail::wrap(detail::bits(a.y) + detail::bits(b.y))};
}

[[nodiscard]] constexpr Point operator-(Point a, Point b) {
    return {detail::wrap(detail::bits(a.x) - detail::bits(b.x)),
            detail::wrap(detail::bits(a.y) - detail::bits(b.y))};
}

/// Truncates towards zero; a divisor of 0 leaves the point as it is.
[[nodiscard]] Point operator/(Point a, std::int32_t n);

[[nodiscard]] constexpr bool operator<(Point a, Point b) {
    return a.x < b.x || (a.x == b.x && a.y < b.y);
}

[[nodiscard]] constexpr PointF operator+(PointF a, PointF b) {
    return {a.x + b.x, a.y + b.y};
}

[[nodiscard]] constexpr PointF operator-(PointF a, PointF b) {
    return {a.x - b.x, a.y - b.y};
}

[[nodiscard]] constexpr PointF operator*(PointF a, float s) {
    return {a.x * s, a.y * s};
}

[[nodiscard]] constexpr std::int64_t length_squared(Point p) {
    // Only (INT32_MIN, INT32_MIN) exceeds the signed range; the sum wraps rather than overflows.
    const auto square = [](std::int32_t v) {
        return static_cast<std::uint64_t>(std::int64_t{v} * v);
    };
    return static_cast<std::int64_t>(square(p.x) + square(p.y));
}

[[nodiscard]] inline double euclidean_length(Point p) {
    return std::sqrt(static_cast<double>(length_squared(p)));
}

[[nodiscard]] constexpr std::int32_t manhattan_length(Point p) {
    const auto magnitude = [](std::int32_t v) {
        return v < 0 ? 0U - detail::bits(v) : detail::bits(v);
    };
    return detail::wrap(magnitude(p.x) + magnitude(p.y));
}

[[nodiscard]] constexpr Point perpendicular(Point p) {
    return {p.y, detail::wrap(0U - detail::bits(p.x))};
}

[[nodiscard]] constexpr std::int64_t dot(Point a, Point b) {
    const auto product = [](std::int32_t u, std::int32_t v) {
        return static_cast<std::uint64_t>(std::int64_t{u} * v);
    };
    return static_cast<std::int64_t>(product(a.x, b.x) + product(a.y, b.y));
}

[[nodiscard]] constexpr PointF to_float(Point p) {
    return {static_cast<float>(p.x), static_cast<float>(p.y)};
}

/// Rounds each component half away from zero; out-of-range values become INT32_MIN.
[[nodiscard]] Point to_cell(PointF p);

/// Every point of the inclusive rectangle lo..hi, x ascending outside, y ascending inside.
[[nodiscard]] std::vector<Point> rect_points(Point lo, Point hi);

/// Cells covered by a body of the given size centred on `centre`, in rect_points order.
[[nodiscard]] std::vector<Point> body_cells(Point centre, std::uint16_t width,
                                            std::uint16_t length);

} // namespace arena
