#pragma once

#include "world/point.hpp"

#include <bit>
#include <cstdint>
#include <functional>
#include <numeric>
#include <optional>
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

/// `trace` with any callable as the stop test: sight lines call it with the map's test inlined,
/// as they trace thousands of lines a turn.
template <typename Stop>
[[nodiscard]] Point trace_with(Point a, Point b, Stop&& stop, std::int64_t max_distance);

/// `trace_path` with any callable as the stop test.
template <typename Stop>
[[nodiscard]] std::vector<Point> trace_path_with(Point from, Point to, Point origin,
                                                 Point direction, Stop&& stop);

/// The cells of `trace_path` one by one, without a vector: calls `visit(cell)` for each cell
/// before the stopping one and returns the stopping cell, or nothing when none stops the walk.
/// Unlike `trace_path`, it also tests `from` for a line of no direction. Every bullet walks
/// its path each turn.
template <typename Stop, typename Visit>
[[nodiscard]] std::optional<Point> walk_path_with(Point from, Point to, Point origin,
                                                  Point direction, Stop&& stop, Visit&& visit);

namespace detail {

__extension__ typedef __int128 Wide;

constexpr std::int64_t magnitude(std::int32_t v) {
    return v < 0 ? -std::int64_t{v} : std::int64_t{v};
}

constexpr std::int32_t sign(std::int32_t v) {
    return (v > 0) - (v < 0);
}

// Whether both components of `p` are at most `limit` in size. Short lines keep every sum of
// the walk's arithmetic within 63 bits, so 64-bit integers hold it; longer ones take 128.
constexpr bool narrow(Point p, std::int64_t limit) {
    return magnitude(p.x) <= limit && magnitude(p.y) <= limit;
}

// The period, in steps, of the corner passes of a line of |dx| = a and |dy| = b, or 0 when it
// has none. With a / g and b / g both odd (g their greatest common divisor), the straight line
// runs through a corner in the middle of each period of a / g + b / g steps, and the step there
// is passed over. Both are odd exactly when a and b hold the same power of two, so other lines
// need neither the divisor nor a period.
inline std::int64_t corner_period(std::int64_t a, std::int64_t b) {
    if (a == 0 || b == 0 ||
        std::countr_zero(static_cast<std::uint64_t>(a)) !=
            std::countr_zero(static_cast<std::uint64_t>(b))) {
        return 0;
    }
    return (a + b) / std::gcd(a, b);
}

// The digital line towards direction (a, b): its candidate steps, where it slips diagonally
// past a cell corner, and the distance of the current cell from the ideal line, kept as a
// running sum of `Error`.
template <typename Error>
class LineWalk {
public:
    // The corner passes repeat once per primitive step of the direction.
    LineWalk(Point direction, Point start) {
        if (direction.x != 0) {
            steps_[count_++] = {sign(direction.x), 0};
        }
        if (direction.y != 0) {
            steps_[count_++] = {0, sign(direction.y)};
        }
        for (int i = 0; i < count_; ++i) {
            shift_[i] = Error{steps_[i].x} * direction.y - Error{steps_[i].y} * direction.x;
        }
        // A line along an axis has one step; as its own second candidate it never wins (the
        // first one wins a tie), so every step is chosen the same way, without a test.
        if (count_ == 1) {
            steps_[1] = steps_[0];
            shift_[1] = shift_[0];
        }
        const std::int64_t a = magnitude(direction.x);
        const std::int64_t b = magnitude(direction.y);
        // Lines that never pass over a cell need no period: one step will do.
        if (const std::int64_t period = corner_period(a, b); period != 0) {
            period_ = period;
            corner_pass_ = period_ / 2;
        }
        error_ = Error{start.x} * direction.y - Error{start.y} * direction.x;
    }

    [[nodiscard]] std::int64_t period() const { return period_; }

    // The step keeping the next cell nearest to the line (|x * dy - y * dx| smallest); the x
    // step wins a tie.
    Point step() {
        const Error first = error_ + shift_[0];
        const Error second = error_ + shift_[1];
        const bool take_second = absolute(second) < absolute(first);
        error_ = take_second ? second : first;
        return take_second ? steps_[1] : steps_[0];
    }

    // Whether step number `step_in_period` (counted modulo the period) is a corner pass.
    [[nodiscard]] bool passes_over(std::int64_t step_in_period) const {
        return step_in_period == corner_pass_;
    }

private:
    static Error absolute(Error v) { return v < 0 ? -v : v; }

