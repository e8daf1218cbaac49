/*
 * Checks how assign_spawn_points hands spawn points to groups of bots and what it logs. Tables
 * feed in groups and points and compare the returned map from bot id to cell; the other tests
 * compare the log text exactly. Groups are served in list order, each completed before the next
 * begins: its first bot takes the lowest free index and the rest take the nearest free cells. When
 * the points run out, the result is an error value and no map.
 */
#include "world/spawn_assignment.hpp"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace arena {
namespace {

using Groups = std::vector<std::vector<std::uint32_t>>;
using Positions = std::map<std::uint32_t, Point>;

TEST(SpawnAssignment, GrowsOneClusterPerPlayerInTurn) {
    struct Case {
        const char* what;
        Groups groups;
        std::vector<Point> spawn_points;
        Positions positions;
    };
    // In the growth case bot 2 gets (6, 0), which is 3 from the chosen (3, 0), while (0, 4) is 4
    // from (0, 0). Measured from the first cell alone, (0, 4) would win with 4 against 6.
    const std::vector<Case> cases = {
        {"second player takes the next free index, not the nearest cell",
         {{0}, {1}},
         {{1, 1}, {10, 10}, {2, 1}},
         {{0, {1, 1}}, {1, {10, 10}}}},
        {"bots get the cluster in creation order",
         {{0, 1, 2}},
         {{0, 0}, {9, 9}, {1, 0}, {0, 2}},
         {{0, {0, 0}}, {1, {1, 0}}, {2, {0, 2}}}},
        {"a tie in distance goes to the lower index",
         {{0, 1}},
         {{5, 5}, {6, 5}, {9, 9}, {4, 5}},
         {{0, {5, 5}}, {1, {6, 5}}}},
        {"growth is measured from every chosen cell",
         {{0, 1, 2}},
         {{0, 0}, {3, 0}, {6, 0}, {0, 4}},
         {{0, {0, 0}}, {1, {3, 0}}, {2, {6, 0}}}},
        {"two players with two bots each",
         {{0, 1}, {2, 3}},
         {{0, 0}, {1, 0}, {10, 0}, {11, 0}},
         {{0, {0, 0}}, {1, {1, 0}}, {2, {10, 0}}, {3, {11, 0}}}},
        {"exactly as many spawn points as bots",
         {{0}, {1, 2}},
         {{4, 4}, {0, 0}, {8, 8}},
         {{0, {4, 4}}, {1, {0, 0}}, {2, {8, 8}}}},
        {"a later group's seed skips the points already taken",
         {{5, 6}, {7}},
         {{9, 9}, {0, 0}, {9, 8}, {1, 0}},
         {{5, {9, 9}}, {6, {9, 8}}, {7, {0, 0}}}},
        {"negative coordinates",
         {{0, 1}},
         {{-3, -3}, {5, 5}, {-3, -4}},
         {{0, {-3, -3}}, {1, {-3, -4}}}},
        {"no players", {}, {{1, 1}}, {}},
    };
    for (const Case& c : cases) {
        std::ostringstream log;
        const auto positions = assign_spawn_points(c.groups, c.spawn_points, log);
        // Without a map there is nothing to dereference below, so the test ends here and prints
        // the log.
        ASSERT_TRUE(positions.has_value()) << c.what << ": " << log.str();
        EXPECT_EQ(*positions, c.positions) << c.what;
    }
}

TEST(SpawnAssignment, LogsPositionsInAscendingBotId) {
    std::ostringstream log;
    // The group of the higher ids is served first.
    const auto positions =
        assign_spawn_points({{3, 2}, {0, 1}}, {{0, 0}, {1, 0}, {-5, 7}, {-5, 8}}, log);
    ASSERT_TRUE(positions.has_value());
    EXPECT_EQ(log.str(), "Spawn positions:\n"
                         "0 -5 7\n"
                         "1 -5 8\n"
                         "2 1 0\n"
                         "3 0 0\n");
}

TEST(SpawnAssignment, NoPlayersLogsAnEmptyBlock) {
    // Zero bots fit into zero points, so an empty point list is no error here.
    for (const std::vector<Point>& spawn_points : {std::vector<Point>{}, {{1, 1}}}) {
        std::ostringstream log;
        const auto positions = assign_spawn_points({}, spawn_points, log);
        ASSERT_TRUE(positions.has_value());
        EXPECT_TRUE(positions->empty());
        EXPECT_EQ(log.str(), "Spawn positions:\n");
    }
}

TEST(SpawnAssignment, MoreBotsThanSpawnPointsIsFatalWithoutALineEnd) {
    struct Case {
        Groups groups;
        std::vector<Point> spawn_points;
    };
    // The total over all groups counts: three groups of one bot fail against two points just like
    // one group of three.
    const std::vector<Case> cases = {
        {{{0, 1, 2}}, {{0, 0}, {1, 1}}},
        {{{0}, {1}, {2}}, {{0, 0}, {1, 1}}},
        {{{0}}, {}},
    };
    for (const Case& c : cases) {
        std::ostringstream log;
        const auto positions = assign_spawn_points(c.groups, c.spawn_points, log);
        ASSERT_FALSE(positions.has_value());
        EXPECT_EQ(positions.error(), SpawnAssignmentError::TooFewSpawnPoints);
        // The whole log is compared, so the "Spawn positions:" heading must not appear before the
        // failure.
        EXPECT_EQ(log.str(), "FATAL ERROR: There are more bots than spawnpoints.");
    }
}

} // namespace
} // namespace arena
