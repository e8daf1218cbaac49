#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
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

namespace detail {

// std::round, without its library call. Below 2^23 in magnitude a float may have a fraction;
// there the conversion truncates exactly and the fraction left over is exact too. From 2^23 on
// every float is a whole number.
inline std::int32_t round_component(float value) {
    if (std::fabs(value) < 8388608.0F) {
        const auto whole = static_cast<std::int32_t>(value);
        const float fraction = value - static_cast<float>(whole);
        return whole + static_cast<std::int32_t>(fraction >= 0.5F) -
               static_cast<std::int32_t>(fraction <= -0.5F);
    }
    // NaN fails both comparisons and lands on the same sentinel as an out-of-range value.
    if (!(value >= -2147483648.0F && value < 2147483648.0F)) {
        return INT32_MIN;
    }
    return static_cast<std::int32_t>(value);
}

} // namespace detail

/// Rounds each component half away from zero; out-of-range values become INT32_MIN. Inline:
/// every bullet is rounded to its cell several times a turn.
[[nodiscard]] inline Point to_cell(PointF p) {
    return {detail::round_component(p.x), detail::round_component(p.y)};
}

/// The points of the inclusive rectangle lo..hi, x ascending outside, y ascending inside,
/// walked one by one without being stored: bodies are tested and placed cell by cell on every
/// move. Empty when hi lies below or left of lo.
class CellRect {
public:
    class Iterator {
    public:
        using value_type = Point;
        using difference_type = std::ptrdiff_t;
        using iterator_concept = std::forward_iterator_tag;

        Iterator() = default;

        [[nodiscard]] constexpr Point operator*() const {
            return {static_cast<std::int32_t>(x_), y_};
        }
        constexpr Iterator& operator++() {
            if (y_ == hi_y_) {
                y_ = lo_y_;
                ++x_;
            } else {
                ++y_;
            }
            return *this;
        }
        constexpr Iterator operator++(int) {
            Iterator before = *this;
            ++*this;
            return before;
        }
        // Iterators of one rectangle share its rows, so the position alone tells them apart.
        friend constexpr bool operator==(const Iterator& a, const Iterator& b) {
            return a.x_ == b.x_ && a.y_ == b.y_;
        }

    private:
        friend class CellRect;
        constexpr Iterator(std::int64_t x, std::int32_t y, std::int32_t lo_y, std::int32_t hi_y)
            : x_(x), y_(y), lo_y_(lo_y), hi_y_(hi_y) {}

        // 64 bits so that the column after INT32_MAX, where the walk ends, exists.
        std::int64_t x_ = 0;
        std::int32_t y_ = 0;
        std::int32_t lo_y_ = 0;
        std::int32_t hi_y_ = 0;
    };

    constexpr CellRect(Point lo, Point hi)
        : lo_(lo), end_x_(hi.x < lo.x || hi.y < lo.y ? std::int64_t{lo.x} : std::int64_t{hi.x} + 1),
          hi_y_(hi.y) {}

    [[nodiscard]] constexpr bool contains(Point p) const {
        return p.x >= lo_.x && p.x < end_x_ && p.y >= lo_.y && p.y <= hi_y_;
    }

    [[nodiscard]] constexpr Iterator begin() const { return {lo_.x, lo_.y, lo_.y, hi_y_}; }
    [[nodiscard]] constexpr Iterator end() const { return {end_x_, lo_.y, lo_.y, hi_y_}; }
    [[nodiscard]] constexpr std::size_t size() const {
        if (end_x_ == lo_.x) {
            return 0;
        }
        return static_cast<std::size_t>(end_x_ - lo_.x) *
               static_cast<std::size_t>(std::int64_t{hi_y_} - lo_.y + 1);
    }

private:
    Point lo_;
    std::int64_t end_x_ = 0;
    std::int32_t hi_y_ = 0;
};

/// Every point of the inclusive rectangle lo..hi, in CellRect order.
[[nodiscard]] std::vector<Point> rect_points(Point lo, Point hi);

/// The rectangle covered by a body of the given size centred on `centre`.
[[nodiscard]] constexpr CellRect body_rect(Point centre, std::uint16_t width,
                                           std::uint16_t length) {
    // An even size puts its extra column or row on the negative side.
    return {centre - Point{width / 2, length / 2},
            centre + Point{(width - 1) / 2, (length - 1) / 2}};
}

/// Cells covered by a body of the given size centred on `centre`, in rect_points order.
[[nodiscard]] std::vector<Point> body_cells(Point centre, std::uint16_t width,
                                            std::uint16_t length);

} // namespace arena
