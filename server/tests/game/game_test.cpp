/*
 * Pins down the building blocks of a new game and then Game::create, which joins them. A seed
 * feeds the random generator, the generator shuffles the player specs, and the shuffled order
 * decides bot ids, owner indexes, spawn points and the order of the first spawn queue. Expected
 * values are exact, since one different draw, shuffle step or heap tie would change the course of
 * a match played from the same seed. The queue tests use the free functions on a plain vector and
 * need no game.
 */
#include "game/game.hpp"
#include "support/text_map.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace arena {
namespace {

using testing::text_map;

// Every spec gets the number 1, so two equal letters give two specs with the same runner name.
std::vector<PlayerSpec> player_specs_of(const std::vector<std::string>& letters) {
    std::vector<PlayerSpec> player_specs;
    player_specs.reserve(letters.size());
    for (const std::string& letter : letters) {
        player_specs.push_back(PlayerSpec{letter + "_1", letter, 1});
    }
    return player_specs;
}

std::vector<std::string> owners_of(const std::vector<PlayerSpec>& player_specs) {
    std::vector<std::string> owners;
    owners.reserve(player_specs.size());
    for (const PlayerSpec& player_spec : player_specs) {
        owners.push_back(player_spec.owner_name);
    }
    return owners;
}

// The seed is taken as an unsigned 32-bit value modulo 2147483647, and a result of 0 is replaced
// by 1. The first draw is that state times 16807 under the same modulus. For -3 the state is
// 2147483646, one below the modulus, so the draw is 2147483647 - 16807 = 2147466840.
TEST(MinStdRand, SeedsAreReducedIntoTheGeneratorsRange) {
    struct Case {
        std::int32_t seed;
        std::uint32_t first_draw;
    };
    const Case cases[] = {
        {1, 16807},           {0, 16807},  // 0 is not a valid state and becomes 1
        {2147483647, 16807},               // the modulus itself reduces to 0
        {-1, 16807},                       // 4294967295 mod 2147483647 = 1
        {-2147483648, 16807},              // 2147483648 mod 2147483647 = 1
        {2, 33614},           {-2, 16807}, // 4294967294 is twice the modulus
        {-3, 2147466840},                  // 4294967293 mod 2147483647 = 2147483646
    };
    for (const Case& c : cases) {
        MinStdRand rng(c.seed);
        EXPECT_EQ(rng.next(), c.first_draw) << c.seed;
    }
}

// A draw is also the next state: 16807 * 16807 = 282475249, and one more multiplication modulo
// 2147483647 gives 1622650073.
TEST(MinStdRand, DrawsFollowTheMinimalStandardSequence) {
    MinStdRand rng(1);
    EXPECT_EQ(rng.next(), 16807U);
    EXPECT_EQ(rng.next(), 282475249U);
    EXPECT_EQ(rng.next(), 1622650073U);
}

TEST(MinStdRand, UniformDrawsScaleDownAndRejectTheTail) {
    // With seed 1 the first draws are small against the range, so they all map to the bottom.
    MinStdRand rng(1);
    // The draw less one is divided by 1073741822, which is 2147483645 / 2 rounded down. Here 16806
    // / 1073741822 = 0.
    EXPECT_EQ(rng.uniform(0, 1), 0U);
    EXPECT_EQ(rng.uniform(0, 1), 0U); // 282475248 / 1073741822
    EXPECT_EQ(rng.uniform(0, 1), 1U); // 1622650072 / 1073741822
    EXPECT_EQ(rng.uniform(5, 5), 5U);
}

TEST(ShuffleSpecs, SeededShufflesGiveTheKnownOrders) {
    struct Case {
        std::int32_t seed;
        std::vector<std::string> input;
        std::vector<std::string> expected;
    };
    const std::vector<std::string> four{"A", "B", "C", "D"};
    const std::vector<std::string> five{"A", "B", "C", "D", "E"};
    // Seeds 0, 2147483647 and -1 all reduce to state 1 and must repeat the orders of seed 1. With
    // two entries a single draw from 0 to 1 picks the partner of the second entry: seed 1 draws 0
    // and swaps them, seed 123456 draws 1 and leaves them in place.
    const Case cases[] = {
        {1, four, {"C", "D", "B", "A"}},
        {1, five, {"D", "A", "E", "C", "B"}},
        {0, four, {"C", "D", "B", "A"}},
        {2147483647, four, {"C", "D", "B", "A"}},
        {-1, four, {"C", "D", "B", "A"}},
        {0, five, {"D", "A", "E", "C", "B"}},
        {1, {"A", "B"}, {"B", "A"}},
        {123456, {"A", "B"}, {"A", "B"}},
        {1, {"A"}, {"A"}},
        {1, {}, {}},
    };
    for (const Case& c : cases) {
        std::vector<PlayerSpec> player_specs = player_specs_of(c.input);
        MinStdRand rng(c.seed);
        shuffle_player_specs(player_specs, rng);
        EXPECT_EQ(owners_of(player_specs), c.expected)
            << "seed " << c.seed << ", " << c.input.size();
    }
}

// Counts draws without looking inside the generator. Two generators start from the same seed, one
// is used by the shuffle and the other is advanced by the expected count; their next values agree
// if both have moved equally far. For 8 entries that is 1 draw for the second entry and 3 for the
// remaining pairs, 4 in all.
TEST(ShuffleSpecs, DrawsOncePerPairAndNotAtAllForOneEntry) {
    struct Case {
        std::size_t entries;
        int draws;
    };
    // Odd sizes draw once per pair after the first entry; even sizes draw once more first.
    const Case cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {8, 4}};
    for (const Case& c : cases) {
        std::vector<PlayerSpec> player_specs(c.entries);
        MinStdRand shuffled(99);
        shuffle_player_specs(player_specs, shuffled);
        MinStdRand reference(99);
        // Every draw made here is below the rejection limit, so one draw is one next().
        for (int i = 0; i < c.draws; ++i) {
            (void)reference.next();
        }
        EXPECT_EQ(shuffled.next(), reference.next()) << c.entries << " entries";
    }
}

