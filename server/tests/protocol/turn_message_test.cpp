/*
 * Checks the text that describes a turn to a bot, and the two-step talk with the runner that
 * delivers it and fetches the bot's orders. turn_text is compared byte by byte with text written
 * out by hand. turn_exchange runs over a RunnerLink that reads scripted replies and writes into a
 * string, so both directions can be checked. An exchange sends TO PLAYER with the turn text and
 * needs an OK reply, then sends READ PLAYER and parses the second reply's body into orders. The
 * scripts must hold the replies in that order.
 */
#include "entities/bot_classes.hpp"
#include "protocol/player_endpoint.hpp"
#include "protocol/turn_message.hpp"
#include "runner/runner_link.hpp"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace arena {
namespace {

// The worked example: turn 12, a shooter b_2 of player 1 sees a bomber of player 0 and its bomb,
// and has the ping its own bot made the turn before.
struct ExampleTurn {
    ExampleTurn() {
        me.position = {10, 4};
        me.shoot_cooldown = 3;
        bomber.position = {14, 6};
        // One step into its flight: from (14, 6) towards (14, 16) at speed 5 the bomb is at y =
        // 11, and its lifetime has gone from 4 to 3.
        bomb.position = {14.0F, 11.0F};
        bomb.lifetime = 3;
    }

