#pragma once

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

// Component-wise arithmetic wraps around in 32 bits, as two's complement does.
[[nodiscard]] Point operator+(Point a, Point b);
[[nodiscard]] Point operator-(Point a, Point b);
/// Truncates towards zero; a divisor of 0 leaves the point as it is.
[[nodiscard]] Point operator/(Point a, std::int32_t n);
[[nodiscard]] bool operator<(Point a, Point b);

[[nodiscard]] PointF operator+(PointF a, PointF b);
[[nodiscard]] PointF operator-(PointF a, PointF b);
[[nodiscard]] PointF operator*(PointF a, float s);

[[nodiscard]] std::int64_t length_squared(Point p);
[[nodiscard]] double euclidean_length(Point p);
[[nodiscard]] std::int32_t manhattan_length(Point p);
[[nodiscard]] Point perpendicular(Point p);
[[nodiscard]] std::int64_t dot(Point a, Point b);
[[nodiscard]] PointF to_float(Point p);
/// Rounds each component half away from zero; out-of-range values become INT32_MIN.
[[nodiscard]] Point to_cell(PointF p);

/// Every point of the inclusive rectangle lo..hi, x ascending outside, y ascending inside.
[[nodiscard]] std::vector<Point> rect_points(Point lo, Point hi);

/// Cells covered by a body of the given size centred on `centre`, in rect_points order.
[[nodiscard]] std::vector<Point> body_cells(Point centre, std::uint16_t width,
                                            std::uint16_t length);

} // namespace arena
