/*
 * Non-template entry points that hand a type-erased `StopTest` to the header's templates, which do
 * the actual walking.
 */
#include "world/trace.hpp"

namespace arena {

Point trace(Point a, Point b, const StopTest& stop, std::int64_t max_distance) {
    return trace_with(a, b, stop, max_distance);
}

std::vector<Point> trace_path(Point from, Point to, Point origin, Point direction,
                              const StopTest& stop) {
    return trace_path_with(from, to, origin, direction, stop);
}

} // namespace arena
