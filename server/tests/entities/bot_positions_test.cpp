#include "entities/bot_positions.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <vector>

namespace arena {
namespace {

void place(BotPositions& positions, Point centre, CellOccupant occupant) {
    for (const Point cell : body_cells(centre, 3, 3)) {
        positions.insert(cell, occupant);
    }
}

TEST(BotPositions, BodyCellsMoveWithTheBot) {
    BotPositions positions(20, 20);
    const CellOccupant bot{7, 2};
    place(positions, {10, 10}, bot);
    for (const Point cell : rect_points({8, 8}, {12, 12})) {
        const bool covered = cell.x >= 9 && cell.x <= 11 && cell.y >= 9 && cell.y <= 11;
        EXPECT_EQ(positions.find(cell), covered ? std::optional{bot} : std::nullopt)
            << cell.x << "," << cell.y;
    }

    // A move: the trailing column is erased, the leading one inserted.
    for (const Point cell : rect_points({9, 9}, {9, 11})) {
        positions.erase(cell);
    }
    for (const Point cell : rect_points({12, 9}, {12, 11})) {
        positions.insert(cell, bot);
    }
    for (std::int32_t y = 9; y <= 11; ++y) {
        EXPECT_FALSE(positions.find({9, y}).has_value());
        EXPECT_EQ(positions.find({10, y}), bot);
        EXPECT_EQ(positions.find({12, y}), bot);
    }
}

TEST(BotPositions, InsertOverwritesAndEraseFreesTheCell) {
    BotPositions positions(4, 3);
    positions.insert({3, 2}, {1, 0});
    positions.insert({3, 2}, {2, 1});
    EXPECT_EQ(positions.find({3, 2}), (CellOccupant{2, 1}));
    positions.erase({3, 2});
    EXPECT_FALSE(positions.find({3, 2}).has_value());
    positions.erase({3, 2});
    positions.erase({-1, 5});
    EXPECT_FALSE(positions.find({3, 2}).has_value());
}

TEST(BotPositions, CellsOutsideTheGridHoldNothing) {
    BotPositions positions(4, 3);
    for (const Point cell : rect_points({0, 0}, {3, 2})) {
        positions.insert(cell, {9, 9});
    }
    for (const Point outside : {Point{-1, 0}, Point{4, 0}, Point{0, 3}, Point{0, -1},
                                Point{INT32_MAX, INT32_MAX}, Point{INT32_MIN, 0}}) {
        positions.insert(outside, {1, 1});
        EXPECT_FALSE(positions.find(outside).has_value()) << outside.x << "," << outside.y;
    }
    // Nothing outside wrapped onto a cell inside.
    for (const Point cell : rect_points({0, 0}, {3, 2})) {
        EXPECT_EQ(positions.find(cell), (CellOccupant{9, 9})) << cell.x << "," << cell.y;
    }
    // Grids with no cells hold nothing and visit nothing, whatever the rectangle.
    for (const BotPositions& empty : {BotPositions(), BotPositions(5, 0), BotPositions(0, 5)}) {
        EXPECT_FALSE(empty.find({0, 0}).has_value());
        int visited = 0;
        empty.for_each_in({-5, -5}, {5, 5}, [&visited](Point, const CellOccupant&) { ++visited; });
        EXPECT_EQ(visited, 0);
    }
}

// Every stored cell of a rectangle, found by looking at each of its cells.
std::set<std::pair<int, int>> stored_in(const BotPositions& positions, Point lo, Point hi) {
    std::set<std::pair<int, int>> cells;
    for (std::int32_t x = std::max(lo.x, -2); x <= std::min(hi.x, 1200); ++x) {
        for (std::int32_t y = std::max(lo.y, -2); y <= std::min(hi.y, 60); ++y) {
            if (positions.find({x, y})) {
                cells.insert({x, y});
            }
        }
    }
    return cells;
}

TEST(BotPositions, VisitsExactlyTheStoredCellsOfARectangle) {
    // Grids whose sides are not whole blocks, one of them more than 64 blocks across, bodies
    // coming and going at random, and rectangles inside, across the edge and wholly outside.
    for (const auto& [width, height] : {std::pair{37, 29}, std::pair{1100, 21}}) {
        BotPositions positions(static_cast<std::uint64_t>(width),
                               static_cast<std::uint64_t>(height));
        std::mt19937 random(5);
        std::uniform_int_distribution<std::int32_t> x_of(1, width - 2);
        std::uniform_int_distribution<std::int32_t> y_of(1, height - 2);
        std::uniform_int_distribution<std::int32_t> corner_x(-10, width + 8);
        std::uniform_int_distribution<std::int32_t> corner_y(-10, height + 8);
        std::vector<Point> placed;
        for (int round = 0; round < 400; ++round) {
            if (placed.size() > 6 || (round % 3 == 2 && !placed.empty())) {
                const Point centre = placed[static_cast<std::size_t>(round) % placed.size()];
                for (const Point cell : body_cells(centre, 3, 3)) {
                    positions.erase(cell);
                }
                std::erase(placed, centre);
            } else {
                const Point centre{x_of(random), y_of(random)};
                place(positions, centre, CellOccupant{static_cast<std::uint32_t>(round), 1});
                placed.push_back(centre);
            }
            Point lo{corner_x(random), corner_y(random)};
            Point hi{corner_x(random), corner_y(random)};
            if (round % 5 == 0) {
                std::swap(lo, hi); // sometimes empty
            }
            std::set<std::pair<int, int>> visited;
            positions.for_each_in(lo, hi, [&](Point cell, const CellOccupant& occupant) {
                EXPECT_EQ(positions.find(cell), std::optional{occupant});
                EXPECT_TRUE(visited.insert({cell.x, cell.y}).second) << "visited twice";
            });
            ASSERT_EQ(visited, stored_in(positions, lo, hi))
                << width << " x " << height << ", round " << round << ": " << lo.x << "," << lo.y
                << " to " << hi.x << "," << hi.y;
        }
    }
}

TEST(BotPositions, AgreesWithAPlainMapWhenManyBotsShareBlocks) {
    // Single cells stored, overwritten and erased at random by a dozen bots on a small grid,
    // so that blocks hold cells of many bots at once and bots leave blocks again; after every
    // change each cell and each visited rectangle answer as a plain map of cells does.
    BotPositions positions(19, 17);
    std::map<std::pair<int, int>, CellOccupant> model;
    std::mt19937 random(11);
    std::uniform_int_distribution<std::int32_t> x_of(0, 18);
    std::uniform_int_distribution<std::int32_t> y_of(0, 16);
    std::uniform_int_distribution<std::uint32_t> bot_of(1, 12);
    for (int round = 0; round < 3000; ++round) {
        const Point cell{x_of(random), y_of(random)};
        const std::uint32_t bot = bot_of(random);
        // Fill up for a while, then mostly empty out, then fill again.
        if ((round / 500) % 2 == 0 ? bot <= 9 : bot <= 3) {
            const CellOccupant occupant{bot, static_cast<std::uint16_t>(bot % 4)};
            positions.insert(cell, occupant);
            model[{cell.x, cell.y}] = occupant;
        } else {
            positions.erase(cell);
            model.erase({cell.x, cell.y});
        }
        for (const Point q : rect_points({-1, -1}, {19, 17})) {
            const auto stored = model.find({q.x, q.y});
            ASSERT_EQ(positions.find(q),
                      stored == model.end() ? std::nullopt : std::optional{stored->second})
                << "round " << round << ", cell " << q.x << "," << q.y;
        }
        const Point lo{x_of(random) - 2, y_of(random) - 2};
        const Point hi{lo.x + x_of(random), lo.y + y_of(random)};
        std::map<std::pair<int, int>, CellOccupant> visited;
        positions.for_each_in(lo, hi, [&](Point q, const CellOccupant& occupant) {
            EXPECT_TRUE(visited.emplace(std::pair{q.x, q.y}, occupant).second) << "visited twice";
        });
        std::map<std::pair<int, int>, CellOccupant> expected;
        for (const auto& [at, occupant] : model) {
            if (at.first >= lo.x && at.first <= hi.x && at.second >= lo.y && at.second <= hi.y) {
                expected.emplace(at, occupant);
            }
        }
        ASSERT_EQ(visited, expected) << "round " << round;
        // The same cells a bot and a block at a time: never a bot twice in one block, nor the
        // cells of two blocks in one visit; and a visit of the cells stops at the first yes.
        std::map<std::pair<int, int>, CellOccupant> by_owner;
        std::set<std::tuple<std::uint32_t, int, int>> groups;
        positions.for_each_owner_in(
            lo, hi, [&](const BotPositions::BlockCells& cells, const CellOccupant& occupant) {
                std::set<std::pair<int, int>> blocks;
                EXPECT_FALSE(cells.any_of([&](Point q) {
                    blocks.insert({q.x / 8, q.y / 8});
                    EXPECT_TRUE(by_owner.emplace(std::pair{q.x, q.y}, occupant).second);
                    return false;
                }));
                ASSERT_EQ(blocks.size(), 1U) << "round " << round;
                EXPECT_TRUE(
                    groups.emplace(occupant.bot_id, blocks.begin()->first, blocks.begin()->second)
                        .second)
                    << "a bot twice in one block";
                int tried = 0;
                EXPECT_TRUE(cells.any_of([&tried](Point) { return ++tried > 0; }));
                EXPECT_EQ(tried, 1);
            });
        ASSERT_EQ(by_owner, expected) << "round " << round;
    }
}

} // namespace
} // namespace arena
