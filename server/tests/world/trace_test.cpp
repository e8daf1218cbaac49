/*
 * Checks the grid line tracers against hand-computed tables and then, for trace and trace_path,
 * against slow reference versions on random input. A line moves one unit in x or y per step, and a
 * cell it touches only at a corner is passed over, neither tested nor listed. Probe records which
 * cells a tracer asks about, so the tables can check the order of the tests as well as the result.
 * Paths count their corner passes from a given origin, not from their own start, so that
 * consecutive pieces of a flight fit together.
 */
#include "world/trace.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <vector>

namespace arena {
namespace {

using Cells = std::vector<Point>;

// A stop test over a set of blocking cells that records every cell it is asked about.
struct Probe {
    std::set<std::pair<int, int>> blocking;
    Cells asked;

    // The returned test keeps a pointer to this probe, so the probe must outlive it and stay in
    // place. Recording comes before the lookup, so a blocking cell is listed too.
    StopTest test() {
        return [this](Point p) {
            asked.push_back(p);
            return blocking.contains({p.x, p.y});
        };
    }
};

TEST(Trace, StepsAlongTheDigitalLineAndPassesOverCorners) {
    struct Case {
        Point b;
        Cells tested; // every stepped cell except those passed over
    };
    // Towards (3, 1) the steps are (1, 0), (2, 0), (2, 1), (3, 1), but (2, 0) is not tested
    // because the line only touches its corner. Towards (2, 1) there is no such cell and all three
    // steps are tested.
    const std::vector<Case> cases = {
        {{1, 1}, {{1, 1}}},
        {{3, 1}, {{1, 0}, {2, 1}, {3, 1}}},
        {{2, 1}, {{1, 0}, {1, 1}, {2, 1}}},
        {{4, 2}, {{1, 0}, {1, 1}, {2, 1}, {3, 1}, {3, 2}, {4, 2}}},
        {{3, 3}, {{1, 1}, {2, 2}, {3, 3}}},
        {{-3, -1}, {{-1, 0}, {-2, -1}, {-3, -1}}},
        {{4, 0}, {{1, 0}, {2, 0}, {3, 0}, {4, 0}}},
        {{0, -2}, {{0, -1}, {0, -2}}},
        {{1, -3}, {{0, -1}, {1, -2}, {1, -3}}},
    };
    for (const Case& c : cases) {
        Probe probe;
        EXPECT_EQ(trace({0, 0}, c.b, probe.test(), trace_unlimited), c.b);
        Cells expected{{0, 0}};
        expected.insert(expected.end(), c.tested.begin(), c.tested.end());
        EXPECT_EQ(probe.asked, expected) << "towards " << c.b.x << "," << c.b.y;
    }
}

TEST(Trace, EndsAtTheFirstBlockingCell) {
    struct Case {
        Point b;
        std::set<std::pair<int, int>> walls;
        Point end;
    };
    const std::vector<Case> cases = {
        {{3, 1}, {{2, 0}}, {3, 1}}, // passed over, so it hides nothing
        {{3, 1}, {{1, 0}}, {1, 0}},
        {{1, 1}, {{1, 0}}, {1, 1}},
        {{1, 1}, {{1, 0}, {0, 1}}, {1, 1}}, // sight slips between two diagonal walls
        {{4, 2}, {{3, 1}, {4, 2}}, {3, 1}},
        {{4, 2}, {{4, 2}}, {4, 2}}, // the target itself may block and is reached
        {{5, 0}, {{0, 0}}, {0, 0}}, // a blocking start cell stops at once
    };
    for (const Case& c : cases) {
        Probe probe{c.walls, {}};
        EXPECT_EQ(trace({0, 0}, c.b, probe.test(), trace_unlimited), c.end)
            << "towards " << c.b.x << "," << c.b.y;
    }
}

TEST(Trace, SameCellIsReachedWithoutAsking) {
    // The probe blocks the very cell being traced, which shows that equal ends return before the
    // stop test runs.
    Probe probe{{{4, 4}}, {}};
    EXPECT_EQ(trace({4, 4}, {4, 4}, probe.test(), trace_unlimited), (Point{4, 4}));
    EXPECT_TRUE(probe.asked.empty());
}

TEST(Trace, StartOffsetDoesNotChangeTheLine) {
    Probe probe;
    EXPECT_EQ(trace({10, -5}, {13, -4}, probe.test(), trace_unlimited), (Point{13, -4}));
    EXPECT_EQ(probe.asked, (Cells{{10, -5}, {11, -5}, {12, -4}, {13, -4}}));
}

// (3, 0) is exactly 3 away and still within the limit. (4, 0) is beyond it and is returned without
// having been asked about.
TEST(Trace, DistanceCutOffEndsOnTheFirstCellBeyondIt) {
    Probe probe;
    EXPECT_EQ(trace({0, 0}, {10, 0}, probe.test(), 3), (Point{4, 0}));
    EXPECT_EQ(probe.asked, (Cells{{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
}

// Both calls share one origin and direction, so the second goes on along the same digital line. A
// line drawn from end point to end point would have another slope, (5, 3) for the first call.
TEST(TracePath, BulletPathJoinsAcrossTurns) {
    Probe probe;
    const Point origin{16, 13};
    const Point direction{2, 1};
    EXPECT_EQ(trace_path({10, 10}, {15, 13}, origin, direction, probe.test()), (Cells{{10, 10},
                                                                                      {11, 10},
                                                                                      {11, 11},
                                                                                      {12, 11},
                                                                                      {13, 11},
                                                                                      {13, 12},
                                                                                      {14, 12},
                                                                                      {15, 12},
                                                                                      {15, 13}}));
    EXPECT_EQ(trace_path({15, 13}, {21, 15}, origin, direction, probe.test()), (Cells{{15, 13},
                                                                                      {16, 13},
                                                                                      {17, 13},
                                                                                      {17, 14},
                                                                                      {18, 14},
                                                                                      {19, 14},
                                                                                      {19, 15},
                                                                                      {20, 15},
                                                                                      {21, 15}}));
}

// The diagonal and (3, 1) rows come in pairs that cut a flight at the origin, so corner passes
// must be found both before and after it.
TEST(TracePath, CornerPassesFollowTheGlobalCycle) {
    struct Case {
        Point from;
        Point to;
        Point origin;
        Point direction;
        Cells path;
    };
    const std::vector<Case> cases = {
        // Diagonal bullet: every other cell is passed over, counted from the origin.
        {{0, 0}, {3, 3}, {3, 3}, {1, 1}, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {{3, 3}, {6, 6}, {3, 3}, {1, 1}, {{3, 3}, {4, 4}, {5, 5}, {6, 6}}},
        // (3, 1) from (0, 0): the middle of each period of four is passed over.
        {{0, 0}, {3, 1}, {3, 1}, {3, 1}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {{3, 1}, {6, 2}, {3, 1}, {3, 1}, {{3, 1}, {4, 1}, {5, 2}, {6, 2}}},
        // Straight bullets have no corner passes.
        {{0, 0}, {0, -3}, {0, -2}, {0, -1}, {{0, 0}, {0, -1}, {0, -2}, {0, -3}}},
    };
    for (const Case& c : cases) {
        Probe probe;
        EXPECT_EQ(trace_path(c.from, c.to, c.origin, c.direction, probe.test()), c.path)
            << "from " << c.from.x << "," << c.from.y;
    }
}

TEST(TracePath, StopsAtABlockingCellAndNeverPassesTheFlightLength) {
    Probe wall{{{13, 11}}, {}};
    EXPECT_EQ(trace_path({10, 10}, {15, 13}, {16, 13}, {2, 1}, wall.test()),
              (Cells{{10, 10}, {11, 10}, {11, 11}, {12, 11}, {13, 11}}));

    Probe blocked_start{{{10, 10}}, {}};
    EXPECT_EQ(trace_path({10, 10}, {15, 13}, {16, 13}, {2, 1}, blocked_start.test()),
              (Cells{{10, 10}}));

    // Without a direction there is no step to take, so the path is the start alone although the
    // end differs.
    Probe still;
    EXPECT_EQ(trace_path({4, 4}, {9, 9}, {9, 9}, {0, 0}, still.test()), (Cells{{4, 4}}));

    // The rounded end lies off the line: at most |to - from| cells are added after the start.
    Probe off;
    EXPECT_EQ(trace_path({0, 0}, {2, 1}, {4, 0}, {1, 0}, off.test()),
              (Cells{{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
}

// The line as first written: the distance of each candidate cell from the ideal line taken
// afresh in 128 bits at every step, the corner passes by division. The tracers keep running
// sums (64-bit for short lines) and must agree with it everywhere, long lines included.
__extension__ typedef __int128 Wide;

// Of the unit steps that the direction allows, picks the one landing nearest to the ideal line
// through (0, 0). The cross product of landing cell and direction grows with that distance, so no
// division is needed. For (3, 1) at (1, 0), both (2, 0) and (1, 1) give 2, and the tie goes to x.
// The direction must not be zero, or there is no step to choose.
Point reference_step(Point c, Point direction) {
    Point steps[2];
    int count = 0;
    if (direction.x != 0) {
        steps[count++] = {direction.x > 0 ? 1 : -1, 0};
    }
    if (direction.y != 0) {
        steps[count++] = {0, direction.y > 0 ? 1 : -1};
    }
    Point best = steps[0];
    Wide best_error = -1;
    for (int i = 0; i < count; ++i) {
        const Point moved = c + steps[i];
        Wide error = Wide{moved.x} * direction.y - Wide{moved.y} * direction.x;
        // std::llabs would cut the value down to 64 bits, so the sign is removed by hand.
        error = error < 0 ? -error : error;
        if (best_error < 0 || error < best_error) {
            best = steps[i];
            best_error = error;
        }
    }
    return best;
}

// Period and corner-pass index of a direction, -1 when it has none.
std::pair<std::int64_t, std::int64_t> reference_corners(Point direction) {
    const std::int64_t a = std::llabs(std::int64_t{direction.x});
    const std::int64_t b = std::llabs(std::int64_t{direction.y});
    if (a == 0 || b == 0) {
        // reference_path takes a remainder by the period even for straight lines, so it must not
        // be 0.
        return {a + b == 0 ? 1 : a + b, -1};
    }
    const std::int64_t g = std::gcd(a, b);
    const std::int64_t period = a / g + b / g;
    // The halfway point of a period is a cell corner only when both reduced parts are odd. For (3,
    // 1) it is (1.5, 0.5), met at step 2 of 4; (2, 1) has period 3 and no corner pass.
    return {period, (a / g) % 2 == 1 && (b / g) % 2 == 1 ? period / 2 : -1};
}

Point reference_trace(Point a, Point b, const StopTest& stop, std::int64_t max_distance) {
    if (a == b || stop(a)) {
        return a;
    }
    const Point d = b - a;
    const auto [period, corner] = reference_corners(d);
    const std::int64_t limit = std::llabs(std::int64_t{d.x}) + std::llabs(std::int64_t{d.y});
    Point c{0, 0};
    // The limit is a multiple of the period and the corner index lies strictly inside it, so the
    // target itself is never passed over.
    for (std::int64_t k = 0; c != d && k != limit;) {
        c = c + reference_step(c, d);
        // The cut-off is checked before the corner pass and the stop test, so a line may end on a
        // cell that was never asked about. Squaring in 128 bits leaves room for any 64-bit limit.
        if (Wide{length_squared(c)} > Wide{max_distance} * max_distance) {
            break;
        }
        ++k;
        if (corner >= 0 && k % period == corner) {
            continue;
        }
        if (stop(a + c)) {
            break;
        }
    }
    return a + c;
}

Cells reference_path(Point from, Point to, Point origin, Point direction, const StopTest& stop) {
    if (direction == Point{0, 0} || stop(from)) {
        return {from};
    }
    const auto [period, corner] = reference_corners(direction);
    Point c = from - origin;
    const Point e = to - origin;
    // A step changes |x| + |y| by one, so for a cell on the line this sum is its number of steps
    // from the origin.
    std::int64_t phase = (std::llabs(std::int64_t{c.x}) + std::llabs(std::int64_t{c.y})) % period;
    if (dot(c, direction) < 0) {
        // Behind the origin the steps count down towards it: with period 4, one step short is
        // phase 3 and the next step gives 0. The outer remainder turns a full period back into 0.
        phase = (period - phase) % period;
    }
    const Point span = to - from;
    const std::int64_t n = std::llabs(std::int64_t{span.x}) + std::llabs(std::int64_t{span.y});
    Cells path{from};
    // Passed-over cells use up the count as well. The count is also what ends a path whose line
    // never meets the end cell.
    for (std::int64_t i = 0; c != e && i < n; ++i) {
        c = c + reference_step(c, direction);
        if (corner >= 0 && (phase + i + 1) % period == corner) {
            continue;
        }
        // Added before the stop test, so that a blocking cell is the last one in the path.
        path.push_back(origin + c);
        if (stop(origin + c)) {
            break;
        }
    }
    return path;
}

TEST(Trace, AgreesWithTheLineTakenAfreshAtEveryStep) {
    std::mt19937 random(17);
    // Coordinates of every scale: within a map, near the 64-bit arithmetic's limits, beyond.
    const std::vector<std::int32_t> scales = {8,        40, 1 << 20, (1 << 29) + 5, (1 << 30) + 3,
                                              INT32_MAX};
    for (int round = 0; round < 4000; ++round) {
        const std::int32_t scale = scales[static_cast<std::size_t>(round) % scales.size()];
        std::uniform_int_distribution<std::int32_t> coordinate(-scale, scale);
        const auto point = [&] { return Point{coordinate(random), coordinate(random)}; };
        // A few scattered blocking cells near the start, so that long lines end early enough.
        const Point a = point();
        std::set<std::pair<int, int>> walls;
        std::uniform_int_distribution<std::int32_t> near(-6, 6);
        for (int w = 0; w < 12; ++w) {
            const Point cell = a + Point{near(random), near(random)};
            walls.insert({cell.x, cell.y});
        }
        // A blocked start would end both tracers at once and leave nothing to compare.
        walls.erase({a.x, a.y});
        const StopTest stop = [&](Point p) {
            // Anything more than 64 cells from the start in x or y counts as blocked, which keeps
            // lines towards very distant targets short.
            return walls.contains({p.x, p.y}) || std::llabs(std::int64_t{p.x} - a.x) > 64 ||
                   std::llabs(std::int64_t{p.y} - a.y) > 64;
        };
        const Point b = point();
        const std::int64_t max_distance = round % 3 == 0 ? 20 : trace_unlimited;
        ASSERT_EQ(trace(a, b, stop, max_distance), reference_trace(a, b, stop, max_distance))
            << "from " << a.x << "," << a.y << " to " << b.x << "," << b.y;

        const Point origin = point();
        Point direction = point();
        // Paths get their direction in lowest terms, as in the tables above. A zero direction has
        // a gcd of 0 and is left alone, so nothing is divided by zero.
        const std::int32_t g = std::gcd(direction.x, direction.y);
        if (g > 1) {
            direction = direction / g;
        }
        // The end is at most 12 cells off in x and 6 in y, so a path takes no more than 18 steps,
        // however far away its origin lies.
        const Point to = a + Point{near(random), near(random)} + Point{near(random), 0};
        ASSERT_EQ(trace_path(a, to, origin, direction, stop),
                  reference_path(a, to, origin, direction, stop))
            << "from " << a.x << "," << a.y << " origin " << origin.x << "," << origin.y
            << " direction " << direction.x << "," << direction.y;
    }
}

TEST(TracePath, AWalkVisitsTheFreeCellsAndReturnsTheStoppingOne) {
    struct Case {
        const char* what;
        Point from;
        Point direction;
        std::set<std::pair<int, int>> walls;
        Cells visited;
        std::optional<Point> stopped;
    };
    // Along (2, 1) through the origin (16, 13), from (10, 10) towards (15, 13).
    const std::vector<Case> cases = {
        {"free",
         {10, 10},
         {2, 1},
         {},
         {{10, 10}, {11, 10}, {11, 11}, {12, 11}, {13, 11}, {13, 12}, {14, 12}, {15, 12}, {15, 13}},
         std::nullopt},
        {"wall", {10, 10}, {2, 1}, {{12, 11}}, {{10, 10}, {11, 10}, {11, 11}}, Point{12, 11}},
        {"blocked start", {10, 10}, {2, 1}, {{10, 10}}, {}, Point{10, 10}},
        {"still", {10, 10}, {0, 0}, {}, {{10, 10}}, std::nullopt},
        // A still bullet in a wall stops there; trace_path never tests such a start.
        {"still in a wall", {10, 10}, {0, 0}, {{10, 10}}, {}, Point{10, 10}},
    };
    for (const Case& c : cases) {
        Probe probe{c.walls, {}};
        Cells visited;
        // Unlike trace_path, the walk keeps the stopping cell apart: it is returned and not
        // visited, and an empty result means that nothing blocked.
        const auto stopped = walk_path_with(c.from, {15, 13}, {16, 13}, c.direction, probe.test(),
                                            [&visited](Point cell) { visited.push_back(cell); });
        EXPECT_EQ(visited, c.visited) << c.what;
        EXPECT_EQ(stopped, c.stopped) << c.what;
    }
}

} // namespace
} // namespace arena