    Point steps_[2];
    Error shift_[2] = {0, 0};
    int count_ = 0;
    std::int64_t period_ = 1;
    // Step number (mod period) whose cell is passed over, or -1 when the line has none.
    std::int64_t corner_pass_ = -1;
    Error error_ = 0;
};

template <typename Error, typename Stop>
Point trace_along(Point a, Point d, Stop& stop, std::int64_t max_distance) {
    LineWalk<Error> line(d, Point{0, 0});
    const std::int64_t limit = magnitude(d.x) + magnitude(d.y);
    const Wide max_squared = Wide{max_distance} * max_distance;
    // After k steps |c|^2 <= k^2 <= limit^2, so a line no longer than the distance never
    // meets the cut-off and needs no test per step.
    const bool may_reach_limit = limit > max_distance;
    Point c{0, 0};
    std::int64_t in_period = 0; // k modulo the period
    for (std::int64_t k = 0; c != d && k != limit;) {
        c = c + line.step();
        if (may_reach_limit && length_squared(c) > max_squared) {
            break;
        }
        ++k;
        if (++in_period == line.period()) {
            in_period = 0;
        }
        if (line.passes_over(in_period)) {
            continue;
        }
        if (stop(a + c)) {
            break;
        }
    }
    return a + c;
}

template <typename Error, typename Stop, typename Visit>
std::optional<Point> walk_along(Point from, Point to, Point origin, Point direction, Stop& stop,
                                Visit& visit) {
    Point c = from - origin;
    const Point e = to - origin;
    // Bullets pass their primitive line direction, so the phase below counts whole periods.
    LineWalk<Error> line(direction, c);
    // Counting from the origin puts the corner passes on the same cells in every turn.
    std::int64_t phase = (magnitude(c.x) + magnitude(c.y)) % line.period();
    if (dot(c, direction) < 0) {
        phase = (line.period() - phase) % line.period();
    }
    const Point span = to - from;
    const std::int64_t n = magnitude(span.x) + magnitude(span.y);

    visit(from);
    std::int64_t in_period = phase; // (phase + i) modulo the period
    for (std::int64_t i = 0; c != e && i < n; ++i) {
        c = c + line.step();
        if (++in_period == line.period()) {
            in_period = 0;
        }
        if (line.passes_over(in_period)) {
            continue;
        }
        const Point cell = origin + c;
        if (stop(cell)) {
            return cell;
        }
        visit(cell);
    }
    return std::nullopt;
}

} // namespace detail

template <typename Stop>
Point trace_with(Point a, Point b, Stop&& stop, std::int64_t max_distance) {
    if (a == b) {
        return a;
    }
    if (stop(a)) {
        return a;
    }
    const Point d = b - a;
    // The walk makes at most |dx| + |dy| steps, so |x * dy - y * dx| stays below 2^62.
    if (detail::narrow(d, std::int64_t{1} << 30)) {
        return detail::trace_along<std::int64_t>(a, d, stop, max_distance);
    }
    return detail::trace_along<detail::Wide>(a, d, stop, max_distance);
}

template <typename Stop>
std::vector<Point> trace_path_with(Point from, Point to, Point origin, Point direction,
                                   Stop&& stop) {
    // A still line ends where it starts, tested or not.
    if (direction == Point{0, 0}) {
        return {from};
    }
    std::vector<Point> path;
    const auto add = [&path](Point cell) { path.push_back(cell); };
    if (const auto end = walk_path_with(from, to, origin, direction, stop, add)) {
        path.push_back(*end);
    }
    return path;
}

template <typename Stop, typename Visit>
std::optional<Point> walk_path_with(Point from, Point to, Point origin, Point direction,
                                    Stop&& stop, Visit&& visit) {
    if (stop(from)) {
        return from;
    }
    if (direction == Point{0, 0}) {
        visit(from);
        return std::nullopt;
    }
    // The walk starts within 2^29 of the origin and makes at most 2^31 steps, so its products
    // with a direction within 2^29 stay below 2^62.
    constexpr std::int64_t limit = std::int64_t{1} << 29;
    if (detail::narrow(from - origin, limit) && detail::narrow(to - origin, limit) &&
        detail::narrow(direction, limit)) {
        return detail::walk_along<std::int64_t>(from, to, origin, direction, stop, visit);
    }
    return detail::walk_along<detail::Wide>(from, to, origin, direction, stop, visit);
}

} // namespace arena
