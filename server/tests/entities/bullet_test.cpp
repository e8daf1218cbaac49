/*
 * Checks how bullets fly and hit, turn by turn, through tick, which takes the map and the
 * BotPositions grid and returns the ids of the bots hit. A BasicBullet follows its line, reports a
 * bot at most once and ends in the first blocking cell or when its lifetime is spent. A BombBullet
 * passes over walls and bots and explodes at its target or at the end of its time. Position,
 * lifetime and hit_bots carry over between ticks, so many tests call tick several times on one
 * bullet. A plain version built on trace_path serves as the reference on random maps.
 */
#include "entities/bullet.hpp"
#include "support/text_map.hpp"
#include "world/trace.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace arena {
namespace {

using testing::open_map;
using testing::text_map;
using Ids = std::vector<std::uint32_t>;

constexpr std::uint16_t shooter_player = 0;
constexpr std::uint16_t enemy_player = 1;
constexpr std::uint32_t shooter_id = 1;

// Builds a shot by the shooter with fixed damage and id, as the tests of flight depend on just the
// line, the speed and the lifetime.
BasicBullet basic(Point start, Point target, float speed, std::uint32_t lifetime = 5) {
    return BasicBullet(start, target, 4.0F, shooter_player, shooter_id, speed, lifetime, 0);
}

TEST(Bullet, ConstructionNormalisesTheDirectionToTheSpeed) {
    const BasicBullet bullet(Point{10, 10}, Point{16, 13}, 4.0F, 3, 9, 6.0F, 5, 42);
    EXPECT_EQ(bullet.position, (PointF{10.0F, 10.0F}));
    // The offset (6, 3) has length 6.708, so at speed 6 the step is 6 * 6 / 6.708 = 5.367 in x and
    // 3 * 6 / 6.708 = 2.683 in y.
    EXPECT_NEAR(bullet.direction.x, 5.367F, 0.001F);
    EXPECT_NEAR(bullet.direction.y, 2.683F, 0.001F);
    EXPECT_EQ(bullet.owner, 3);
    EXPECT_EQ(bullet.bot_id, 9U);
    // The shooter is entered as already hit at construction. This is what keeps its own bullet
    // from reporting it later.
    EXPECT_EQ(bullet.hit_bots, (std::set<std::uint32_t>{9}));
    EXPECT_EQ(bullet.id, 42U);
    EXPECT_EQ(bullet.lifetime, 5U);
    EXPECT_TRUE(bullet.is_alive());
    EXPECT_EQ(bullet.get_type(), 1);
    EXPECT_EQ(BombBullet(Point{}, Point{1, 0}, 7.0F, 0, 0, 5.0F, 4, 0).get_type(), 2);
}

TEST(Bullet, ZeroLengthShotHasNoDirection) {
    // Start and target are the same, so the length is zero. Dividing by it would give NaN, which
    // would then spread to the position with the first tick.
    const BasicBullet mine(Point{8, 8}, Point{8, 8}, 11.0F, 0, 0, 0.0F, 30, 0);
    EXPECT_EQ(mine.direction, (PointF{0.0F, 0.0F}));
    EXPECT_EQ(mine.line_direction(), (Point{0, 0}));
}

TEST(Bullet, LineDirectionIsThePrimitiveStep) {
    struct Case {
        Point start;
        Point target;
        Point expected;
    };
    // The offset is divided by the greatest common divisor of its parts and keeps its signs: from
    // (3, 3) to (-3, 12) it is (-6, 9), divided by 3 gives (-2, 3). The offset (5, 7) has no
    // common divisor and stays as it is.
    const Case cases[] = {
        {{0, 0}, {6, 3}, {2, 1}},           {{5, 5}, {1, 5}, {-1, 0}}, {{0, 7}, {0, 0}, {0, -1}},
        {{3, 3}, {-3, 12}, {-2, 3}},        {{0, 0}, {5, 7}, {5, 7}},  {{8, 8}, {-1, -1}, {-1, -1}},
        {{0, 0}, {-100000000, 0}, {-1, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(basic(c.start, c.target, 6.0F).line_direction(), c.expected)
            << c.target.x << "," << c.target.y;
    }
}

TEST(Bullet, FirstTickMovesByOneStepAndCountsALifetimeTurn) {
    const Map map = open_map(40, 30);
    const BotPositions positions(40, 30);
    BasicBullet bullet = basic(Point{10, 10}, Point{16, 13}, 6.0F);
    EXPECT_TRUE(bullet.tick(map, positions).empty());
    // The fraction is kept from turn to turn; rounding to a cell after each step would bend the
    // line.
    EXPECT_NEAR(bullet.position.x, 15.367F, 0.001F);
    EXPECT_NEAR(bullet.position.y, 12.683F, 0.001F);
    EXPECT_EQ(bullet.lifetime, 4U);
    EXPECT_TRUE(bullet.is_alive());
}

TEST(Bullet, ReportsEachBotCrossedOnceInPathOrderAndNeverTheShooter) {
    const Map map = open_map(40, 10);
    BotPositions positions(40, 10);
    // The shooter's own body lies on the first cell of the path, as it would after a real shot.
    positions.insert(Point{2, 5}, CellOccupant{shooter_id, shooter_player});
    // Bot 7 is crossed before bot 3; both also cover cells of the second turn's path.
    positions.insert(Point{4, 5}, CellOccupant{7, enemy_player});
    positions.insert(Point{6, 5}, CellOccupant{3, enemy_player});
    positions.insert(Point{9, 5}, CellOccupant{7, enemy_player});
    positions.insert(Point{10, 5}, CellOccupant{3, enemy_player});
    positions.insert(Point{12, 5}, CellOccupant{11, shooter_player});
    // The first turn covers x 2 to 8 and the second x 8 to 14. Bots 7 and 3 are met again at x 9
    // and 10, but they are in hit_bots by then, so the second turn reports just bot 11.
    BasicBullet bullet = basic(Point{2, 5}, Point{20, 5}, 6.0F);
    EXPECT_EQ(bullet.tick(map, positions), (Ids{7, 3}));
    // A team mate is reported too: whether a hit does anything is take_hit's decision.
    EXPECT_EQ(bullet.tick(map, positions), (Ids{11}));
    EXPECT_EQ(bullet.hit_bots, (std::set<std::uint32_t>{1, 3, 7, 11}));
}

TEST(Bullet, StopsInsideTheFirstBlockingCellAtItsFarEdge) {
    struct Case {
        const char* what;
        Map map;
        Point wall;
    };
    // On the map of width 6 the cell (6, 2) lies just outside. It blocks like a wall, and the
    // bullet comes to rest in it, outside the map.
    const Case cases[] = {
        {"map edge", open_map(6, 5), {6, 2}},
        {"wall", text_map({"........", "........", ".....#..", "........"}), {5, 2}},
    };
    for (const Case& c : cases) {
        BotPositions positions(c.map.width, c.map.height);
        positions.insert(Point{3, 2}, CellOccupant{4, enemy_player});
        BasicBullet bullet = basic(Point{2, 2}, Point{8, 2}, 6.0F);
        // The bot in front of the wall is still reported in the turn in which the bullet is
        // stopped.
        EXPECT_EQ(bullet.tick(c.map, positions), (Ids{4})) << c.what;
        EXPECT_FALSE(bullet.is_alive()) << c.what;
        // A turn cut short by a wall costs lifetime like a full one.
        EXPECT_EQ(bullet.lifetime, 4U) << c.what;
        EXPECT_EQ(to_cell(bullet.position), c.wall) << c.what;
        // Cells are centred on whole numbers, so cell 5 reaches from 4.5 to 5.5. The bullet must
        // stop just short of 5.5, since at the edge itself it could round into the next cell.
        const float far_edge = static_cast<float>(c.wall.x) + 0.5F;
        EXPECT_LT(bullet.position.x, far_edge) << c.what;
        EXPECT_GT(bullet.position.x, far_edge - 0.001F) << c.what;
        EXPECT_EQ(bullet.position.y, 2.0F) << c.what;
    }
}

TEST(Bullet, StopPointOnADiagonalIsTheLastPointNotBeyondTheWall) {
    const Map map = text_map({
        "....................",
        "....................",
        "....................",
        "....................",
        "....................",
        "....................",
        "....................",
        "....................",
        "....................",
        "....................",
        "....................",
        ".............#......",
        "....................",
        "....................",
    });
    const BotPositions positions(map.width, map.height);
    BasicBullet bullet = basic(Point{10, 10}, Point{16, 13}, 6.0F);
    EXPECT_TRUE(bullet.tick(map, positions).empty());
    EXPECT_FALSE(bullet.is_alive());
    const Point line{6, 3};
    const Point wall{13, 11};
    // The product with the line is zero in the wall cell, negative before it and positive beyond
    // it. The flight leaves the wall cell near (13, 11.5); the next cell (13, 12) gives 1 * 3 = 3,
    // which is beyond.
    EXPECT_LE(dot(to_cell(bullet.position) - wall, line), 0);
    // A little farther along this turn's movement the cell already lies beyond the wall.
    const PointF farther = bullet.position + bullet.direction * 0.0002F;
    EXPECT_GT(dot(to_cell(farther) - wall, line), 0);
}

TEST(Bullet, ABulletStartingInAWallStopsAtOnce) {
    const Map map = text_map({"###", "#.#", "###"});
    const BotPositions positions(3, 3);
    // The start cell is itself a wall. It is tested like the other cells of the path, so the
    // bullet does not get out into the open cell (1, 1).
    BasicBullet bullet = basic(Point{0, 1}, Point{2, 1}, 6.0F);
    EXPECT_TRUE(bullet.tick(map, positions).empty());
    EXPECT_FALSE(bullet.is_alive());
    EXPECT_EQ(to_cell(bullet.position), (Point{0, 1}));
}

TEST(Bullet, DiesWhenItsLifetimeRunsOut) {
    struct Case {
        const char* what;
        float speed;
        std::uint32_t lifetime;
    };
    // Both bullets cover the same distance: 6 * 5 and 10 * 3 are both 30 cells, so both end at x =
    // 31.
    const Case cases[] = {{"shooter", 6.0F, 5}, {"healer", 10.0F, 3}};
    const Map map = open_map(100, 5);
    const BotPositions positions(100, 5);
    for (const Case& c : cases) {
        BasicBullet bullet = basic(Point{1, 2}, Point{50, 2}, c.speed, c.lifetime);
        // The bullet lives through all turns but the last. The tick that brings the lifetime to
        // zero still moves it the full step, and then it dies.
        for (std::uint32_t turn = 1; turn < c.lifetime; ++turn) {
            (void)bullet.tick(map, positions);
            EXPECT_TRUE(bullet.is_alive()) << c.what << " turn " << turn;
        }
        (void)bullet.tick(map, positions);
        EXPECT_FALSE(bullet.is_alive()) << c.what;
        EXPECT_EQ(bullet.lifetime, 0U) << c.what;
        EXPECT_EQ(bullet.position, (PointF{31.0F, 2.0F})) << c.what << ": flew 30 cells";
    }
}

TEST(Bullet, AMineHitsEveryEnemyThatStepsOnItOnceAndNeverItsLayer) {
    const Map map = open_map(20, 20);
    BotPositions positions(20, 20);
    // With speed 0 the step is zero, whatever the target, so each tick looks at the same cell.
    BasicBullet mine(Point{8, 8}, Point{-1, -1}, 11.0F, shooter_player, shooter_id, 0.0F, 30, 0);
    positions.insert(Point{8, 8}, CellOccupant{shooter_id, shooter_player});
    EXPECT_TRUE(mine.tick(map, positions).empty());
    positions.erase(Point{8, 8});
    EXPECT_TRUE(mine.tick(map, positions).empty());
    positions.insert(Point{8, 8}, CellOccupant{5, enemy_player});
    EXPECT_EQ(mine.tick(map, positions), (Ids{5}));
    // The enemy is still standing on the mine but is now in hit_bots. The hit did not use the mine
    // up either; it stays until its lifetime ends.
    EXPECT_TRUE(mine.tick(map, positions).empty());
    // Four ticks are done, so the turns 5 to 29 make 29 in all and leave one. The tick after the
    // loop is the thirtieth and spends it.
    for (int turn = 5; turn < 30; ++turn) {
        (void)mine.tick(map, positions);
        EXPECT_TRUE(mine.is_alive()) << turn;
    }
    (void)mine.tick(map, positions);
    EXPECT_FALSE(mine.is_alive());
    EXPECT_EQ(mine.position, (PointF{8.0F, 8.0F}));
}

TEST(Bullet, ABulletBuiltWithoutLifetimeDoesNotLiveForever) {
    const Map map = open_map(20, 5);
    const BotPositions positions(20, 5);
    // The lifetime is unsigned, so taking one from 0 would wrap to a huge count and the bullet
    // would fly on almost without end.
    BasicBullet bullet = basic(Point{1, 2}, Point{10, 2}, 1.0F, 0);
    (void)bullet.tick(map, positions);
    EXPECT_FALSE(bullet.is_alive());
    EXPECT_EQ(bullet.lifetime, 0U);
}

// A turn of flight as first written: the whole path traced into a vector, each cell of it then
// tested again for a wall before its bots are looked up.
Ids tick_along_the_traced_path(Bullet& bullet, const Map& map, const BotPositions& positions) {
    const StopTest stop = [&map](Point cell) { return map.blocks_bullets(cell); };
    // The path runs from the current cell to the cell a full step away, and the stop test ends it
    // at the first blocking cell. The target and the line direction describe the whole shot, so
    // the cells keep to its line although each turn starts at a rounded cell.
    const std::vector<Point> path =
        trace_path(to_cell(bullet.position), to_cell(bullet.position + bullet.direction),
                   bullet.target, bullet.line_direction(), stop);
    // Takes one turn off, without going below zero, and tells whether any time is left. The wall
    // branch ignores the answer, as the bullet is dead there anyway.
    const auto spend_turn = [&bullet] {
        if (bullet.lifetime > 0) {
            --bullet.lifetime;
        }
        return bullet.lifetime > 0;
    };
    Ids hits;
    for (const Point cell : path) {
        // The wall is tested before the bots, so a bot entered on a blocking cell is not hit.
        if (stop(cell)) {
            bullet.alive = false;
            bullet.position = bullet.stop_point(cell);
            spend_turn();
            return hits;
        }
        // The insertion reports true just for an id that was not there yet. This one call
        // therefore both remembers the bot and filters out the shooter and earlier hits.
        if (const auto occupant = positions.find(cell);
            occupant && bullet.hit_bots.insert(occupant->bot_id).second) {
            hits.push_back(occupant->bot_id);
        }
    }
    if (!spend_turn()) {
        bullet.alive = false;
    }
    // The position moves on even when the last turn was just spent, so a bullet dying of age ends
    // a full step farther.
    bullet.position = bullet.position + bullet.direction;
    return hits;
}

TEST(Bullet, FlightAgreesWithTheTracedPathOnRandomMaps) {
    std::mt19937 random(23);
    const auto below = [&random](std::int32_t n) {
        return std::uniform_int_distribution<std::int32_t>(0, n - 1)(random);
    };
    const float speeds[] = {0.0F, 1.0F, 2.5F, 6.0F, 10.0F};
    for (int round = 0; round < 1000; ++round) {
        // Walls and obstacles (which bullets cross) scattered over a small floor, with bots of
        // three ids here and there.
        std::vector<std::string> rows(20, std::string(30, '.'));
        // About a third of the draws are obstacles and the rest walls. Several draws may hit the
        // same cell, so there are at most 100 of them.
        for (int i = 0; i < 100; ++i) {
            rows[static_cast<std::size_t>(below(20))][static_cast<std::size_t>(below(30))] =
                below(3) == 0 ? 'o' : '#';
        }
        const Map map = text_map(rows);
        BotPositions positions(map.width, map.height);
        // The ids are 1 to 3, and 1 is the shooter's own, which both versions must leave out. Bots
        // may also land on walls, where neither version may report them.
        for (int i = 0; i < 40; ++i) {
            positions.insert(Point{below(30), below(20)},
                             CellOccupant{static_cast<std::uint32_t>(below(3) + 1), enemy_player});
        }
        const Point start{below(30), below(20)};
        // Now and then a shot at its own cell, which has no line to follow.
        const Point target = below(10) == 0 ? start : Point{below(50) - 10, below(40) - 10};
        const float speed = speeds[below(5)];
        // The lifetime may be 0, which must end the flight after one tick and not wrap.
        const auto lifetime = static_cast<std::uint32_t>(below(8));
        // Two equal bullets are needed because each tick changes position, lifetime and hit_bots.
        BasicBullet walked = basic(start, target, speed, lifetime);
        BasicBullet traced = basic(start, target, speed, lifetime);
        for (int turn = 0; turn < 10 && traced.is_alive(); ++turn) {
            const std::string where =
                "round " + std::to_string(round) + " turn " + std::to_string(turn);
            ASSERT_EQ(walked.tick(map, positions),
                      tick_along_the_traced_path(traced, map, positions))
                << where;
            // Positions are compared exactly, with no tolerance, so tick has to do the same float
            // arithmetic as the reference, also when stopped by a wall.
            ASSERT_EQ(walked.position, traced.position) << where;
            ASSERT_EQ(walked.is_alive(), traced.is_alive()) << where;
            ASSERT_EQ(walked.lifetime, traced.lifetime) << where;
            ASSERT_EQ(walked.hit_bots, traced.hit_bots) << where;
        }
    }
}

// A bomb flies 5 cells a turn for 4 turns, so it gets 20 cells far at most.
BombBullet bomb(Point start, Point target, float damage = 7.0F) {
    return BombBullet(start, target, damage, shooter_player, shooter_id, 5.0F, 4, 0);
}

TEST(BombBullet, ExplodesOnReachingItsTargetWithFixedDamage) {
    const Map map = open_map(20, 20);
    BotPositions positions(20, 20);
    positions.insert(Point{9, 5}, CellOccupant{9, enemy_player});
    positions.insert(Point{9, 6}, CellOccupant{9, enemy_player});
    positions.insert(Point{7, 4}, CellOccupant{2, enemy_player});
    positions.insert(Point{10, 5}, CellOccupant{4, enemy_player}); // outside the blast
    // The target is 3 cells away, less than one step of 5, so the first tick reaches it. The bomb
    // must stop at (8, 5) and not fly on to (10, 5).
    BombBullet shell = bomb(Point{5, 5}, Point{8, 5}, 3.0F);
    // Bot 9 covers two cells of the blast but is listed once. The blast reaches one cell around
    // the target, diagonals included, so (7, 4) is hit and (10, 5) is not.
    EXPECT_EQ(shell.tick(map, positions), (Ids{2, 9}));
    EXPECT_FALSE(shell.is_alive());
    EXPECT_EQ(shell.position, (PointF{8.0F, 5.0F}));
    // The damage of 3 given at construction is replaced when the bomb explodes, so it does not
    // matter for the hit.
    EXPECT_EQ(shell.damage, explosion_damage);
}

TEST(BombBullet, FliesOverWallsAndBotsAndExplodesWhenItsTimeIsUp) {
    const Map map = text_map({
        "................................",
        "..........#.....................",
        "................................",
    });
    BotPositions positions(map.width, map.height);
    positions.insert(Point{5, 1}, CellOccupant{6, enemy_player});  // under the first step
    positions.insert(Point{21, 2}, CellOccupant{8, enemy_player}); // next to the end point
    BombBullet shell = bomb(Point{0, 1}, Point{30, 1});
    // Three turns take the bomb to x = 15, over the bot at x = 5 and the wall at x = 10, with
    // nothing reported.
    for (int turn = 1; turn <= 3; ++turn) {
        EXPECT_TRUE(shell.tick(map, positions).empty()) << turn;
        EXPECT_TRUE(shell.is_alive()) << turn;
    }
    // The fourth turn ends at x = 20, ten cells short of the target, and spends the lifetime. The
    // bomb explodes where it is and reaches the bot at (21, 2), one cell away diagonally.
    EXPECT_EQ(shell.tick(map, positions), (Ids{8}));
    EXPECT_FALSE(shell.is_alive());
    EXPECT_EQ(to_cell(shell.position), (Point{20, 1}));
}

TEST(BombBullet, TheBlastListsTheBomberToo) {
    const Map map = open_map(10, 10);
    BotPositions positions(10, 10);
    positions.insert(Point{4, 4}, CellOccupant{shooter_id, shooter_player});
    // The target is one cell away diagonally, so the bomber stands within its own blast. Unlike a
    // basic bullet, the bomb does not leave its shooter out.
    BombBullet shell = bomb(Point{4, 4}, Point{5, 5});
    EXPECT_EQ(shell.tick(map, positions), (Ids{shooter_id}));
}

TEST(BombBullet, AShotAtItsOwnCellExplodesThereOnTheFirstTick) {
    const Map map = open_map(10, 10);
    BotPositions positions(10, 10);
    positions.insert(Point{3, 3}, CellOccupant{2, enemy_player});
    // With no direction the bomb cannot move closer, so the target must count as reached at once;
    // otherwise it would hang there until its lifetime ran out.
    BombBullet shell = bomb(Point{3, 3}, Point{3, 3});
    EXPECT_EQ(shell.tick(map, positions), (Ids{2}));
    EXPECT_FALSE(shell.is_alive());
}

} // namespace
} // namespace arena
