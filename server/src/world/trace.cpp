#include "world/trace.hpp"

#include <cstdlib>
#include <numeric>

namespace arena {

namespace {

__extension__ typedef __int128 Wide;

std::int64_t magnitude(std::int32_t v) {
    return v < 0 ? -std::int64_t{v} : std::int64_t{v};
}

std::int32_t sign(std::int32_t v) {
    return (v > 0) - (v < 0);
}

// The digital line towards direction (a, b): its candidate steps and where it slips
// diagonally past a cell corner.
struct LineSteps {
    Point steps[2];
    int count = 0;
    std::int64_t period = 1;
    // Step number (mod period) whose cell is passed over, or -1 when the line has none.
    std::int64_t corner_pass = -1;

    // The step keeping c + s nearest to the line; the x step wins a tie.
    [[nodiscard]] Point next_step(Point c, Point direction) const {
        Point best = steps[0];
        Wide best_error = -1;
        for (int i = 0; i < count; ++i) {
            const Point moved = c + steps[i];
            // The products need up to 63 bits each, so their difference is taken wider.
            Wide error = Wide{moved.x} * direction.y - Wide{moved.y} * direction.x;
            if (error < 0) {
                error = -error;
            }
            if (best_error < 0 || error < best_error) {
                best = steps[i];
                best_error = error;
            }
        }
        return best;
    }

    [[nodiscard]] bool passes_over(std::int64_t step_number) const {
        return corner_pass >= 0 && step_number % period == corner_pass;
    }
};

// The corner passes repeat once per primitive step of the direction.
LineSteps line_steps(Point direction) {
    LineSteps line;
    if (direction.x != 0) {
        line.steps[line.count++] = {sign(direction.x), 0};
    }
    if (direction.y != 0) {
        line.steps[line.count++] = {0, sign(direction.y)};
    }
    const std::int64_t a = magnitude(direction.x);
    const std::int64_t b = magnitude(direction.y);
    if (a != 0 && b != 0) {
        const std::int64_t g = std::gcd(a, b);
        const std::int64_t pa = a / g;
        const std::int64_t pb = b / g;
        line.period = pa + pb;
        // With both odd, the straight line runs through a corner in the middle of each period.
        if (pa % 2 == 1 && pb % 2 == 1) {
            line.corner_pass = line.period / 2;
        }
    } else {
        line.period = a + b == 0 ? 1 : a + b;
    }
    return line;
}

} // namespace

Point trace(Point a, Point b, const StopTest& stop, std::int64_t max_distance) {
    if (a == b) {
        return a;
    }
    if (stop(a)) {
        return a;
    }
    const Point d = b - a;
    const LineSteps line = line_steps(d);
    const std::int64_t limit = magnitude(d.x) + magnitude(d.y);
    const Wide max_squared = Wide{max_distance} * max_distance;
    Point c{0, 0};
    for (std::int64_t k = 0; c != d && k != limit;) {
        c = c + line.next_step(c, d);
        if (length_squared(c) > max_squared) {
            break;
        }
        ++k;
        if (line.passes_over(k)) {
            continue;
        }
        if (stop(a + c)) {
            break;
        }
    }
    return a + c;
}

std::vector<Point> trace_path(Point from, Point to, Point origin, Point direction,
                              const StopTest& stop) {
    if (direction == Point{0, 0} || stop(from)) {
        return {from};
    }
    // Bullets pass their primitive line direction, so the phase below counts whole periods.
    const LineSteps line = line_steps(direction);
    Point c = from - origin;
    const Point e = to - origin;
    // Counting from the origin puts the corner passes on the same cells in every turn.
    std::int64_t phase = (magnitude(c.x) + magnitude(c.y)) % line.period;
    if (dot(c, direction) < 0) {
        phase = (line.period - phase) % line.period;
    }
    const Point span = to - from;
    const std::int64_t n = magnitude(span.x) + magnitude(span.y);

    std::vector<Point> path{from};
    for (std::int64_t i = 0; c != e && i < n; ++i) {
        c = c + line.next_step(c, direction);
        if (line.passes_over(phase + i + 1)) {
            continue;
        }
        const Point cell = origin + c;
        path.push_back(cell);
        if (stop(cell)) {
            break;
        }
    }
    return path;
}

} // namespace arena
