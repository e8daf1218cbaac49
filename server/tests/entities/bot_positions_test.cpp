#include "entities/bot_positions.hpp"

#include <gtest/gtest.h>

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
    const BotPositions empty;
    EXPECT_FALSE(empty.find({0, 0}).has_value());
}

} // namespace
} // namespace arena
