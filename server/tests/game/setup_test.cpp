/*
 * Checks setup_match, which turns a list of player names and a map file into a game. The map is
 * loaded first, then the names are parsed in order, and the game is created last; the first step
 * that fails ends the setup. Failures are told apart by a code, a fatal flag and the text in the
 * log, so the tests compare these together.
 */
#include "game/setup.hpp"
#include "support/bitmap.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace arena {
namespace {

using testing::TempDir;
using testing::write_bmp;

class SetupMatch : public ::testing::Test {
protected:
    SetupResult setup(const std::vector<std::string>& names, const std::string& map_file,
                      std::int32_t seed = 1) {
        return setup_match(names, map_file, 10, seed, log);
    }

    TempDir dir;
    // Needs dir to be initialised already, so dir has to stay the earlier member. The map offers
    // three spawn points, which caps the number of names a successful setup can take.
    std::string map_file = write_bmp(dir.file("map.bmp"), {"S.S.S", "....."});
    std::ostringstream log;
};

TEST_F(SetupMatch, SplitsEachNameAtItsLastUnderscore) {
    struct Case {
        std::string name;
        std::string owner;
        std::uint32_t number;
    };
    // The number is read as far as its digits go: leading white space and a sign are accepted and
    // text after the digits is ignored. A minus sign wraps within 32 bits, so -1 becomes
    // 4294967295.
    const Case cases[] = {
        {"x_3", "x", 3},
        {"a_b_12", "a_b", 12},
        {"_7", "", 7},
        {"x_3abc", "x", 3},
        {"x_+5", "x", 5},
        {"x_ \t 42", "x", 42},
        {"x_-1", "x", 4294967295U},
        {"x_-0", "x", 0},
        {"x_4294967295", "x", 4294967295U},
        {"x_007", "x", 7},
    };
    for (const Case& c : cases) {
        // The fixture's log collects output across the cases, so it is emptied to keep the failure
        // message to the current one.
        log.str("");
        auto game = setup({c.name}, map_file);
        ASSERT_TRUE(game.has_value()) << c.name << ": " << log.str();
        EXPECT_EQ(game->players.at(0).name, c.owner) << c.name;
        EXPECT_EQ(game->number_of.at(0), c.number) << c.name;
        // The runner name stays whole, so x_007 keeps its zeros although its number is 7.
        EXPECT_EQ(game->spawn_queue.at(0).runner_name, c.name) << c.name;
        EXPECT_EQ(game->turn_limit, 10U);
    }
}

TEST_F(SetupMatch, RejectsMalformedNamesWithCodeTwo) {
    // The range is checked on the digits before the sign is applied, so -4294967296 is refused
    // even though it would wrap to 0.
    const std::string cases[] = {
        "plain",        // no underscore
        "",             // empty
        "x_",           // nothing after the underscore
        "x_abc",        // no number
        "x_+",          // a sign without digits
        "x_ -",         // white space and a sign without digits
        "x_4294967296", // does not fit in 32 bits
        "x_-4294967296",
        "x_99999999999999999999",
        "a_1_b", // the text after the last underscore counts
    };
    for (const std::string& name : cases) {
        log.str("");
        auto game = setup({name}, map_file);
        ASSERT_FALSE(game.has_value()) << name;
        EXPECT_EQ(game.error().code, 2) << name;
        EXPECT_FALSE(game.error().fatal) << name;
        // The comparison covers the whole log, so it also shows that no seed line was written and
        // no game was begun.
        EXPECT_EQ(log.str(), name + "\nInvalid player name format\n") << name;
    }
}

// The second bad name must not show up in the log, as parsing ends at the first.
TEST_F(SetupMatch, StopsAtTheFirstMalformedNameAfterParsingTheEarlierOnes) {
    auto game = setup({"a_1", "b_2", "broken", "also bad"}, map_file);
    ASSERT_FALSE(game.has_value());
    EXPECT_EQ(game.error().code, 2);
    EXPECT_EQ(log.str(), "broken\nInvalid player name format\n");
}

TEST_F(SetupMatch, AMapThatDoesNotLoadIsReportedBeforeAnyName) {
    const std::string missing = dir.file("missing.bmp");
    // The name is malformed as well, so code 1 instead of 2 proves that the map is loaded first.
    auto game = setup({"plain"}, missing);
    ASSERT_FALSE(game.has_value());
    EXPECT_EQ(game.error().code, 1);
    EXPECT_FALSE(game.error().fatal);
    EXPECT_EQ(log.str(), "Can not open file: " + missing + "\nCould not load map\n");
}

TEST_F(SetupMatch, TooFewSpawnPointsAreFatal) {
    // Four well-formed names pass the parser and then meet three spawn points, so this failure
    // comes from creating the game.
    auto game = setup({"a_1", "b_1", "c_1", "d_1"}, map_file);
    ASSERT_FALSE(game.has_value());
    EXPECT_TRUE(game.error().fatal);
    EXPECT_TRUE(log.str().ends_with("FATAL ERROR: There are more bots than spawnpoints."));
}

TEST_F(SetupMatch, BuildsTheGameFromTheLoadedMap) {
    auto game = setup({"a_1", "b_2"}, map_file, 7);
    ASSERT_TRUE(game.has_value());
    EXPECT_EQ(game->map.width, 5U);
    EXPECT_EQ(game->map.height, 2U);
    EXPECT_EQ(game->map.spawn_points, (std::vector<Point>{{0, 0}, {2, 0}, {4, 0}}));
    // The seed line opens the log, so loading a good map must not write anything before it.
    EXPECT_TRUE(log.str().starts_with("Seed: 7\n"));
    EXPECT_EQ(game->spawn_queue.size(), 2U);
}

// No names is not an error: the result is a game without players whose log has an empty spawn
// block.
TEST_F(SetupMatch, AnEmptyNameListBuildsAGameWithoutPlayers) {
    auto game = setup({}, map_file, 3);
    ASSERT_TRUE(game.has_value());
    EXPECT_TRUE(game->players.empty());
    EXPECT_EQ(log.str(), "Seed: 3\nSpawn positions:\n");
}

} // namespace
} // namespace arena