// The limit comes from the size of one draw: 46340 squared is 2147395600 and stays below the
// modulus 2147483647, while 46341 squared is 2147488281 and exceeds it. Both sides of the limit
// are run because they take different paths through the shuffle.
TEST(ShuffleSpecs, ListsTooLongForPairedDrawsAreStillPermuted) {
    // 46340 entries are the most the paired draws can serve; 46341 take one draw per entry.
    for (const std::uint32_t n : {46340U, 46341U}) {
        std::vector<PlayerSpec> player_specs(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            player_specs[i].number = i;
        }
        MinStdRand rng(7);
        shuffle_player_specs(player_specs, rng);
        std::vector<bool> seen(n, false);
        std::uint32_t moved = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            // This has to be an assertion that stops the test, because the number is used as an
            // index into seen right after it. With n numbers in range and none seen twice, the
            // list is a permutation.
            ASSERT_LT(player_specs[i].number, n);
            EXPECT_FALSE(seen[player_specs[i].number])
                << "entry " << player_specs[i].number << " twice";
            seen[player_specs[i].number] = true;
            moved += player_specs[i].number != i ? 1 : 0;
        }
        // A list left untouched would pass the checks above, so more than half of the entries must
        // also have changed place.
        EXPECT_GT(moved, n / 2) << n;
    }
}

