#include "support/text_map.hpp"
#include "world/sight_grid.hpp"
#include "world/trace.hpp"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace arena {
namespace {

using testing::text_map;

// The answer sight lines must give: the general trace with the map's own test reaches `to`.
bool traced(const Map& map, Point from, Point to) {
    return trace(
               from, to, [&map](Point cell) { return map.blocks_sight(cell); }, trace_unlimited) ==
           to;
}

// A random map of walls, cover and obstacles (only walls stop sight).
Map random_map(std::mt19937& random, int width, int height, int walls_in_hundred) {
    std::vector<std::string> rows;
    std::uniform_int_distribution<int> hundredth(0, 99);
    for (int y = 0; y < height; ++y) {
        std::string row;
        for (int x = 0; x < width; ++x) {
            const int draw = hundredth(random);
            row += draw < walls_in_hundred ? '#' : (draw >= 90 ? 'c' : (draw >= 80 ? 'o' : '.'));
        }
        rows.push_back(row);
    }
    return text_map(rows);
}

TEST(SightGrid, AgreesWithTheTraceOnEveryLineOfSmallMaps) {
    std::mt19937 random(7);
    for (const int walls : {10, 30, 50}) {
        const Map map = random_map(random, 13, 9, walls);
        const SightGrid sight(map);
        // Two cells off every edge, so that lines leaving and entering the map are asked too.
        for (int fy = -2; fy < 11; ++fy) {
            for (int fx = -2; fx < 15; ++fx) {
                for (int ty = -2; ty < 11; ++ty) {
                    for (int tx = -2; tx < 15; ++tx) {
                        const Point from{fx, fy};
                        const Point to{tx, ty};
                        ASSERT_EQ(sight.line_of_sight(from, to), traced(map, from, to))
                            << "walls " << walls << ": " << fx << "," << fy << " to " << tx << ","
                            << ty;
                    }
                }
            }
        }
    }
}

// Asks sight and the trace about `count` lines, line i from `pick(i)`, and stops at the first
// disagreement. Returns how many lines reached their end.
template <typename Pick>
int compare_lines(const Map& map, int count, Pick&& pick) {
    const SightGrid sight(map);
    int seen = 0;
    for (int i = 0; i < count; ++i) {
        const auto [from, to] = pick(i);
        const bool expected = traced(map, from, to);
        seen += expected ? 1 : 0;
        if (sight.line_of_sight(from, to) != expected) {
            ADD_FAILURE() << from.x << "," << from.y << " to " << to.x << "," << to.y
                          << ": the trace says " << expected;
            break;
        }
    }
    return seen;
}

TEST(SightGrid, AgreesWithTheTraceOnLongLines) {
    // Long lines meet corner passes with long periods (a and b sharing large powers of two).
    std::mt19937 random(11);
    std::uniform_int_distribution<int> x(0, 299);
    std::uniform_int_distribution<int> y(0, 219);
    std::uniform_int_distribution<int> shift(0, 6);
    const int seen = compare_lines(random_map(random, 300, 220, 1), 20000, [&](int i) {
        const Point from{x(random), y(random)};
        Point to{x(random), y(random)};
        if (i % 2 == 0) {
            // Offsets that are multiples of a power of two: lines through corners.
            const int unit = 1 << shift(random);
            to = {from.x + (to.x - from.x) / unit * unit, from.y + (to.y - from.y) / unit * unit};
        }
        return std::pair{from, to};
    });
    // Both answers occur often enough for the comparison to mean something.
    EXPECT_GT(seen, 2000);
    EXPECT_LT(seen, 18000);
}

TEST(SightGrid, AgreesWithTheTraceOnLinesAcrossAWideMap) {
    // Lines of either side of 1024 cells along x, where sight takes the general walk.
    std::mt19937 random(13);
    std::uniform_int_distribution<int> x(0, 2099);
    std::uniform_int_distribution<int> y(0, 11);
    std::uniform_int_distribution<int> near(1018, 1030);
    const int seen = compare_lines(random_map(random, 2100, 12, 1), 4000, [&](int i) {
        const Point from{x(random), y(random)};
        Point to{x(random), y(random)};
        if (i % 2 == 0) {
            const int length = near(random);
            to.x = from.x + length < 2100 ? from.x + length : from.x - length;
        }
        return std::pair{from, to};
    });
    EXPECT_GT(seen, 100);
    EXPECT_LT(seen, 3900);
}

TEST(SightGrid, FollowsTheLongestLinesItWalksCellByCell) {
    // Walls everywhere but on the cells the trace tests along a few lines of nearly 1024 by
    // 1024 steps: sight reaches each end only when it tests those very cells, and a cell
    // one off on any step is a wall.
    constexpr int side = 1030;
    const std::vector<std::pair<Point, Point>> lines = {
        {{2, 3}, {1025, 1026}},   {{1027, 5}, {4, 1012}},         {{0, 0}, {1023, 768}},
        {{1029, 1029}, {6, 261}}, {{10, 1028}, {1033 - 1024, 5}}, {{3, 700}, {1026, 0}},
        {{512, 1029}, {1023, 6}}, {{1, 2}, {1000, 1023}},
    };
    std::vector<std::string> rows(side, std::string(side, '#'));
    for (const auto& [from, to] : lines) {
        rows[from.y][from.x] = '.';
        (void)trace(
            from, to,
            [&rows](Point cell) {
                rows[cell.y][cell.x] = '.';
                return false;
            },
            trace_unlimited);
    }
    const SightGrid sight(text_map(rows));
    for (const auto& [from, to] : lines) {
        EXPECT_TRUE(sight.line_of_sight(from, to))
            << from.x << "," << from.y << " to " << to.x << "," << to.y;
    }
}

TEST(SightGrid, ReadsCoverAndTreatsMissingTilesAsFloor) {
    Map map = text_map({
        "c.#",
        "...",
    });
    EXPECT_TRUE(SightGrid(map).is_cover({0, 0}));
    EXPECT_FALSE(SightGrid(map).is_cover({1, 0}));
    EXPECT_FALSE(SightGrid(map).is_cover({-1, 0}));
    EXPECT_FALSE(SightGrid(map).line_of_sight({2, 0}, {0, 1})); // from a wall
    EXPECT_TRUE(SightGrid(map).line_of_sight({2, 0}, {2, 0}));
    // A map built by hand with a short last row: the missing cell stops nothing.
    map.tiles[1].pop_back();
    EXPECT_TRUE(SightGrid(map).line_of_sight({0, 1}, {2, 1}));
    // The far end's own cell never matters, even off the map; the cells before it do.
    EXPECT_TRUE(SightGrid(map).line_of_sight({0, 1}, {3, 1}));
    EXPECT_FALSE(SightGrid(map).line_of_sight({0, 1}, {4, 1}));
}

} // namespace
} // namespace arena