    ShooterBot me{"b_2", 1, 1};
    BomberBot bomber{"a_1", 0, 0};
    BombBullet bomb{{14, 6}, {14, 16}, 7.0F, 0, 0, 5.0F, 4, 0};
    std::vector<Ping> pings{{{20, 7}, 2, 1, 1, 2}};
};

// Each section's header gives the number of lines that follow it, so a bot can read without
// looking ahead. The closing full stop is absent because the link adds it when it frames the
// message.
constexpr const char* example_text = "TURN 12\n"
                                     "MY_BOT 3\n"
                                     "10 4 1 1\n"
                                     "15\n"
                                     "3\n"
                                     "VISIBLE_BOTS 1\n"
                                     "14 6 3 0\n"
                                     "VISIBLE_BULLETS 1\n"
                                     "14 11 0 1 14 16 5 3 7 2 0\n"
                                     "PINGS 1\n"
                                     "20 7 2 2\n";

TEST(TurnText, WorkedExample) {
    const ExampleTurn t;
    EXPECT_EQ(turn_text(t.me, {&t.bomber}, {&t.bomb}, t.pings, 12), example_text);
}

// Sections with nothing in them still print their header with a count of 0. The turn is the
// largest 32-bit unsigned value, which would come out as -1 if it were printed as signed, and
// health below zero is printed as it is, not raised to 0.
TEST(TurnText, EmptySectionsAndNegativeValues) {
    ShooterBot me{"a_1", 0, 7};
    me.position = {0, 3};
    me.health = -4;
    EXPECT_EQ(turn_text(me, {}, {}, {}, 4294967295U), "TURN 4294967295\n"
                                                      "MY_BOT 3\n"
                                                      "0 3 1 7\n"
                                                      "-4\n"
                                                      "0\n"
                                                      "VISIBLE_BOTS 0\n"
                                                      "VISIBLE_BULLETS 0\n"
                                                      "PINGS 0\n");
}

TEST(TurnText, BulletLines) {
    ShooterBot me{"a_1", 0, 0};
    // A mine laid on the miner's own cell aims at (-1, -1).
    BasicBullet mine{{4, 4}, {-1, -1}, 11.0F, 1, 3, 0.0F, 30, 0};
    // The third and fourth numbers of a bullet line are the offset from start to target in lowest
    // terms: (16 - 10, 6 - 10) = (6, -4) becomes 3 -2. The position set below does not change
    // them, so they depend on the start and not on where the bullet is now.
    BasicBullet heal{{10, 10}, {16, 6}, -2.0F, 0, 0, 10.0F, 3, 1};
    heal.position = {2.25F, 7.125F};
    BasicBullet far{{0, 0}, {7, 0}, 4.0F, 2, 5, 6.0F, 5, 2};
    // Large enough to leave plain notation: six significant digits turn 1234567 into 1.23457e+06.
    far.position = {1234567.0F, 0.0F};
    // Start and target coincide, so the offset is 0 0 and has no common divisor to reduce by.
    BasicBullet still{{3, 3}, {3, 3}, 4.0F, 0, 0, 6.0F, 1, 3};
    EXPECT_EQ(turn_text(me, {}, {&mine, &heal, &far, &still}, {}, 0),
              "TURN 0\n"
              "MY_BOT 3\n"
              "0 0 1 0\n"
              "15\n"
              "0\n"
              "VISIBLE_BOTS 0\n"
              "VISIBLE_BULLETS 4\n"
              "4 4 -1 -1 -1 -1 0 30 11 1 1\n"
              "2.25 7.125 3 -2 16 6 10 3 -2 1 0\n"
              "1.23457e+06 0 1 0 7 0 6 5 4 1 2\n"
              "3 3 0 0 3 3 6 1 4 1 0\n"
              "PINGS 0\n");
}

TEST(TurnExchange, SendsTurnThenFetchesAndParsesTheAnswer) {
    const ExampleTurn t;
    // The first OK with an empty body accepts the turn text; the second carries the orders.
    std::istringstream replies{"OK\n.\nOK\nMOVE 11 4\nSHOOT 14 6\n.\n"};
    std::ostringstream sent;
    std::ostringstream log;
    RunnerLink link{replies, sent};
    TurnMessages messages;
    const auto orders =
        turn_exchange(link, log, messages, t.me, {&t.bomber}, {&t.bomb}, t.pings, 12).result();
    ASSERT_TRUE(orders);
    EXPECT_EQ(orders->move, (Point{11, 4}));
    EXPECT_EQ(orders->shoot, (Point{14, 6}));
    EXPECT_EQ(sent.str(), std::string{"TO PLAYER b_2 [STARTING TURN 12]\n"} + example_text +
                              ".\nREAD PLAYER b_2\n.\n");
    EXPECT_EQ(log.str(), "");
}

// The game keeps one pair of messages for every bot turn: a shorter turn after a longer one
// must carry nothing of it over.
TEST(TurnExchange, MessagesRebuiltInTheSameRoomCarryNothingOver) {
    const ExampleTurn t;
    const ShooterBot other{"a_1", 0, 0};
    // Two replies for each exchange; the last is OK with no orders in it.
    std::istringstream replies{"OK\n.\nOK\nMOVE 11 4\n.\nOK\n.\nOK\n.\n"};
    std::ostringstream sent;
    std::ostringstream log;
    RunnerLink link{replies, sent};
    TurnMessages messages;
    ASSERT_TRUE(
        turn_exchange(link, log, messages, t.me, {&t.bomber}, {&t.bomb}, t.pings, 12).result());
    // Drops the first exchange's bytes, so the comparison below sees the second one alone.
    sent.str("");
    const auto orders = turn_exchange(link, log, messages, other, {}, {}, {}, 9).result();
    ASSERT_TRUE(orders);
    // The first turn's MOVE 11 4 would show up here if its orders survived.
    EXPECT_FALSE(orders->move);
    EXPECT_EQ(sent.str(), "TO PLAYER a_1 [STARTING TURN 9]\n" + turn_text(other, {}, {}, {}, 9) +
                              ".\nREAD PLAYER a_1\n.\n");
}

TEST(TurnExchange, FailedExchangesLogAndGiveCodeOne) {
    struct Case {
        const char* replies;
        const char* sent_after_turn;
        const char* log;
    };
    // The first three cases fail on the reply to the turn text, so READ PLAYER is never sent;
    // lower-case ok does not count as OK. The other three fail on the second reply, where MOVE 1 1
    // is ignored because its status is DIED, and where input that has run out counts as a failure.
    const Case cases[] = {
        {"DIED\n.\n", "", "Runner could not send data to a_1\n"},
        {"ok\n.\n", "", "Runner could not send data to a_1\n"},
        {"", "", "Runner could not send data to a_1\n"},
        {"OK\n.\nDIED\nMOVE 1 1\n.\n", "READ PLAYER a_1\n.\n",
         "Error in reading response from player a_1\n"},
        {"OK\n.\nFAILED\n.\n", "READ PLAYER a_1\n.\n",
         "Error in reading response from player a_1\n"},
        {"OK\n.\n", "READ PLAYER a_1\n.\n", "Error in reading response from player a_1\n"},
    };
    for (const Case& c : cases) {
        ShooterBot me{"a_1", 0, 0};
        std::istringstream replies{c.replies};
        std::ostringstream sent;
        std::ostringstream log;
        RunnerLink link{replies, sent};
        TurnMessages messages;
        const auto orders = turn_exchange(link, log, messages, me, {}, {}, {}, 0).result();
        ASSERT_FALSE(orders) << c.replies;
        // The code is the same for both steps; only the log line tells them apart.
        EXPECT_EQ(orders.error(), 1);
        EXPECT_EQ(sent.str(), "TO PLAYER a_1 [STARTING TURN 0]\n" + turn_text(me, {}, {}, {}, 0) +
                                  ".\n" + c.sent_after_turn)
            << c.replies;
        EXPECT_EQ(log.str(), c.log) << c.replies;
    }
}

TEST(TurnExchange, AnEmptyAnswerIsNoOrders) {
    ShooterBot me{"a_1", 0, 0};
    std::istringstream replies{"OK\n.\nOK\n.\n"};
    std::ostringstream sent;
    std::ostringstream log;
    RunnerLink link{replies, sent};
    TurnMessages messages;
    const auto orders = turn_exchange(link, log, messages, me, {}, {}, {}, 0).result();
    ASSERT_TRUE(orders);
    // An OK reply with an empty body is a success without orders, unlike the failures above: the
    // result holds a value and nothing is logged.
    EXPECT_FALSE(orders->move || orders->shoot || orders->ping);
    EXPECT_TRUE(orders->dots.empty() && orders->lines.empty());
    EXPECT_EQ(log.str(), "");
}

} // namespace
} // namespace arena