TEST(SpawnQueue, EqualTurnsLeaveInTheHeapsOwnOrder) {
    struct Case {
        std::uint32_t entries;
        std::vector<std::uint32_t> removal_order;
    };
    // Among equal turns the right child moves up when the top is removed. From [0, 1, 2, 3] entry
    // 0 leaves, 2 takes the top and 3 fills the gap, giving [2, 1, 3]; then 2, 1 and 3 leave.
    // Respawn order depends on this, so another heap routine with a different choice on ties would
    // not be a drop-in replacement.
    const Case cases[] = {
        {4, {0, 2, 1, 3}},
        {5, {0, 2, 4, 1, 3}},
        {1, {0}},
        {2, {0, 1}},
    };
    for (const Case& c : cases) {
        std::vector<SpawnEntry> queue;
        for (std::uint32_t id = 0; id < c.entries; ++id) {
            queue_insert(queue, SpawnEntry{id, 0, "", "", 0});
        }
        // Equal entries do not rise past their parent, so the vector itself still lists the ids in
        // the order of insertion.
        for (std::uint32_t id = 0; id < c.entries; ++id) {
            EXPECT_EQ(queue[id].bot_id, id) << "insertion keeps id order";
        }
        std::vector<std::uint32_t> order;
        while (!queue.empty()) {
            order.push_back(queue.front().bot_id);
            queue_pop(queue);
        }
        EXPECT_EQ(order, c.removal_order) << c.entries << " entries";
    }
}

TEST(SpawnQueue, TheTopIsAlwaysAnEarliestEntry) {
    // 4294967303 would turn into 7 if it were cut to 32 bits and would then leave before the 8s
    // instead of last.
    const std::uint64_t turns[] = {20, 8, 8, 30, 1, 4294967303ULL, 9, 1, 0, 12};
    std::vector<SpawnEntry> queue;
    std::uint32_t id = 0;
    for (const std::uint64_t turn : turns) {
        queue_insert(queue, SpawnEntry{id++, 0, "", "", turn});
    }
    std::vector<std::uint64_t> popped;
    while (!queue.empty()) {
        popped.push_back(queue.front().spawn_turn);
        queue_pop(queue);
    }
    EXPECT_EQ(popped, (std::vector<std::uint64_t>{0, 1, 1, 8, 8, 9, 12, 20, 30, 4294967303ULL}));
    queue_pop(queue); // removing from an empty queue does nothing
    EXPECT_TRUE(queue.empty());
}

// Entry 1 rises above entry 0 because 3 is less than 5. Entry 2 has the same turn as entry 1 and
// must stay below it, so 1 leaves first.
TEST(SpawnQueue, ALaterEntryNeverPassesAnEqualOne) {
    std::vector<SpawnEntry> queue;
    queue_insert(queue, SpawnEntry{0, 0, "", "", 5});
    queue_insert(queue, SpawnEntry{1, 0, "", "", 3});
    queue_insert(queue, SpawnEntry{2, 0, "", "", 3});
    EXPECT_EQ(queue.front().bot_id, 1U);
    queue_pop(queue);
    EXPECT_EQ(queue.front().bot_id, 2U);
}

// Must be declared ahead of the game in a test, since the game goes on pointing at this log after
// creation.
struct Built {
    std::ostringstream log;
};

