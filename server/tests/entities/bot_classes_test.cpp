/*
 * Checks the bot classes through their factories and `shoot`, against a table of expected
 * constants kept here. Tests that call `spawned` put a 3 x 3 body on an open map and register its
 * cells in a `BotPositions`, which later lookups and spawns read. Some tests then follow the
 * bullet and the cooldown a shot leaves behind; others follow refused spawns, where the factory
 * returns a list of blocking bot ids instead of a bot.
 */
#include "entities/bot_classes.hpp"
#include "support/text_map.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace arena {
namespace {

using testing::open_map;
using testing::text_map;
using Ids = std::vector<std::uint32_t>;

// One row per class. `cooldown` is the value a successful shot sets, not the starting one: a new
// bot has 0 and may shoot at once.
struct Expected {
    std::uint32_t class_id;
    const char* name;
    std::int32_t health;
    std::uint16_t vision_range;
    std::uint16_t cooldown;
    int bullet_type;
    float damage;
    float speed;
    std::uint32_t lifetime;
};

// The class constants as the rules of the game state them, written out independently of the
// table the classes read.
const Expected expected_classes[] = {
    {1, "ShooterBot", 15, 26, 5, 1, 4.0F, 6.0F, 5},
    {2, "HealerBot", 20, 36, 3, 1, -2.0F, 10.0F, 3},
    {3, "BomberBot", 12, 24, 7, 2, 7.0F, 5.0F, 4},
    {4, "MinerBot", 26, 14, 6, 1, 11.0F, 0.0F, 30},
};

// Unwraps both layers of the factory's answer: no result for an unknown class, or a list of
// blockers in place of a bot. A failure is recorded without ending the test, since gtest's fatal
// macros need a void function, so callers check for null before using the bot. The default id 3
// and player 2 are the values the tests expect back.
std::unique_ptr<Bot> spawned(std::uint32_t class_id, Point at, const Map& map,
                             BotPositions& positions, std::uint32_t id = 3,
                             std::uint16_t player = 2) {
    auto result = create_bot_of_class(class_id, "team_7", id, player, at, map, positions);
    if (!result || !std::holds_alternative<std::unique_ptr<Bot>>(*result)) {
        ADD_FAILURE() << "class " << class_id << " did not spawn";
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<Bot>>(*result));
}

TEST(BotClasses, CreateBuildsAPlacedBotWithTheClassConstants) {
    for (const Expected& c : expected_classes) {
        const Map map = open_map(20, 20);
        // Fresh positions for each class, so no earlier bot's body can hold the cells around (8,
        // 8).
        BotPositions positions(20, 20);
        const auto bot = spawned(c.class_id, Point{8, 8}, map, positions);
        ASSERT_NE(bot, nullptr);
        EXPECT_EQ(bot->get_class_id(), static_cast<int>(c.class_id));
        EXPECT_EQ(bot->get_class_name(), c.name);
        EXPECT_EQ(bot->name, "team_7");
        EXPECT_EQ(bot->bot_id, 3U);
        EXPECT_EQ(bot->player, 2);
        EXPECT_EQ(bot->health, c.health) << c.name;
        EXPECT_EQ(bot->max_health, c.health) << c.name;
        EXPECT_EQ(bot->width, 3) << c.name;
        EXPECT_EQ(bot->length, 3) << c.name;
        EXPECT_EQ(bot->vision_range, c.vision_range) << c.name;
        EXPECT_EQ(bot->shoot_cooldown, 0) << c.name;
        EXPECT_TRUE(bot->placed) << c.name;
        EXPECT_EQ(bot->position, (Point{8, 8})) << c.name;
        // A body centred on (8, 8) covers 7..9 both ways, so (7, 9) is one of its corners: the
        // whole body is registered, not just the centre.
        EXPECT_EQ(positions.find(Point{7, 9}), (CellOccupant{3, 2})) << c.name;
    }
}

TEST(BotClasses, UnknownClassNumbersHaveNoFactory) {
    const Map map = open_map(20, 20);
    BotPositions positions(20, 20);
    // 0 and 5 lie just outside the valid 1..4, and 4294967295 is the largest value the parameter
    // can hold.
    for (const std::uint32_t class_id : {0U, 5U, 7U, 4294967295U}) {
        EXPECT_FALSE(create_bot_of_class(class_id, "a_1", 0, 0, Point{5, 5}, map, positions))
            << class_id;
    }
    EXPECT_EQ(positions.find(Point{5, 5}), std::nullopt);
}

TEST(BotClasses, ShootMakesTheClassBulletAndStartsTheCooldown) {
    for (const Expected& c : expected_classes) {
        const Map map = open_map(20, 20);
        BotPositions positions(20, 20);
        const auto bot = spawned(c.class_id, Point{8, 8}, map, positions);
        ASSERT_NE(bot, nullptr);
        auto shot = bot->shoot(Point{15, 8}, 77);
        ASSERT_TRUE(shot.has_value()) << c.name;
        const Bullet& bullet = **shot;
        EXPECT_EQ(bullet.get_type(), c.bullet_type) << c.name;
        EXPECT_EQ(bullet.damage, c.damage) << c.name;
        EXPECT_EQ(bullet.speed, c.speed) << c.name;
        EXPECT_EQ(bullet.lifetime, c.lifetime) << c.name;
        EXPECT_EQ(bullet.start, (Point{8, 8})) << c.name;
        EXPECT_EQ(bullet.target, (Point{15, 8})) << c.name;
        EXPECT_EQ(bullet.owner, 2) << c.name;
        EXPECT_EQ(bullet.bot_id, 3U) << c.name;
        EXPECT_EQ(bullet.id, 77U) << c.name;
        // The target lies straight along +x, so the direction is the speed on x and 0 on y. The
        // miner's speed of 0 makes it (0, 0) even with a distant target.
        EXPECT_EQ(bullet.direction, (PointF{c.speed, 0.0F})) << c.name;
        EXPECT_EQ(bot->shoot_cooldown, c.cooldown) << c.name;
    }
}

TEST(BotClasses, ABotMayShootAgainCooldownTurnsLater) {
    for (const Expected& c : expected_classes) {
        const Map map = open_map(20, 20);
        BotPositions positions(20, 20);
        const auto bot = spawned(c.class_id, Point{8, 8}, map, positions);
        ASSERT_NE(bot, nullptr);
        // Turn 0 shoots; every turn ends with the cooldown tick.
        ASSERT_TRUE(bot->shoot(Point{1, 1}, 0).has_value());
        bot->tick_cooldown();
        // With a cooldown of 3, turns 1 and 2 are refused; the tick ending turn 2 is the third
        // since the shot, so turn 3 may shoot again.
        for (std::uint32_t turn = 1; turn < c.cooldown; ++turn) {
            EXPECT_EQ(bot->shoot(Point{1, 1}, turn), std::unexpected(ShootError::Cooldown))
                << c.name << " turn " << turn;
            bot->tick_cooldown();
        }
        EXPECT_TRUE(bot->shoot(Point{1, 1}, c.cooldown).has_value()) << c.name;
    }
}

TEST(BotClasses, OnlyTheMinerMayAimAtItsOwnCell) {
    for (const Expected& c : expected_classes) {
        const Map map = open_map(20, 20);
        BotPositions positions(20, 20);
        const auto bot = spawned(c.class_id, Point{8, 8}, map, positions);
        ASSERT_NE(bot, nullptr);
        auto shot = bot->shoot(Point{8, 8}, 0);
        if (c.class_id == 4) {
            ASSERT_TRUE(shot.has_value());
            // A miner's shot at its own cell carries (-1, -1) as its target instead of the cell
            // aimed at, while `start` keeps the real position.
            EXPECT_EQ((*shot)->target, (Point{-1, -1}));
            EXPECT_EQ((*shot)->start, (Point{8, 8}));
            EXPECT_EQ((*shot)->direction, (PointF{0.0F, 0.0F}));
            EXPECT_EQ(bot->shoot_cooldown, 6);
        } else {
            EXPECT_EQ(shot, std::unexpected(ShootError::OwnPosition)) << c.name;
            // A refused shot must not start the cooldown.
            EXPECT_EQ(bot->shoot_cooldown, 0) << c.name;
            // The own-cell test comes before the cooldown test.
            bot->shoot_cooldown = 2;
            EXPECT_EQ(bot->shoot(Point{8, 8}, 1), std::unexpected(ShootError::OwnPosition))
                << c.name;
            EXPECT_EQ(bot->shoot_cooldown, 2) << c.name;
        }
    }
}

TEST(BotClasses, ACoolingMinerAimingAtItselfIsRefusedForTheCooldown) {
    const Map map = open_map(20, 20);
    BotPositions positions(20, 20);
    const auto miner = spawned(4, Point{8, 8}, map, positions);
    ASSERT_NE(miner, nullptr);
    // One remaining turn is enough to refuse: being allowed to aim at its own cell does not exempt
    // the miner from the cooldown.
    miner->shoot_cooldown = 1;
    EXPECT_EQ(miner->shoot(Point{8, 8}, 0), std::unexpected(ShootError::Cooldown));
    EXPECT_EQ(miner->shoot_cooldown, 1);
}

TEST(BotClasses, ABlockedSpawnListsTheBlockerOncePerCoveredCell) {
    struct Case {
        const char* what;
        Point other_at;
        Ids blockers;
    };
    // The spawn at (5, 5) covers x 4..6; a bot at (7, 5) covers x 6..8, one at (8, 5) nothing.
    const Case cases[] = {
        {"one column of three cells", {7, 5}, {9, 9, 9}},
        {"a single corner cell", {7, 7}, {9}},
    };
    for (const Case& c : cases) {
        const Map map = open_map(20, 20);
        BotPositions positions(20, 20);
        const auto other = spawned(1, c.other_at, map, positions, 9, 0);
        auto result = BomberBot::create("b_1", 1, 1, Point{5, 5}, map, positions);
        ASSERT_TRUE(std::holds_alternative<Ids>(result)) << c.what;
        EXPECT_EQ(std::get<Ids>(result), c.blockers) << c.what;
        // The other body starts at x = 6, so (5, 5) would be occupied only if the refused spawn
        // had registered its own cells.
        EXPECT_EQ(positions.find(Point{5, 5}), std::nullopt) << c.what;
    }
}

TEST(BotClasses, BlockersAreListedInBodyOrder) {
    const Map map = open_map(20, 20);
    BotPositions positions(20, 20);
    const auto low = spawned(1, Point{7, 7}, map, positions, 2, 0);  // covers (6, 6)
    const auto high = spawned(1, Point{3, 3}, map, positions, 8, 0); // covers (4, 4)
    auto result = MinerBot::create("m_1", 1, 1, Point{5, 5}, map, positions);
    ASSERT_TRUE(std::holds_alternative<Ids>(result));
    // Body order runs from (4, 4) to (6, 6), so 8 comes first, although bot 2 has the lower id and
    // was spawned earlier.
    EXPECT_EQ(std::get<Ids>(result), (Ids{8, 2}));
}

TEST(BotClasses, ASpawnIntoTerrainListsNoBlockers) {
    struct Case {
        const char* what;
        Map map;
        Point spawn;
    };
    // The first spawn covers x 1..3, y 0..2 and meets the wall at its corner (3, 2); the second
    // would reach x = -1.
    const Case cases[] = {
        {"wall", text_map({".....", ".....", "...#.", "....."}), {2, 1}},
        {"map edge", open_map(5, 5), {0, 2}},
    };
    for (const Case& c : cases) {
        BotPositions positions(c.map.width, c.map.height);
        auto result = HealerBot::create("h_1", 1, 0, c.spawn, c.map, positions);
        // Terrain refuses the spawn through the same alternative as blockers do, so an empty list
        // still means that no bot was made.
        ASSERT_TRUE(std::holds_alternative<Ids>(result)) << c.what;
        EXPECT_TRUE(std::get<Ids>(result).empty()) << c.what;
    }
}

TEST(BotClasses, EachFactoryMakesItsOwnClass) {
    const Map map = open_map(30, 10);
    BotPositions positions(30, 10);
    // Centres 4 apart leave a free column between the 3-wide bodies, so all four fit on one grid.
    // The array follows class number order, which lets the loop expect `i + 1`.
    const CreateResult results[] = {
        ShooterBot::create("a_1", 0, 0, Point{2, 2}, map, positions),
        HealerBot::create("a_2", 1, 0, Point{6, 2}, map, positions),
        BomberBot::create("a_3", 2, 0, Point{10, 2}, map, positions),
        MinerBot::create("a_4", 3, 0, Point{14, 2}, map, positions),
    };
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Bot>>(results[i]));
        EXPECT_EQ(std::get<std::unique_ptr<Bot>>(results[i])->get_class_id(), i + 1);
    }
}

} // namespace
} // namespace arena
