/*
 * Exercises remove_dead_bots on a real game. The fixture has Game::create build the game, then
 * empties the spawn queue and the log which that filled, so what a test finds there comes from its
 * own steps. Tests put bots straight onto the map, set health and turn, call the removal and
 * compare the log, game->bots, game->positions and game->spawn_queue.
 */
#include "entities/bot_classes.hpp"
#include "game/deaths.hpp"
#include "support/text_map.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace arena {
namespace {

using testing::open_map;

// A game of eight bots (owners "red" and "blue") of which the test places some by hand.
class RemoveDeadBots : public ::testing::Test {
protected:
    // Game::create shuffles the specs before it hands out ids, so an id need not match the index i
    // used here; the tests ask owner_of for the owner. A failed assertion in SetUp keeps the test
    // body from running without a game.
    void SetUp() override {
        std::vector<PlayerSpec> player_specs;
        for (std::uint32_t i = 0; i < 8; ++i) {
            const std::string owner = i % 2 == 0 ? "red" : "blue";
            player_specs.push_back(PlayerSpec{owner + "_" + std::to_string(i), owner, i});
        }
        Map map = open_map(40, 10);
        for (std::int32_t x = 0; x < 8; ++x) {
            map.spawn_points.push_back(Point{x, 0});
        }
        auto made = Game::create(player_specs, map, 100, 1, log);
        ASSERT_TRUE(made.has_value());
        game.emplace(std::move(*made));
        game->spawn_queue.clear();
        log.str("");
    }

    // Creating the bot also enters its body in game->positions, so the map and game->bots agree
    // once it is stored. If creation fails, std::get throws and the test ends there.
    Bot& place(std::uint32_t id, Point at) {
        auto made = ShooterBot::create("bot_" + std::to_string(id), id, game->owner_of.at(id), at,
                                       game->map, game->positions);
        auto& bot = std::get<std::unique_ptr<Bot>>(made);
        Bot& placed = *bot;
        game->bots[id] = std::move(bot);
        return placed;
    }

    // Declared before game because the game keeps a pointer to this stream and members are
    // destroyed in reverse order.
    std::ostringstream log;
    std::optional<Game> game;
};

TEST_F(RemoveDeadBots, ADeadBotLeavesTheMapIsLoggedAndComesBackEightTurnsLater) {
    Bot& victim = place(3, Point{5, 5});
    place(4, Point{10, 5});
    victim.health = -2;
    game->turn = 12;
    remove_dead_bots(*game);
    EXPECT_EQ(log.str(), "Bot bot_3 died\n");
    EXPECT_FALSE(game->bots.contains(3));
    EXPECT_TRUE(game->bots.contains(4));
    // The rectangle is the whole body, three by three cells around (5, 5); freeing just the centre
    // would leave eight cells taken.
    for (const Point cell : rect_points(Point{4, 4}, Point{6, 6})) {
        EXPECT_EQ(game->positions.find(cell), std::nullopt);
    }
    EXPECT_EQ(game->positions.find(Point{10, 5}), (CellOccupant{4, game->owner_of.at(4)}));
    ASSERT_EQ(game->spawn_queue.size(), 1U);
    const SpawnEntry& entry = game->spawn_queue.front();
    EXPECT_EQ(entry.bot_id, 3U);
    EXPECT_EQ(entry.owner_index, game->owner_of.at(3));
    EXPECT_EQ(entry.runner_name, "bot_3");
    EXPECT_EQ(entry.owner_name, game->players.at(game->owner_of.at(3)).name);
    EXPECT_EQ(entry.spawn_turn, 20U);
}

TEST_F(RemoveDeadBots, SeveralDeathsAreHandledInAscendingId) {
    // Bot 7 is placed before bot 3, so the expected order can come from the ids alone.
    place(7, Point{20, 5}).health = 0; // exactly zero is dead
    place(3, Point{5, 5}).health = -1;
    place(5, Point{10, 5});
    game->turn = 2;
    remove_dead_bots(*game);
    EXPECT_EQ(log.str(), "Bot bot_3 died\nBot bot_7 died\n");
    EXPECT_EQ(game->bots.size(), 1U);
    ASSERT_EQ(game->spawn_queue.size(), 2U);
    EXPECT_EQ(game->spawn_queue[0].bot_id, 3U);
    EXPECT_EQ(game->spawn_queue[1].bot_id, 7U);
}

TEST_F(RemoveDeadBots, TheRespawnTurnDoesNotWrap) {
    struct Case {
        std::uint32_t turn;
        std::uint64_t spawn_turn;
    };
    // A respawn is due eight turns after the death. 65528 + 8 = 65536 needs more than 16 bits and
    // 4294967295 + 8 = 4294967303 more than 32, so the sum has to be formed in 64 bits.
    const Case cases[] = {{65527, 65535}, {65528, 65536}, {4294967295U, 4294967303ULL}};
    for (const Case& c : cases) {
        game->spawn_queue.clear();
        // Id 1 and its cells can be reused in each round because the previous removal released
        // both.
        place(1, Point{5, 5}).health = 0;
        game->turn = c.turn;
        remove_dead_bots(*game);
        ASSERT_EQ(game->spawn_queue.size(), 1U);
        EXPECT_EQ(game->spawn_queue.front().spawn_turn, c.spawn_turn) << c.turn;
    }
}

TEST_F(RemoveDeadBots, WithNobodyDeadNothingChanges) {
    place(2, Point{5, 5});
    // An entry that was already waiting must survive a call that finds nobody dead.
    game->spawn_queue.push_back(SpawnEntry{6, 0, "red_6", "red", 9});
    remove_dead_bots(*game);
    EXPECT_EQ(log.str(), "");
    EXPECT_EQ(game->bots.size(), 1U);
    EXPECT_EQ(game->positions.find(Point{5, 5}), (CellOccupant{2, game->owner_of.at(2)}));
    ASSERT_EQ(game->spawn_queue.size(), 1U);
    EXPECT_EQ(game->spawn_queue.front().bot_id, 6U);
}

TEST_F(RemoveDeadBots, TheFreedCellsCanBeTakenAtOnce) {
    place(1, Point{5, 5}).health = 0;
    remove_dead_bots(*game);
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<Bot>>(
        MinerBot::create("m_2", 2, 0, Point{5, 5}, game->map, game->positions)));
}

} // namespace
} // namespace arena