TEST(GameCreate, LogsSeedBotsAndSpawnPositionsAndNumbersEverything) {
    Built b;
    const std::vector<PlayerSpec> player_specs{
        {"a_1", "a", 1}, {"b_2", "b", 2}, {"c_3", "c", 3}, {"d_4", "d", 4}};
    auto game = Game::create(player_specs, text_map({"S.S.S.S", "......."}), 10, 1, b.log);
    ASSERT_TRUE(game.has_value());
    // Seed 1 turns a, b, c, d into c, d, b, a, and ids follow that order. The lines of the spawn
    // block hold the bot id and then x and y of its point.
    EXPECT_EQ(b.log.str(), "Seed: 1\n"
                           "Bot named c_3 owned by c_3, ID: 0\n"
                           "Bot named d_4 owned by d_4, ID: 1\n"
                           "Bot named b_2 owned by b_2, ID: 2\n"
                           "Bot named a_1 owned by a_1, ID: 3\n"
                           "Spawn positions:\n"
                           "0 0 0\n"
                           "1 2 0\n"
                           "2 4 0\n"
                           "3 6 0\n");
    EXPECT_EQ(game->owner_of,
              (std::map<std::uint32_t, std::uint16_t>{{0, 0}, {1, 1}, {2, 2}, {3, 3}}));
    // The numbers travel with their specs through the shuffle: id 0 is c_3 and so has number 3.
    EXPECT_EQ(game->number_of,
              (std::map<std::uint32_t, std::uint32_t>{{0, 3}, {1, 4}, {2, 2}, {3, 1}}));
    ASSERT_EQ(game->players.size(), 4U);
    EXPECT_EQ(game->players.at(0).name, "c");
    EXPECT_EQ(game->players.at(3).name, "a");
    EXPECT_EQ(game->players.at(3).owner_index, 3);
    EXPECT_EQ(game->players.at(3).score, 0);
    ASSERT_EQ(game->spawn_queue.size(), 4U);
    // All first spawns are due in turn 0, and equal turns keep the insertion order, so position
    // and id coincide in the queue.
    for (std::uint32_t id = 0; id < 4; ++id) {
        EXPECT_EQ(game->spawn_queue[id].bot_id, id);
        EXPECT_EQ(game->spawn_queue[id].owner_index, id);
        EXPECT_EQ(game->spawn_queue[id].spawn_turn, 0U);
    }
    EXPECT_EQ(game->spawn_queue[0].runner_name, "c_3");
    EXPECT_EQ(game->spawn_queue[0].owner_name, "c");
    EXPECT_EQ(game->spawn_position_of(3), (Point{6, 0}));
    EXPECT_EQ(game->turn, 0U);
    EXPECT_EQ(game->turn_limit, 10U);
    EXPECT_TRUE(game->bots.empty());
    EXPECT_TRUE(game->bullets.empty());
    EXPECT_TRUE(game->zones.empty());
    EXPECT_TRUE(game->initialised_bots.empty());
    EXPECT_EQ(game->log, &b.log);
}

TEST(GameCreate, OwnersAreNumberedByFirstAppearanceAndGroupedForSpawnPoints) {
    struct Case {
        std::int32_t seed;
        std::string log;
        std::map<std::uint32_t, std::uint16_t> owner_of;
        std::vector<std::string> player_names;
    };
    // x_1, y_1, x_2 shuffled: seed 424242 gives y_1, x_2, x_1; seed 2000000 gives x_2, y_1,
    // x_1, where the owner x holds the ids 0 and 2.
    const Case cases[] = {
        {424242,
         "Seed: 424242\n"
         "Bot named y_1 owned by y_1, ID: 0\n"
         "Bot named x_2 owned by x_2, ID: 1\n"
         "Bot named x_1 owned by x_1, ID: 2\n"
         "Spawn positions:\n0 0 0\n1 2 0\n2 6 0\n",
         {{0, 0}, {1, 1}, {2, 1}},
         {"y", "x"}},
        {2000000,
         "Seed: 2000000\n"
         "Bot named x_2 owned by x_2, ID: 0\n"
         "Bot named y_1 owned by y_1, ID: 1\n"
         "Bot named x_1 owned by x_1, ID: 2\n"
         "Spawn positions:\n0 0 0\n1 6 0\n2 2 0\n",
         {{0, 0}, {1, 1}, {2, 0}},
         {"x", "y"}},
    };
    for (const Case& c : cases) {
        Built b;
        const std::vector<PlayerSpec> player_specs{
            {"x_1", "x", 1}, {"y_1", "y", 1}, {"x_2", "x", 2}};
        // The spawn points lie at x = 0, 2, 6 and 8 and are dealt out owner by owner. With seed
        // 2000000 owner x takes 0 and 2 for the ids 0 and 2, and y, though it has id 1, gets 6.
        // The fourth point stays unused.
        auto game = Game::create(player_specs, text_map({"S.S...S.S"}), 1, c.seed, b.log);
        ASSERT_TRUE(game.has_value());
        EXPECT_EQ(b.log.str(), c.log);
        EXPECT_EQ(game->owner_of, c.owner_of);
        ASSERT_EQ(game->players.size(), c.player_names.size());
        for (std::size_t i = 0; i < c.player_names.size(); ++i) {
            EXPECT_EQ(game->players.at(static_cast<std::uint16_t>(i)).name, c.player_names[i]);
        }
    }
}

