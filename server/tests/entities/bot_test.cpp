/*
 * Checks how bots are placed, moved, removed, hurt and healed, and how their cooldown runs down.
 * Most tests put a bot on the map with placed_bot, call one operation, and then read the shared
 * BotPositions grid back through cells_of, so that the bot's own position and the cells stored for
 * it are checked against each other. The long random test compares a grid kept up by many steps
 * with one rebuilt from body_cells. The tests of hits and cooldown work on unplaced bots and need
 * neither map nor grid.
 */
#include "entities/bot.hpp"
#include "entities/bot_classes.hpp"
#include "support/text_map.hpp"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace arena {
namespace {

using testing::open_map;
using testing::text_map;

// A shooter placed at `at`; the tests of the base class use the shooter as a plain 3 x 3 bot.
std::unique_ptr<ShooterBot> placed_bot(Point at, const Map& map, BotPositions& positions,
                                       std::uint32_t id = 1, std::uint16_t player = 0) {
    auto bot = std::make_unique<ShooterBot>("bot_" + std::to_string(id), id, player);
    // A refused placement marks the test as failed but still returns the bot, off the map. The
    // fatal ASSERT macros of gtest cannot be used here because they need a function that returns
    // void.
    EXPECT_TRUE(bot->set_position(at, map, positions).has_value());
    return bot;
}

// Gives the cells between lo and hi, both included, that are held by the bot with this id. They
// come in rect_points order, the same order as body_cells, so the two lists can be compared
// directly. Cells outside the area go unnoticed, so callers pass an area that covers the whole
// map.
std::vector<Point> cells_of(const BotPositions& positions, std::uint32_t id, Point lo, Point hi) {
    std::vector<Point> cells;
    for (const Point cell : rect_points(lo, hi)) {
        if (const auto occupant = positions.find(cell); occupant && occupant->bot_id == id) {
            cells.push_back(cell);
        }
    }
    return cells;
}

TEST(Bot, BaseConstructionLeavesTheBotOffTheMap) {
    // A minimal concrete bot, so that the values below come from the base constructor alone.
    // ShooterBot would not do, as it starts with health of its own.
    struct Plain final : Bot {
        using Bot::Bot;
        std::expected<std::unique_ptr<Bullet>, ShootError> shoot(Point, std::uint32_t) override {
            return std::unexpected(ShootError::Cooldown);
        }
        std::string get_class_name() const override { return "Plain"; }
        int get_class_id() const override { return 0; }
    };
    const Plain bot("p_1", 4, 2);
    EXPECT_EQ(bot.name, "p_1");
    EXPECT_EQ(bot.bot_id, 4U);
    EXPECT_EQ(bot.player, 2);
    EXPECT_EQ(bot.health, 0);
    EXPECT_EQ(bot.max_health, 0);
    EXPECT_EQ(bot.position, (Point{0, 0}));
    // The cell (0, 0) is a real place on a map, so the placed flag, not the position, tells that
    // the bot stands nowhere yet.
    EXPECT_FALSE(bot.placed);
    EXPECT_FALSE(bot.is_alive());
}

TEST(Bot, BodyIsTheBlockAroundTheCentreInRectangleOrder) {
    const Map map = open_map(20, 20);
    BotPositions positions(20, 20);
    const auto bot = placed_bot(Point{10, 10}, map, positions, 6, 3);
    EXPECT_EQ(bot->body_cells(Point{10, 10}), rect_points(Point{9, 9}, Point{11, 11}));
    // The area is one cell wider than the body on each side: of its 25 cells, 9 must hold bot 6 of
    // player 3 and the 16 around them must be empty.
    for (const Point cell : rect_points(Point{8, 8}, Point{12, 12})) {
        const bool inside = cell.x >= 9 && cell.x <= 11 && cell.y >= 9 && cell.y <= 11;
        EXPECT_EQ(positions.find(cell), inside ? std::optional(CellOccupant{6, 3}) : std::nullopt)
            << cell.x << "," << cell.y;
    }
    EXPECT_TRUE(bot->placed);
}

TEST(Bot, MovesOnlyToItsOwnCellOrAnOrthogonalNeighbour) {
    struct Case {
        Point target;
        bool allowed;
    };
    // Seen from (5, 5), a target at the lowest value differs by more than 32 bits can hold. Such a
    // difference must still come out as too far and not wrap round to a small one.
    constexpr std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t highest = std::numeric_limits<std::int32_t>::max();
    const Case cases[] = {
        {{5, 6}, true},
        {{4, 5}, true},
        {{5, 5}, true},
        {{6, 5}, true},
        {{5, 4}, true},
        {{6, 6}, false},
        {{5, 7}, false},
        {{3, 5}, false},
        {{lowest, lowest}, false},
        // Both differences are -2^31: their absolute values summed in 32 bits would wrap to 0.
        {{lowest + 5, lowest + 5}, false},
        {{highest, 5}, false},
        {{5, lowest + 5}, false},
    };
    const Map map = open_map(12, 12);
    for (const Case& c : cases) {
        // Each case gets its own grid and bot, so an allowed move in one case cannot change the
        // start of the next.
        BotPositions positions(12, 12);
        const auto bot = placed_bot(Point{5, 5}, map, positions);
        const auto moved = bot->move(c.target, map, positions);
        if (c.allowed) {
            // The target (5, 5) is the bot's own cell. It succeeds although all nine cells are
            // taken, because a bot's own cells do not block it.
            EXPECT_EQ(moved, c.target);
            EXPECT_EQ(bot->position, c.target);
            EXPECT_EQ(cells_of(positions, 1, Point{0, 0}, Point{11, 11}),
                      bot->body_cells(c.target));
        } else {
            EXPECT_EQ(moved, std::unexpected(MoveError::TooFar)) << c.target.x << "," << c.target.y;
            EXPECT_EQ(bot->position, (Point{5, 5}));
            EXPECT_EQ(cells_of(positions, 1, Point{0, 0}, Point{11, 11}),
                      bot->body_cells(Point{5, 5}));
        }
    }
}

TEST(Bot, AStepFreesTheCellsLeftBehindAndKeepsTheSharedOnes) {
    const Map map = open_map(20, 20);
    BotPositions positions(20, 20);
    const auto bot = placed_bot(Point{10, 10}, map, positions);
    // The old body covers x 9 to 11 and the new one x 10 to 12. Column 9 must be freed and column
    // 12 taken, while columns 10 and 11 belong to both; freeing the whole old body after storing
    // the new one would wipe them.
    ASSERT_EQ(bot->move(Point{11, 10}, map, positions), (Point{11, 10}));
    EXPECT_EQ(cells_of(positions, 1, Point{0, 0}, Point{19, 19}),
              rect_points(Point{10, 9}, Point{12, 11}));
}

// Every stored cell of the map and a margin around it, as find and for_each_in see it.
std::vector<std::pair<Point, CellOccupant>> stored_cells(const BotPositions& positions, Point lo,
                                                         Point hi) {
    std::vector<std::pair<Point, CellOccupant>> found;
    for (const Point cell : rect_points(lo, hi)) {
        if (const auto occupant = positions.find(cell)) {
            found.emplace_back(cell, *occupant);
        }
    }
    // The same cells are collected a second time through for_each_in, to hold the two ways of
    // reading the grid against each other.
    std::vector<std::pair<Point, CellOccupant>> visited;
    positions.for_each_in(lo, hi, [&visited](Point cell, const CellOccupant& occupant) {
        visited.emplace_back(cell, occupant);
    });
    // The order in which for_each_in visits is not relied on. Sorting by cell gives the order of
    // rect_points, in which found was built, and a cell visited twice would still show as a
    // difference.
    std::sort(visited.begin(), visited.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    EXPECT_EQ(visited, found);
    return found;
}

TEST(Bot, StepsLeaveThePositionsAsAFreshPlacementOfEveryBodyWould) {
    // The fixed seed makes every run take the same turns, so a failing turn number can be
    // reproduced.
    std::mt19937 random(29);
    const auto below = [&random](std::int32_t n) {
        return std::uniform_int_distribution<std::int32_t>(0, n - 1)(random);
    };
    const Map map = text_map({
        "....................",
        "....#...............",
        "....#.......o.......",
        "....................",
        "..........##........",
        "....................",
        "....................",
        "...o................",
        "....................",
        "....................",
        "....................",
        "........#...........",
    });
    // Bodies of odd and even sizes, the even ones reaching further to the negative side.
    const std::pair<std::uint16_t, std::uint16_t> sizes[] = {{3, 3}, {1, 1}, {2, 3}, {4, 2}};
    BotPositions positions(map.width, map.height);
    std::vector<std::unique_ptr<ShooterBot>> bots;
    for (std::uint32_t id = 1; id <= 4; ++id) {
        // The ids 1 to 4 alternate between players 1 and 0, so bots meet both team mates and
        // enemies.
        auto bot = std::make_unique<ShooterBot>("bot_" + std::to_string(id), id,
                                                static_cast<std::uint16_t>(id % 2));
        // The size is set while the bot is still off the map. The cells to free are worked out
        // from the size, so changing it on a placed bot would leave cells of the old body behind.
        std::tie(bot->width, bot->length) = sizes[id - 1];
        bots.push_back(std::move(bot));
    }
    // Standing still is one of the steps, so a move to the own cell is mixed in with the real
    // ones.
    const Point steps[] = {{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (int turn = 0; turn < 3000; ++turn) {
        ShooterBot& bot = *bots[static_cast<std::size_t>(below(4))];
        // Mostly steps; now and then a jump anywhere, or a removal.
        const int choice = below(20);
        // One turn in twenty removes the bot, even one that is already off the map, which must
        // then change nothing.
        if (choice == 0) {
            bot.remove_from_positions(positions);
        } else if (choice == 1 || !bot.placed) {
            (void)bot.set_position(Point{below(22) - 1, below(14) - 1}, map, positions);
        } else {
            (void)bot.move(bot.position + steps[below(5)], map, positions);
        }
        // The same bodies placed one by one on empty positions.
        BotPositions fresh(map.width, map.height);
        // The expected grid is built from the bots' own state alone: placed, position and
        // body_cells. A cell that a step forgot to free or to take therefore differs from it.
        for (const auto& placed : bots) {
            if (placed->placed) {
                for (const Point cell : placed->body_cells(placed->position)) {
                    fresh.insert(cell, CellOccupant{placed->bot_id, placed->player});
                }
            }
        }
        // The area reaches two cells or more past each edge of the map, so a cell stored outside
        // would be seen too. The first difference ends the test, as later turns would only carry
        // it along.
        ASSERT_EQ(stored_cells(positions, {-2, -2}, {22, 14}),
                  stored_cells(fresh, {-2, -2}, {22, 14}))
            << "turn " << turn;
    }
}

TEST(Bot, PlacementIsRefusedByTheFirstBlockingCellAndChangesNothing) {
    struct Case {
        const char* what;
        Map map;
        Point start;
        Point target;
        MoveError error;
    };
    // A body at (0, 1) needs the column x = -1, and leaving the map counts as hitting a wall. In
    // the other two cases the body at (3, 1) covers x 2 to 4 and y 0 to 2, and its corner (4, 2)
    // is blocked.
    const Case cases[] = {
        {"a body sticking out of the map",
         open_map(8, 8),
         {1, 1},
         {0, 1},
         MoveError::BlockedByWall},
        {"a wall under the new column",
         text_map({"......", "......", "....#.", "......"}),
         {2, 1},
         {3, 1},
         MoveError::BlockedByWall},
        {"an obstacle",
         text_map({"......", "......", "....o.", "......"}),
         {2, 1},
         {3, 1},
         MoveError::BlockedByWall},
    };
    for (const Case& c : cases) {
        BotPositions positions(c.map.width, c.map.height);
        const auto bot = placed_bot(c.start, c.map, positions);
        EXPECT_EQ(bot->move(c.target, c.map, positions), std::unexpected(c.error)) << c.what;
        EXPECT_EQ(bot->position, c.start) << c.what;
        // The area up to (10, 10) is larger than each of these maps, so it also shows a cell taken
        // past the edge.
        EXPECT_EQ(cells_of(positions, 1, Point{0, 0}, Point{10, 10}), bot->body_cells(c.start))
            << c.what;
    }
}

TEST(Bot, AWallIsReportedBeforeABotWhenItComesFirstInBodyOrder) {
    // The new body at (3, 2) covers the wall at (2, 3) in its first column and the other bot's
    // cells in its last column.
    const Map map =
        text_map({"........", "........", "........", "..#.....", "........", "........"});
    BotPositions positions(map.width, map.height);
    // This bot covers x 4 to 6. The new body covers x 2 to 4 and is walked column by column, so it
    // meets the wall at x = 2 before the bot at x = 4.
    const auto other = placed_bot(Point{5, 2}, map, positions, 2, 1);
    auto bot = std::make_unique<ShooterBot>("b_1", 1, 0);
    EXPECT_EQ(bot->set_position(Point{3, 2}, map, positions),
              std::unexpected(MoveError::BlockedByWall));
    // A new grid drops the cells of the first other bot, so the second part starts with the wall
    // alone.
    positions = BotPositions(map.width, map.height);
    // Now the other bot covers x 0 to 2 and y 0 to 2. The new body meets it at (2, 1), two cells
    // before the wall at (2, 3) in the same column, so the answer changes.
    const auto other_again = placed_bot(Point{1, 1}, map, positions, 2, 1);
    EXPECT_EQ(bot->set_position(Point{3, 2}, map, positions),
              std::unexpected(MoveError::BlockedByBot));
    EXPECT_FALSE(bot->placed);
}

TEST(Bot, AStepIntoAnotherBotIsRefusedAndBothBodiesStay) {
    const Map map = open_map(20, 20);
    BotPositions positions(20, 20);
    const auto left = placed_bot(Point{5, 5}, map, positions, 1, 0);
    // The bodies touch without overlapping: the left one ends at x = 6 and this one begins at x =
    // 7. A single step to the right is enough to collide.
    const auto right = placed_bot(Point{8, 5}, map, positions, 2, 1);
    EXPECT_EQ(left->move(Point{6, 5}, map, positions), std::unexpected(MoveError::BlockedByBot));
    EXPECT_EQ(cells_of(positions, 1, Point{0, 0}, Point{19, 19}), left->body_cells(Point{5, 5}));
    EXPECT_EQ(cells_of(positions, 2, Point{0, 0}, Point{19, 19}), right->body_cells(Point{8, 5}));
    // A team mate blocks just the same.
    const auto mate = placed_bot(Point{5, 8}, map, positions, 3, 0);
    EXPECT_EQ(left->move(Point{5, 6}, map, positions), std::unexpected(MoveError::BlockedByBot));
}

TEST(Bot, RemovalFreesItsCellsOnceAndOnlyWhenPlaced) {
    const Map map = open_map(20, 20);
    BotPositions positions(20, 20);
    const auto bot = placed_bot(Point{5, 5}, map, positions);
    bot->remove_from_positions(positions);
    EXPECT_FALSE(bot->placed);
    EXPECT_TRUE(cells_of(positions, 1, Point{0, 0}, Point{19, 19}).empty());
    // Another bot now stands there; removing the unplaced bot again must not touch it.
    const auto newcomer = placed_bot(Point{5, 5}, map, positions, 2, 1);
    // The newcomer stands on the same nine cells that the first bot held. The cleared placed flag
    // is what keeps this second removal from freeing them.
    bot->remove_from_positions(positions);
    EXPECT_EQ(cells_of(positions, 2, Point{0, 0}, Point{19, 19}),
              newcomer->body_cells(Point{5, 5}));
}

TEST(Bot, TakeHitAppliesDamageToEnemiesAndHealingToTeamMates) {
    struct Case {
        const char* what;
        std::int32_t health;
        std::uint16_t bullet_owner;
        float damage;
        std::int32_t expected;
    };
    constexpr std::uint16_t own = 0;
    constexpr std::uint16_t other = 1;
    // Damage is subtracted, so a negative value heals. Health is cut towards zero after the
    // subtraction: 15 - 2.5 = 12.5 gives 12, and 3 - 3.5 = -0.5 gives 0, not -1. Healing from 14
    // would reach 16 and stops at 15. The result of 5 - 1e30 does not fit in 32 bits, and
    // converting it without a limit would be undefined in C++.
    const Case cases[] = {
        {"enemy damage", 15, other, 4.0F, 11},
        {"no friendly fire", 15, own, 4.0F, 15},
        {"enemy healing does nothing", 10, other, -2.0F, 10},
        {"own healing", 10, own, -2.0F, 12},
        {"healing stops at max health", 14, own, -2.0F, 15},
        {"zero damage from an enemy", 15, other, 0.0F, 15},
        {"zero damage from a team mate", 15, own, 0.0F, 15},
        {"below zero", 3, other, 4.0F, -1},
        {"fraction truncated towards zero", 15, other, 2.5F, 12},
        {"negative fraction truncated towards zero", 3, other, 3.5F, 0},
        {"a dead bot is not damaged further", 0, other, 4.0F, 0},
        {"a dead bot is not healed", -1, own, -2.0F, -1},
        {"a huge hit saturates", 5, other, 1e30F, std::numeric_limits<std::int32_t>::min()},
    };
    for (const Case& c : cases) {
        ShooterBot bot("s_1", 1, own);
        bot.health = c.health;
        // The bullet comes from bot 9 in each case, so what separates friend from enemy is the
        // owning player, not the id of the shooter.
        const BasicBullet bullet(Point{0, 0}, Point{1, 0}, c.damage, c.bullet_owner, 9, 1.0F, 1, 0);
        bot.take_hit(bullet);
        EXPECT_EQ(bot.health, c.expected) << c.what;
    }
}

TEST(Bot, AKilledBotCannotBeHealedInTheSameTurn) {
    ShooterBot bot("s_1", 1, 0);
    bot.health = 3;
    bot.take_hit(BasicBullet(Point{0, 0}, Point{1, 0}, 4.0F, 1, 9, 1.0F, 1, 0));
    EXPECT_FALSE(bot.is_alive());
    // Without the check for a dead bot, -1 + 2 would give 1 and bring it back to life. The order
    // of hits within a turn therefore matters.
    bot.take_hit(BasicBullet(Point{0, 0}, Point{1, 0}, -2.0F, 0, 8, 1.0F, 1, 1));
    EXPECT_EQ(bot.health, -1);
}

TEST(Bot, CooldownCountsDownToZeroAndStays) {
    ShooterBot bot("s_1", 1, 0);
    bot.shoot_cooldown = 2;
    bot.tick_cooldown();
    EXPECT_EQ(bot.shoot_cooldown, 1);
    bot.tick_cooldown();
    EXPECT_EQ(bot.shoot_cooldown, 0);
    // A tick at zero must leave zero, neither going negative nor wrapping round.
    bot.tick_cooldown();
    EXPECT_EQ(bot.shoot_cooldown, 0);
}

} // namespace
} // namespace arena
