/*
 * Pins down how the match configuration is read: names from the first line, then a map file, a
 * turn limit and an optional seed from the words after it. Most tests feed text straight to
 * parse_configuration with a fixed clock, so that seeds taken from the time are predictable. The
 * last one goes through read_configuration and a RunnerLink to check how a whole reply is treated.
 * Failures are judged by both the error code and the exact log text.
 */
#include "runner/configuration.hpp"
#include "runner/runner_link.hpp"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace arena {
namespace {

constexpr std::int64_t clock_now = 0x123456789; // low 32 bits: 0x23456789
// Bit 31 of the clock value is clear, so the seed is positive here; the clock test further down
// covers a negative one.
constexpr std::int32_t clock_seed = 0x23456789;
const std::string no_map = "No map file specified in games.json, aborting\n";
const std::string no_turns = "No turn limit specified in games.json, aborting\n";

// Accepted input, including odd forms that must go on being accepted. A missing, malformed or
// out-of-range seed is no error: the clock supplies one instead.
TEST(Configuration, ParsesNamesMapTurnsAndSeed) {
    struct Case {
        const char* what;
        std::string body;
        MatchConfig config;
    };
    // The turn limit is read as a signed 32-bit number and then taken as unsigned, so -1 becomes
    // 4294967295 and -2147483648 becomes 2147483648. In "100abc 5" the limit stops at 100 and the
    // seed is tried at "abc"; that fails, so the 5 is not reached and the clock seed is used.
    const std::vector<Case> cases = {
        {"time-based seed", "a_1 b_2\nmap.bmp 100\n", {{"a_1", "b_2"}, "map.bmp", 100, clock_seed}},
        {"given seed", "a_1 b_2\nmap.bmp 100 42\n", {{"a_1", "b_2"}, "map.bmp", 100, 42}},
        {"seed that is no number",
         "a_1 b_2\nmap.bmp 100 x\n",
         {{"a_1", "b_2"}, "map.bmp", 100, clock_seed}},
        {"one word per line", "a_1\nm.bmp\n100\n-7\n", {{"a_1"}, "m.bmp", 100, -7}},
        {"everything after the names on one line",
         "a_1\n  m.bmp\t100 +9 extra words\n",
         {{"a_1"}, "m.bmp", 100, 9}},
        {"names split at any white space",
         "a_1\tb_2   a_1 \nm 5\n",
         {{"a_1", "b_2", "a_1"}, "m", 5, clock_seed}},
        {"only the first line holds names", "a_1\nb_2 7\n", {{"a_1"}, "b_2", 7, clock_seed}},
        {"no players", "\nm.bmp 10 3\n", {{}, "m.bmp", 10, 3}},
        {"digits up to the first non-digit", "a_1\nm 100abc 5\n", {{"a_1"}, "m", 100, clock_seed}},
        {"turn limit 0", "a_1\nm 0 1\n", {{"a_1"}, "m", 0, 1}},
        {"turn limit -1 is the largest", "a_1\nm -1 1\n", {{"a_1"}, "m", 4294967295U, 1}},
        {"lowest turn limit", "a_1\nm -2147483648 1\n", {{"a_1"}, "m", 2147483648U, 1}},
        {"seed out of range", "a_1\nm 3 2147483648\n", {{"a_1"}, "m", 3, clock_seed}},
        {"extreme seeds", "a_1\nm 3 -2147483648\n", {{"a_1"}, "m", 3, INT32_MIN}},
    };
    for (const Case& c : cases) {
        std::istringstream body(c.body);
        std::ostringstream log;
        // A fixed clock replaces the real time, which makes the fallback seed the same on each
        // run.
        const auto config = parse_configuration(body, log, [] { return clock_now; });
        // Ends the test before the result is dereferenced, and shows the log to tell which part
        // was rejected.
        ASSERT_TRUE(config.has_value()) << c.what << ": " << log.str();
        EXPECT_EQ(config->player_names, c.config.player_names) << c.what;
        EXPECT_EQ(config->map_file, c.config.map_file) << c.what;
        EXPECT_EQ(config->turn_limit, c.config.turn_limit) << c.what;
        EXPECT_EQ(config->seed, c.config.seed) << c.what;
        EXPECT_EQ(log.str(), "") << c.what;
    }
}

TEST(Configuration, MissingMapOrTurnLimitIsLoggedAsCodeOne) {
    struct Case {
        const char* what;
        std::string body;
        std::string log;
    };
    // Unlike the seed, the turn limit has no fallback. 2147483648 is one above the signed 32-bit
    // maximum and is refused, although -2147483648 in the test above yields that same limit. Blank
    // lines are skipped in the search for the map, and "- 4" is not read as -4.
    const std::vector<Case> cases = {
        {"empty body", "", no_map},
        {"only names", "a_1 b_2\n", no_map},
        {"names and blank lines", "a_1\n\n \n", no_map},
        {"map file only", "a_1\nmap.bmp\n", no_turns},
        {"turn limit not a number", "a_1\nmap.bmp many\n", no_turns},
        {"turn limit too large", "a_1\nmap.bmp 2147483648\n", no_turns},
        {"turn limit far too large", "a_1\nmap.bmp 99999999999 4\n", no_turns},
        {"sign without digits", "a_1\nmap.bmp - 4\n", no_turns},
    };
    for (const Case& c : cases) {
        std::istringstream body(c.body);
        std::ostringstream log;
        const auto config = parse_configuration(body, log, [] { return clock_now; });
        ASSERT_FALSE(config.has_value()) << c.what;
        EXPECT_EQ(config.error(), 1) << c.what;
        EXPECT_EQ(log.str(), c.log) << c.what;
    }
}

TEST(Configuration, ClockSeedKeepsTheLowThirtyTwoBits) {
    struct Case {
        std::int64_t now;
        std::int32_t seed;
    };
    // 0xFFFFFFFF has all 32 low bits set, which is -1 when signed; 2^32 + 7 loses its top bit and
    // leaves 7; 1798000000 is below 2^31 and passes unchanged.
    for (const Case c : {Case{5, 5}, Case{0xFFFFFFFF, -1}, Case{(std::int64_t{1} << 32) + 7, 7},
                         Case{1798000000, static_cast<std::int32_t>(1798000000)}}) {
        std::istringstream body("a_1\nm 1\n");
        std::ostringstream log;
        const auto config = parse_configuration(body, log, [&] { return c.now; });
        ASSERT_TRUE(config.has_value());
        EXPECT_EQ(config->seed, c.seed) << c.now;
    }
}

TEST(Configuration, ReadConfigurationIgnoresTheReplyStatus) {
    // Each body lacks a map file, so the same map error must come back whatever the status line
    // says, even when there is no reply at all.
    for (const std::string reply : {"OK\na_1\n.\n", "DIED\na_1\n.\n", "BUSY\na_1\n.\n", ""}) {
        std::istringstream in(reply);
        std::ostringstream out;
        std::ostringstream log;
        RunnerLink link(in, out);
        const SetupResult result = read_configuration(link, log);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, 1);
        EXPECT_FALSE(result.error().fatal);
        EXPECT_EQ(log.str(), no_map);
        // The configuration is read without sending a request first.
        EXPECT_EQ(out.str(), "");
    }
}

} // namespace
} // namespace arena
