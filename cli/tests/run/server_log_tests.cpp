/*
 * Runs a table of sample log lines through classify_server_log_line and compares the kind, bot and
 * detail it returns with those expected. Each line is classified by its own text alone: the rows
 * share no state, so their order does not matter.
 */
#include "run/server_log.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace gridarena {
namespace {

TEST(ServerLog, EachLineTellsItsKindAndTheBotItNames) {
    using K = ServerLogKind;
    // Bot and detail are plain strings, and an empty one means that the line yields nothing for
    // that field.
    struct Case {
        std::string line;
        ServerLogKind kind;
        std::string bot;
        std::string detail;
    };
    // Several rows differ by a detail that decides the kind. A turn header needs its leading
    // space, so " Turn 12" gives detail 12 while "Turn 12" is Other. Detail stays text, as in
    // "-12" and "4294967295". It is not always copied from the line: both ping refusals share one
    // kind and are told apart by a fixed phrase, "value too high" or "outside the map". A move,
    // shot or accepted ping leaves its coordinates out, so "moved to 3, -4" expects an empty
    // detail.
    const std::vector<Case> cases = {
        {"Seed: -12", K::Seed, "", "-12"},
        {"Bot named a.b-c_1 owned by a.b-c_1, ID: 0", K::BotNamed, "a.b-c_1", ""},
        {"Spawn positions:", K::SpawnPositions, "", ""},
        {"0 2 2", K::Other, "", ""},
        {" Turn 12", K::TurnHeader, "", "12"},
        {"Turn 12", K::Other, "", ""},
        {"Spawning bot a_1 for player a", K::Spawning, "a_1", ""},
        {"Runner could not send data to a_1", K::SendFailed, "a_1", ""},
        {"Player a_1 died during init", K::DiedDuringInit, "a_1", ""},
        {"Player a_1 said hello", K::Other, "", ""},
        {"Error in reading bot_class_id from player a_1", K::UnreadableClass, "a_1", ""},
        // It begins with "Bot " but names no bot.
        {"Bot initialization failed", K::InitFailed, "", ""},
        {"Invalid bot class : 4294967295, spawning failed", K::InvalidClass, "", "4294967295"},
        {"SERVER ERROR : Failed to instantiate bot object - intersects wall ", K::IntersectsWall,
         "", ""},
        // As the runner quotes it, without the trailing space.
        {"SERVER ERROR : Failed to instantiate bot object - intersects wall", K::IntersectsWall, "",
         ""},
        {"Bot a_1 is taking is turn", K::TakingTurn, "a_1", ""},
        {"Error in reading response from player a_1", K::NoAnswer, "a_1", ""},
        {"Invalid turn response - code 1", K::InvalidAnswer, "", "1"},
        {"Bot a_1 moved to 3, -4", K::Moved, "a_1", ""},
        {"Bot a_1 failed to move: blocked by another bot", K::MoveRefused, "a_1",
         "blocked by another bot"},
        {"Bot a_1 shot at 100000000, 0", K::Shot, "a_1", ""},
        {"Bot a_1 failed to shoot: coordinates out of bounds", K::ShotRefused, "a_1",
         "coordinates out of bounds"},
        {"Bot a_1 pinged at 3, 4 with value 0", K::Pinged, "a_1", ""},
        {"Bot a_1 tried to ping with value 5 which is too high", K::PingRefused, "a_1",
         "value too high"},
        {"Bot a_1 tried to ping outside map at -1, 3", K::PingRefused, "a_1", "outside the map"},
        {"Bot a_1 died", K::Died, "a_1", ""},
        // A bot named "died_1" is not a death; a phrase the server never writes is no line of
        // a bot.
        {"Bot died_1 is taking is turn", K::TakingTurn, "died_1", ""},
        {"Bot a_1 died again", K::Other, "", ""},
        {"Bot a_1 sang", K::Other, "", ""},
        {"Could not send data to observer", K::NotAcknowledged, "", ""},
        {"Could not send scores to runner", K::NotAcknowledged, "", ""},
        {"Could not load map", K::SetupFailed, "", ""},
        {"Invalid player name format", K::SetupFailed, "", ""},
        {"No map file specified in games.json, aborting", K::SetupFailed, "", ""},
        {"No turn limit specified in games.json, aborting", K::SetupFailed, "", ""},
        {"FATAL ERROR: There are more bots than spawnpoints.", K::Fatal, "", ""},
        {"Error: 2", K::Fatal, "", ""},
        {"", K::Other, "", ""},
    };
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports each row
    // that fails.
    for (const auto& c : cases) {
        const ServerLogLine got = classify_server_log_line(c.line);
        // The log line is added to the failure message because the loop gives no other hint of
        // which row went wrong.
        EXPECT_EQ(got.kind, c.kind) << c.line;
        EXPECT_EQ(got.bot, c.bot) << c.line;
        EXPECT_EQ(got.detail, c.detail) << c.line;
    }
}

} // namespace
} // namespace gridarena
