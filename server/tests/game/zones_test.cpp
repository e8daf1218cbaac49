/*
 * Tests zone scoring from the bottom up: counting bots per owner in a zone, choosing the owner who
 * controls it, adding its points to that player's score, and sending the scores to the runner. The
 * counting and control tests fill a bare position grid by hand, while the scoring and sending
 * tests run on an arena fixture with named players. Bodies are placed straight into the grid, so
 * no turn is played and a bot's place is exactly what the test wrote. Scores add up across calls
 * within a test, so the order of its steps matters there.
 */
#include "game/game.hpp"
#include "game/zones.hpp"
#include "runner/runner_link.hpp"
#include "support/arena.hpp"
#include "support/text_map.hpp"
#include "world/map.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace arena {
namespace {

// The middle of a 41 x 41 grid, so a disc reaching 7 cells each way spans 13 to 27 and never meets
// the edge.
constexpr Point centre{20, 20};
const Zone red_zone{centre, zone_radius, 25};

// Registers a 3 x 3 body the way a placed bot holds its cells.
void place_body(BotPositions& positions, Point at, std::uint32_t bot_id, std::uint16_t player) {
    // All nine cells carry the same bot id, which is what lets the counting recognise them as one
    // bot.
    for (const Point cell : body_cells(at, 3, 3)) {
        positions.insert(cell, CellOccupant{bot_id, player});
    }
}

TEST(ZoneControlCounts, CountsABotWhoseNearestBodyCellIsInsideTheDisc) {
    struct Case {
        const char* what;
        Point offset; // of the body centre from the zone centre
        bool counts;
    };
    // The limit is a squared distance of 49, inclusive. For offset (6, 6) the nearest body cell is
    // (5, 5), and 25 + 25 = 50 just misses; for (-5, 6) it is (-4, 5), and 16 + 25 = 41 counts
    // although the body centre, at 61, lies outside.
    const Case cases[] = {
        {"centre 8 east, body cell 7 east (49)", {8, 0}, true},
        {"centre 8 north, body cell 7 north (49)", {0, -8}, true},
        {"nearest body cell at (5, 5) (50)", {6, 6}, false},
        {"nearest body cell at (-4, 5) (41)", {-5, 6}, true},
        {"centre 9 west, body entirely outside", {-9, 0}, false},
        {"body on the centre", {0, 0}, true},
    };
    for (const Case& c : cases) {
        BotPositions positions(41, 41);
        place_body(positions, centre + c.offset, 4, 2);
        const auto counts = zone_control_counts(red_zone, positions);
        // An owner with no bot in the zone must be absent from the map; an entry with count 0
        // would fail the comparison.
        const std::map<std::uint16_t, std::uint32_t> expected =
            c.counts ? std::map<std::uint16_t, std::uint32_t>{{2, 1}}
                     : std::map<std::uint16_t, std::uint32_t>{};
        EXPECT_EQ(counts, expected) << c.what;
    }
}

// The bodies are spaced so that no two share a cell: the first covers x 19 to 21, the second 22 to
// 24, and the third starts at y 23. The last one's nearest cell is 11 east, and 121 is beyond 49.
TEST(ZoneControlCounts, CountsEachBotOnceAndSeparatesOwners) {
    BotPositions positions(41, 41);
    place_body(positions, centre, 0, 0);                // nine cells inside
    place_body(positions, centre + Point{3, 0}, 1, 0);  // a second bot of the same owner
    place_body(positions, centre + Point{0, 4}, 7, 3);  // another owner
    place_body(positions, centre + Point{12, 0}, 8, 1); // outside: no entry for owner 1
    const std::map<std::uint16_t, std::uint32_t> expected{{0, 2}, {3, 1}};
    EXPECT_EQ(zone_control_counts(red_zone, positions), expected);
}

TEST(ZoneControlCounts, ZoneAtTheMapCornerLooksOnlyAtCellsThatExist) {
    BotPositions positions(10, 10);
    place_body(positions, Point{1, 1}, 5, 1);
    // The disc reaches to negative coordinates here, so the scan has to be clipped to the grid
    // before any cell is looked up.
    const Zone corner{Point{0, 0}, zone_radius, 15};
    const std::map<std::uint16_t, std::uint32_t> expected{{1, 1}};
    EXPECT_EQ(zone_control_counts(corner, positions), expected);
}

// Puts `count` single-cell bots of each owner inside the zone.
BotPositions with_counts(const std::vector<std::pair<std::uint16_t, int>>& counts) {
    BotPositions positions(41, 41);
    std::uint32_t next_id = 0;
    // Bots fill the zone's middle row from its western edge, x = 13. That row has 15 cells inside
    // the disc (13 to 27), so the counts of one case must not add up to more than 15; the largest
    // here add up to 10.
    std::int32_t x = centre.x - 7;
    for (const auto& [owner, count] : counts) {
        for (int i = 0; i < count; ++i) {
            // Neither x nor next_id restarts for the next owner, which keeps cells and bot ids
            // distinct across owners.
            positions.insert(Point{x++, centre.y}, CellOccupant{next_id++, owner});
        }
    }
    return positions;
}

TEST(ZoneController, TheUniqueHighestCountWinsAndTiesAtTheTopCancel) {
    struct Case {
        std::vector<std::pair<std::uint16_t, int>> counts;
        // Owner 0 is a valid winner, so "nobody" has to be nullopt and not a zero.
        std::optional<std::uint16_t> winner;
    };
    // The order of the counts matters. In 3, 3, 4 a tie seen first must be forgotten once a higher
    // count follows, while in 1, 3, 3 a tie reached later must cancel the leader.
    const Case cases[] = {
        {{}, std::nullopt},
        {{{0, 1}}, 0},
        {{{5, 1}}, 5},
        {{{0, 2}, {1, 2}}, std::nullopt},
        {{{0, 2}, {1, 3}}, 1},
        {{{0, 3}, {1, 3}, {2, 4}}, 2},
        {{{0, 4}, {1, 3}, {2, 3}}, 0},
        {{{0, 3}, {1, 3}, {2, 1}}, std::nullopt},
        {{{0, 1}, {1, 3}, {2, 3}}, std::nullopt},
        {{{0, 2}, {1, 1}, {2, 2}}, std::nullopt},
        {{{0, 1}, {1, 1}, {2, 1}}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto result = zone_controller(red_zone, with_counts(c.counts));
        std::string label;
        for (const auto& [owner, count] : c.counts) {
            label += std::to_string(owner) + ":" + std::to_string(count) + " ";
        }
        if (c.winner) {
            // Has to be an ASSERT, since the next lines dereference the result.
            ASSERT_TRUE(result.has_value()) << label;
            EXPECT_EQ(result->first, *c.winner) << label;
            EXPECT_EQ(result->second, 25) << label;
        } else {
            EXPECT_FALSE(result.has_value()) << label;
        }
    }
}

// An open 41 x 41 map with room for every bot.
Map zone_map() {
    std::vector<std::string> rows(41, std::string(41, '.'));
    rows[1].replace(1, 8, "SSSSSSSS");
    return testing::text_map(rows);
}

TEST(ScoreZones, AwardsEachZoneToItsControllerEveryTurn) {
    testing::Arena f({"alice_1", "bob_1"}, zone_map());
    Game& game = *f.game;
    // The index is looked up because bodies are registered by owner index, while scores are read
    // by owner name.
    const std::uint16_t alice = f.player_named("alice").owner_index;
    const std::uint16_t bob = f.player_named("bob").owner_index;
    game.zones = {Zone{centre, zone_radius, 25}, Zone{Point{5, 30}, zone_radius, 15}};
    place_body(game.positions, centre, 0, alice);

    score_zones(game);
    EXPECT_EQ(f.player_named("alice").score, 25);
    score_zones(game);
    EXPECT_EQ(f.player_named("alice").score, 50);
    EXPECT_EQ(f.player_named("bob").score, 0);

    // One bot each in the first zone: nobody scores there; bob alone holds the second.
    place_body(game.positions, centre + Point{4, 0}, 1, bob);
    place_body(game.positions, Point{5, 30}, 2, bob);
    score_zones(game);
    EXPECT_EQ(f.player_named("alice").score, 50);
    EXPECT_EQ(f.player_named("bob").score, 15);
}

TEST(ScoreZones, OverlappingZonesBothCount) {
    testing::Arena f({"alice_1"}, zone_map());
    Game& game = *f.game;
    // The centres are one cell apart, so the single body lies in both discs and earns 25 + 25 in
    // one call.
    game.zones = {Zone{centre, zone_radius, 25}, Zone{centre + Point{1, 0}, zone_radius, 25}};
    place_body(game.positions, centre, 0, 0);
    score_zones(game);
    EXPECT_EQ(f.player_named("alice").score, 50);
}

TEST(ScoreZones, NoZonesOrNoBotsScoreNothing) {
    testing::Arena f({"alice_1", "bob_2"}, zone_map());
    Game& game = *f.game;
    place_body(game.positions, centre, 0, 0);
    score_zones(game); // no zones yet
    // The body at the centre is at least 14 columns and 9 rows away from this zone, far outside
    // its disc.
    game.zones = {Zone{Point{5, 30}, zone_radius, 25}};
    score_zones(game); // a zone nobody stands in
    EXPECT_EQ(f.player_named("alice").score, 0);
    EXPECT_EQ(f.player_named("bob").score, 0);
}

TEST(ScoreZones, AScoreAtTheTopOfItsRangeStaysThere) {
    testing::Arena f({"alice_1"}, zone_map());
    Game& game = *f.game;
    game.zones = {Zone{centre, zone_radius, 25}};
    place_body(game.positions, centre, 0, 0);
    // Only 10 points of room are left for an award of 25, so a plain signed addition would
    // overflow. The first call must stop at the maximum and the second must leave it there.
    f.player_named("alice").score = std::numeric_limits<std::int32_t>::max() - 10;
    score_zones(game);
    EXPECT_EQ(f.player_named("alice").score, std::numeric_limits<std::int32_t>::max());
    score_zones(game);
    EXPECT_EQ(f.player_named("alice").score, std::numeric_limits<std::int32_t>::max());
}

TEST(SendScores, WritesOneSortedLinePerPlayerAndReadsTheReply) {
    struct Case {
        const char* what;
        std::vector<std::string> names;
        std::vector<std::pair<std::string, std::int32_t>> scores;
        std::string wire;
    };
    // The wire text shows the format's edge cases: amy_1 and amy_2 share one line because scores
    // belong to the owner, a player without points is still listed with 0, and an empty list still
    // sends a blank line before the closing dot. Sorting must compare bytes as unsigned, or the
    // name starting with 0xc3 would come first.
    const Case cases[] = {
        {"two players",
         {"bob_1", "alice_2"},
         {{"alice", 40}, {"bob", 25}},
         "SCORES\nalice 40\nbob 25\n.\n"},
        {"no players", {}, {}, "SCORES\n\n.\n"},
        {"one player", {"solo_3"}, {{"solo", 0}}, "SCORES\nsolo 0\n.\n"},
        {"byte order: upper case before lower, high bytes last",
         {"zed_1", "\xc3\xa9mile_1", "Zed_1", "amy_1", "amy_2"},
         {{"Zed", -5}, {"amy", 7}},
         "SCORES\nZed -5\namy 7\nzed 0\n\xc3\xa9mile 0\n.\n"},
    };
    for (const Case& c : cases) {
        testing::Arena f(c.names, zone_map());
        // The reply is queued beforehand because send_scores writes and then reads within the same
        // call.
        f.replies.str("OK\nignored body\n.\n");
        for (const auto& [name, score] : c.scores) {
            f.player_named(name).score = score;
        }
        std::ostringstream log;
        f.game->log = &log;
        send_scores(*f.game, f.link);
        EXPECT_EQ(f.sent.str(), c.wire) << c.what;
        EXPECT_EQ(log.str(), "") << c.what;
        // The whole reply, body included, was consumed.
        EXPECT_EQ(f.replies.rdbuf()->in_avail(), 0) << c.what;
    }
}

TEST(SendScores, LogsAReplyThatIsNotOk) {
    // The status must match exactly, so lower-case "ok" counts as a failure, as does the empty
    // string, where the input ends before any reply. The scores are written in full in each case,
    // since the reply is read only afterwards.
    for (const char* reply : {"DIED\n.\n", "FAILED\n.\n", "ok\n.\n", ""}) {
        testing::Arena f({"alice_1"}, zone_map());
        f.replies.str(reply);
        std::ostringstream log;
        f.game->log = &log;
        send_scores(*f.game, f.link);
        EXPECT_EQ(f.sent.str(), "SCORES\nalice 0\n.\n") << reply;
        EXPECT_EQ(log.str(), "Could not send scores to runner\n") << reply;
    }
}

} // namespace
} // namespace arena
