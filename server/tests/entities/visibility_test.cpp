#include "entities/bot.hpp"
#include "entities/bot_classes.hpp"
#include "entities/bot_positions.hpp"
#include "entities/bullet.hpp"
#include "support/text_map.hpp"
#include "world/map.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace arena {
namespace {

using testing::text_map;

// A map and the bots standing on it; bot ids count from 1, each bot its own player.
struct Field {
    explicit Field(Map drawn) : map(std::move(drawn)), positions(map.width, map.height) {}

    const Bot& place(Point centre) {
        const auto id = static_cast<std::uint32_t>(bots.size() + 1);
        auto bot = std::make_unique<ShooterBot>("bot_" + std::to_string(id), id,
                                                static_cast<std::uint16_t>(id));
        EXPECT_TRUE(bot->set_position(centre, map, positions).has_value()) << centre.x;
        return *bots.emplace_back(std::move(bot));
    }

    Map map;
    BotPositions positions;
    std::vector<std::unique_ptr<Bot>> bots;
};

TEST(CellsInSight, DiscInRectangleOrder) {
    ShooterBot bot{"a_1", 0, 0};
    bot.position = {5, 5};
    bot.vision_range = 1;
    EXPECT_EQ(bot.cells_in_sight(), (std::vector<Point>{{4, 5}, {5, 4}, {5, 5}, {5, 6}, {6, 5}}));
    bot.vision_range = 0;
    EXPECT_EQ(bot.cells_in_sight(), (std::vector<Point>{{5, 5}}));
    bot.vision_range = 2;
    EXPECT_EQ(bot.cells_in_sight().size(), 13U);
    bot.vision_range = 36;
    EXPECT_EQ(bot.cells_in_sight().size(), 4053U);
}

// A viewer of player a at (2, 2) and a bot of player b at (12, 2), with a column of `between`
// at x = 7.
std::set<std::uint32_t> seen_across(char between) {
    const std::string column(1, between);
    Field field(text_map({
        "S......" + column + "......S..",
        "......." + column + ".........",
        "......." + column + ".........",
        "......." + column + ".........",
        "......." + column + ".........",
    }));
    const Bot& viewer = field.place({2, 2});
    field.place({12, 2});
    return viewer.get_visible_bots(field.map, field.positions);
}

TEST(VisibleBots, WallsHideObstaclesAndCoverAtRangeDoNot) {
    EXPECT_TRUE(seen_across('#').empty());
    EXPECT_EQ(seen_across('o').size(), 1U);
    EXPECT_EQ(seen_across('.').size(), 1U);
    // Cover only matters for the cell that lies on it.
    EXPECT_EQ(seen_across('c').size(), 1U);
}

TEST(VisibleBots, CoverHidesBodyCellsFartherThanSeven) {
    struct Case {
        const char* middle_row; // row y = 1 of a 3-row map; rows 0 and 2 copy its cover
        Point target;
        bool seen;
    };
    const Case cases[] = {
        // The nearest body cell, (8, 1), is 8.0 away and on cover.
        {"........cccc....", {9, 1}, false},
        // Its cell (7, 1) is exactly 7.0 away.
        {".......ccccc....", {8, 1}, true},
        // One body cell, column x = 10, on open ground.
        {"........cc......", {9, 1}, true},
        {"................", {9, 1}, true},
    };
    for (const Case& c : cases) {
        std::string row = c.middle_row;
        std::string top = row;
        top[14] = 'S';
        top[15] = 'S';
        Field field(text_map({top, row, row}));
        // The viewer stands where no body could: only its centre matters for sight.
        ShooterBot viewer{"a_1", 0, 0};
        viewer.position = {0, 1};
        const std::uint32_t target = field.place(c.target).bot_id;
        const auto seen = viewer.get_visible_bots(field.map, field.positions);
        EXPECT_EQ(seen == std::set<std::uint32_t>{target}, c.seen) << c.middle_row;
    }
}

TEST(VisibleBots, SightRadiusIsInclusiveAndOwnBodyIsNeverReported) {
    Field field(text_map(std::vector<std::string>(7, std::string(34, '.'))));
    const Bot& viewer = field.place({1, 1});
    // Nearest cell (27, 1): exactly 26 away, the shooter's sight radius.
    const std::uint32_t at_range = field.place({28, 1}).bot_id;
    // Nearest cell (28, 5): farther than 26.
    field.place({29, 5});
    const std::uint32_t near = field.place({5, 5}).bot_id;
    EXPECT_EQ(viewer.get_visible_bots(field.map, field.positions),
              (std::set<std::uint32_t>{at_range, near}));
}

std::unique_ptr<Bullet> bullet_at(PointF position, std::uint32_t id) {
    auto bullet = std::make_unique<BasicBullet>(Point{0, 0}, Point{1, 0}, 4.0F, 1, 1, 6.0F, 5, id);
    bullet->position = position;
    return bullet;
}

TEST(VisibleBullets, RoundedCellInRangeInSetOrderCoverDoesNotHide) {
    Field field(text_map({
        "S..............................",
        "...............................",
        "...............cccc............",
        "...............................",
    }));
    const Bot& viewer = field.place({1, 1});
    BulletSet bullets;
    const auto add = [&bullets](PointF position, std::uint32_t id) {
        return bullets.emplace(id, bullet_at(position, id)).first->second.get();
    };
    const Bullet* on_cover = add({16.0F, 2.0F}, 12);
    const Bullet* at_range = add({26.5F, 1.0F}, 2); // cell (27, 1): exactly 26 away
    add({27.5F, 1.0F}, 20);                         // cell (28, 1): 27 away
    add({27.0F, 3.4F}, 4);                          // cell (27, 3): 26.08 away
    const Bullet* rounded = add({4.5F, 2.5F}, 9);   // cell (5, 3)
    add({3.0F, 1.0F}, 30)->alive = false;

    EXPECT_EQ(viewer.get_visible_bullets(field.map, bullets),
              (std::vector<const Bullet*>{at_range, rounded, on_cover}));
}

TEST(VisibleBullets, WallCellIsSeenButNotWhatLiesBehindIt) {
    Field field(text_map({
        "S......#....",
        ".......#....",
        ".......#....",
        ".......#....",
        ".......#....",
    }));
    const Bot& viewer = field.place({1, 2});
    BulletSet bullets;
    bullets.emplace(0, bullet_at({6.5F, 2.4F}, 0)); // cell (7, 2), the wall itself
    bullets.emplace(1, bullet_at({7.5F, 2.0F}, 1)); // cell (8, 2)
    EXPECT_EQ(viewer.get_visible_bullets(field.map, bullets),
              (std::vector<const Bullet*>{bullets.at(0).get()}));
}

} // namespace
} // namespace arena