// The runner name is logged as given, while the part after "owned by" is put together from owner
// and number, so 007 becomes 7. Equal names still yield two bots, with ids 0 and 1, under one
// player.
TEST(GameCreate, LogsTheNumberAsAValueAndAcceptsDuplicateNames) {
    Built b;
    const std::vector<PlayerSpec> player_specs{{"a_007", "a", 7}, {"a_007", "a", 7}};
    auto game = Game::create(player_specs, text_map({"SS"}), 1, 123456, b.log);
    ASSERT_TRUE(game.has_value());
    EXPECT_EQ(b.log.str(), "Seed: 123456\n"
                           "Bot named a_007 owned by a_7, ID: 0\n"
                           "Bot named a_007 owned by a_7, ID: 1\n"
                           "Spawn positions:\n0 0 0\n1 1 0\n");
    EXPECT_EQ(game->players.size(), 1U);
}

// The seed is logged as it was passed, -5, and not in its reduced form.
TEST(GameCreate, WithoutPlayersOnlyTheSeedAndAnEmptySpawnBlockAreLogged) {
    Built b;
    auto game = Game::create({}, text_map({"..."}), 0, -5, b.log);
    ASSERT_TRUE(game.has_value());
    EXPECT_EQ(b.log.str(), "Seed: -5\nSpawn positions:\n");
    EXPECT_TRUE(game->players.empty());
    EXPECT_TRUE(game->spawn_queue.empty());
}

// Three bots meet two spawn points. The fatal text must be the very end of the log, without a line
// break, and no spawn block may come before it.
TEST(GameCreate, TooFewSpawnPointsFailAfterTheFatalLine) {
    Built b;
    auto game = Game::create(player_specs_of({"a", "b", "c"}), text_map({"S.S"}), 5, 1, b.log);
    ASSERT_FALSE(game.has_value());
    EXPECT_EQ(game.error(), GameError::TooFewSpawnPoints);
    const std::string log = b.log.str();
    const std::string fatal = "FATAL ERROR: There are more bots than spawnpoints.";
    // Without this check a shorter log would make the unsigned subtraction below wrap around.
    ASSERT_GE(log.size(), fatal.size());
    EXPECT_EQ(log.substr(log.size() - fatal.size()), fatal);
    EXPECT_EQ(log.find("Spawn positions:"), std::string::npos);
}

TEST(GameCreate, MovingAGameKeepsItsState) {
    Built b;
    auto game = Game::create(player_specs_of({"a"}), text_map({"S"}), 3, 1, b.log);
    ASSERT_TRUE(game.has_value());
    Game moved = std::move(*game);
    EXPECT_EQ(moved.spawn_queue.size(), 1U);
    EXPECT_EQ(moved.spawn_position_of(0), (Point{0, 0}));
    // Bullet ids start at 0 and go up by one per call, also in a game that has been moved.
    EXPECT_EQ(moved.next_bullet_id(), 0U);
    EXPECT_EQ(moved.next_bullet_id(), 1U);
    // Bot 1 does not exist in this game; asking for its spawn position throws instead of returning
    // a default point.
    EXPECT_THROW((void)moved.spawn_position_of(1), std::out_of_range);
}

} // namespace
} // namespace arena
