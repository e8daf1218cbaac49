#include "world/trace.hpp"

#include <gtest/gtest.h>
#include <set>
#include <vector>

namespace arena {
namespace {

using Cells = std::vector<Point>;

// A stop test over a set of blocking cells that records every cell it is asked about.
struct Probe {
    std::set<std::pair<int, int>> blocking;
    Cells asked;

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
    Probe probe{{{4, 4}}, {}};
    EXPECT_EQ(trace({4, 4}, {4, 4}, probe.test(), trace_unlimited), (Point{4, 4}));
    EXPECT_TRUE(probe.asked.empty());
}

TEST(Trace, StartOffsetDoesNotChangeTheLine) {
    Probe probe;
    EXPECT_EQ(trace({10, -5}, {13, -4}, probe.test(), trace_unlimited), (Point{13, -4}));
    EXPECT_EQ(probe.asked, (Cells{{10, -5}, {11, -5}, {12, -4}, {13, -4}}));
}

TEST(Trace, DistanceCutOffEndsOnTheFirstCellBeyondIt) {
    Probe probe;
    EXPECT_EQ(trace({0, 0}, {10, 0}, probe.test(), 3), (Point{4, 0}));
    EXPECT_EQ(probe.asked, (Cells{{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
}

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

    Probe still;
    EXPECT_EQ(trace_path({4, 4}, {9, 9}, {9, 9}, {0, 0}, still.test()), (Cells{{4, 4}}));

    // The rounded end lies off the line: at most |to - from| cells are added after the start.
    Probe off;
    EXPECT_EQ(trace_path({0, 0}, {2, 1}, {4, 0}, {1, 0}, off.test()),
              (Cells{{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
}

} // namespace
} // namespace arena
