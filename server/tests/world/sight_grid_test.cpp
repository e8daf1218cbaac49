#include "support/text_map.hpp"
#include "world/sight_grid.hpp"
#include "world/trace.hpp"

#include <gtest/gtest.h>
#include <random>
#include <string>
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

TEST(SightGrid, AgreesWithTheTraceOnLongLines) {
    // Long lines meet corner passes with long periods (a and b sharing large powers of two).
    std::mt19937 random(11);
    const Map map = random_map(random, 300, 220, 1);
    const SightGrid sight(map);
    std::uniform_int_distribution<int> x(0, 299);
    std::uniform_int_distribution<int> y(0, 219);
    std::uniform_int_distribution<int> shift(0, 6);
    int seen = 0;
    for (int i = 0; i < 20000; ++i) {
        const Point from{x(random), y(random)};
        Point to{x(random), y(random)};
        if (i % 2 == 0) {
            // Offsets that are multiples of a power of two: lines through corners.
            const int unit = 1 << shift(random);
            to = {from.x + (to.x - from.x) / unit * unit, from.y + (to.y - from.y) / unit * unit};
        }
        const bool expected = traced(map, from, to);
        seen += expected ? 1 : 0;
        ASSERT_EQ(sight.line_of_sight(from, to), expected)
            << from.x << "," << from.y << " to " << to.x << "," << to.y;
    }
    // Both answers occur often enough for the comparison to mean something.
    EXPECT_GT(seen, 2000);
    EXPECT_LT(seen, 18000);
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
