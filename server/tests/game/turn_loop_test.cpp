/*
 * Covers the turn loop from single steps up to a whole run: advance_bullets and
 * rotate_player_lists are called alone, play_turn for one turn, and run for a match with its
 * opening frame and scores. The server's messages go through a RunnerLink into a string, which the
 * helpers split up again, while its replies come from a prepared string of plain OKs. Within a
 * turn the tests rely on this order: bullets fly, the dead are removed, and bullets that stopped
 * disappear after the frame has been sent.
 */
#include "entities/bot_classes.hpp"
#include "game/deaths.hpp"
#include "game/turn_loop.hpp"
#include "runner/runner_link.hpp"
#include "support/text_map.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace arena {
namespace {

using testing::open_map;

struct Message {
    std::string header;
    std::string body;
};

// Splits what the server wrote into messages: a header line, body lines, a "." line.
std::vector<Message> messages_in(const std::string& output) {
    std::vector<Message> messages;
    std::istringstream lines(output);
    std::string line;
    bool in_message = false;
    // The "." line is dropped and the line after it opens the next message. Body lines get their
    // line break back, so a body of one line still ends with one.
    while (std::getline(lines, line)) {
        if (!in_message) {
            messages.push_back(Message{line, ""});
            in_message = true;
        } else if (line == ".") {
            in_message = false;
        } else {
            messages.back().body += line + "\n";
        }
    }
    return messages;
}

std::vector<std::string> headers_of(const std::vector<Message>& messages) {
    std::vector<std::string> headers;
    headers.reserve(messages.size());
    for (const Message& message : messages) {
        headers.push_back(message.header);
    }
    return headers;
}

// A reply is a status line, no body and the closing "." line.
std::string ok_replies(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "OK\n.\n";
    }
    return text;
}

// A game on an open 30 x 10 map with the named owners (one bot each) whose spawn queue has
// been emptied, so that the tests place bots themselves and no INIT exchange happens.
class TurnLoop : public ::testing::Test {
protected:
    // With two owners, seed 1 swaps them, so after build({"red", "blue"}, ...) player index 0 is
    // blue and 1 is red. The tests therefore address players by index. A failed assertion in here
    // leaves just this function and not the calling test.
    void build(const std::vector<std::string>& owners, std::uint32_t turn_limit) {
        std::vector<PlayerSpec> player_specs;
        Map map = open_map(30, 10);
        for (std::size_t i = 0; i < owners.size(); ++i) {
            player_specs.push_back(PlayerSpec{owners[i] + "_1", owners[i], 1});
            map.spawn_points.push_back(Point{static_cast<std::int32_t>(i), 0});
        }
        auto made = Game::create(player_specs, map, turn_limit, 1, log);
        ASSERT_TRUE(made.has_value());
        game.emplace(std::move(*made));
        game->spawn_queue.clear();
        log.str("");
    }

    // The owner is passed as an index and is not looked up, so a test can place ids for which the
    // game has no spec.
    Bot& place(std::uint32_t id, std::uint16_t player, Point at) {
        auto made = ShooterBot::create("bot_" + std::to_string(id), id, player, at, game->map,
                                       game->positions);
        auto& bot = std::get<std::unique_ptr<Bot>>(made);
        Bot& placed = *bot;
        game->bots[id] = std::move(bot);
        return placed;
    }

    // The id is both the key in game->bullets and part of the bullet, and the two must match. 6.0F
    // is the distance flown per turn, so a bullet starting at x = 5 ends its first turn at x = 11.
    void add_bullet(std::uint32_t id, Point start, Point target, float damage,
                    std::uint16_t owner) {
        game->bullets.emplace(
            id, std::make_unique<BasicBullet>(start, target, damage, owner, 99, 6.0F, 5, id));
    }

    // The link works on the two streams declared before it, so they must be built first and
    // destroyed last. A hundred replies are more than any test here uses up.
    std::istringstream in{ok_replies(100)};
    std::ostringstream out;
    RunnerLink link{in, out};
    std::ostringstream log;
    std::optional<Game> game;
};

TEST_F(TurnLoop, ATurnLimitOfZeroPlaysNoTurnButStillOpensAndScores) {
    build({}, 0);
    // Even without a turn the frame that opens the match and the scores are sent, and no turn
    // header is logged.
    run(*game, link);
    EXPECT_EQ(log.str(), "");
    EXPECT_EQ(headers_of(messages_in(out.str())),
              (std::vector<std::string>{"TO OBSERVER", "SCORES"}));
    EXPECT_EQ(game->turn, 0U);
}

TEST_F(TurnLoop, EveryTurnLogsItsHeaderAndSendsOneFrame) {
    struct Case {
        std::uint32_t turn_limit;
        std::string log;
    };
    const Case cases[] = {
        {1, "\n\n Turn 0\n\n"},
        {3, "\n\n Turn 0\n\n\n\n Turn 1\n\n\n\n Turn 2\n\n"},
    };
    for (const Case& c : cases) {
        // Setting new text does not reset the stream's error flags, so they are cleared in case
        // the last round ended in a failed read.
        in.clear();
        in.str(ok_replies(100));
        out.str("");
        build({}, c.turn_limit);
        run(*game, link);
        EXPECT_EQ(log.str(), c.log);
        const std::vector<Message> messages = messages_in(out.str());
        // One opening frame plus one per turn: a limit of 3 gives four observer messages and then
        // the scores.
        std::vector<std::string> expected(c.turn_limit + 1, "TO OBSERVER");
        expected.emplace_back("SCORES");
        EXPECT_EQ(headers_of(messages), expected);
        // Index 0 is the opening frame, so the frame of a turn is found one further on.
        for (std::uint32_t turn = 0; turn < c.turn_limit; ++turn) {
            EXPECT_TRUE(messages[turn + 1].body.starts_with("{\"turn\":" + std::to_string(turn)))
                << messages[turn + 1].body;
        }
        EXPECT_EQ(game->turn, c.turn_limit) << "the scores see the final turn number";
    }
}

TEST_F(TurnLoop, TheOpeningFrameHoldsTheZonesBuiltFromTheMap) {
    build({}, 0);
    // The seeds are added after Game::create, so the zones must be built by run. Each gets the
    // radius 7 and keeps the value of its seed.
    game->map.zone_seeds = {ZoneSeed{Point{5, 5}, 20}, ZoneSeed{Point{20, 3}, 15}};
    run(*game, link);
    EXPECT_EQ(game->zones,
              (std::vector<Zone>{Zone{Point{5, 5}, 7, 20}, Zone{Point{20, 3}, 7, 15}}));
    const std::vector<Message> messages = messages_in(out.str());
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages.front().body.find("\"zones\":[{"), std::string::npos)
        << messages.front().body;
}

TEST_F(TurnLoop, ABulletThatStopsIsStillInTheTurnFrameAndGoneAfterTheTurn) {
    build({}, 1);
    // The map is 30 cells wide and the bullet would reach 27 + 6 = 33. The other bullet gets from
    // 2 to 8 and stays in the game.
    add_bullet(0, Point{27, 5}, Point{29, 5}, 4.0F, 0); // runs off the map this turn
    add_bullet(1, Point{2, 5}, Point{20, 5}, 4.0F, 0);  // keeps flying
    play_turn(*game, link);
    const std::vector<Message> messages = messages_in(out.str());
    ASSERT_EQ(messages.size(), 1U);
    const std::string& frame = messages.front().body;
    // There are no bots in this game, so their ids cannot match the text searched for.
    EXPECT_NE(frame.find("\"id\":0"), std::string::npos) << frame;
    EXPECT_NE(frame.find("\"id\":1"), std::string::npos) << frame;
    ASSERT_EQ(game->bullets.size(), 1U);
    EXPECT_TRUE(game->bullets.contains(1));
}

TEST_F(TurnLoop, PingsOfTheTurnAreInItsFrameAndDrawingsOfTheLastTurnAreNot) {
    build({"red"}, 1);
    Player& red = game->players.at(0);
    // Old and pending pings differ in position and value, so a turn that kept the old list would
    // be noticed.
    red.pings = {Ping{Point{1, 1}, 1, 0, 0, 1}};
    red.pending_pings = {Ping{Point{7, 3}, 4, 0, 0, 1}};
    game->debug_drawings = {DebugDrawing{0, 1.0F, 2.0F, 0.0F, 0.0F, 0xFF, 0, 0}};
    play_turn(*game, link);
    const std::vector<Message> messages = messages_in(out.str());
    ASSERT_EQ(messages.size(), 1U);
    const std::string& frame = messages.front().body;
    EXPECT_NE(frame.find("\"debug_draw\":[]"), std::string::npos) << frame;
    EXPECT_EQ(red.pings, (std::vector<Ping>{Ping{Point{7, 3}, 4, 0, 0, 1}}));
    EXPECT_TRUE(red.pending_pings.empty());
    // The lists are rotated before the frame is sent; otherwise the new ping would reach the
    // observer a turn late.
    EXPECT_EQ(frame.find("\"pings\":[]"), std::string::npos) << frame;
}

TEST_F(TurnLoop, RotationHandsEveryPlayerItsPendingPings) {
    build({"red", "blue"}, 1);
    game->players.at(0).pings = {Ping{Point{1, 1}, 1, 0, 0, 1}};
    game->players.at(0).pending_pings = {Ping{Point{2, 2}, 2, 0, 0, 1},
                                         Ping{Point{3, 3}, 3, 0, 0, 1}};
    // This player has nothing pending and must end up with an empty list, not with the pings of
    // the turn before.
    game->players.at(1).pings = {Ping{Point{4, 4}, 0, 1, 1, 1}};
    rotate_player_lists(*game);
    EXPECT_EQ(game->players.at(0).pings,
              (std::vector<Ping>{Ping{Point{2, 2}, 2, 0, 0, 1}, Ping{Point{3, 3}, 3, 0, 0, 1}}));
    EXPECT_TRUE(game->players.at(0).pending_pings.empty());
    EXPECT_TRUE(game->players.at(1).pings.empty());
}

TEST_F(TurnLoop, BulletsApplyTheirHitsInIdOrder) {
    build({"red", "blue"}, 1);
    Bot& target = place(0, 0, Point{10, 5});
    // In id order the heal gives 3 + 2 = 5 and the damage then leaves 1. The other way round the
    // damage would kill the bot, and the heal would find it dead. Negative damage is what makes a
    // bullet heal.
    target.health = 3;
    // Inserted in the other order: the heal (id 2) still lands before the damage (id 5).
    add_bullet(5, Point{10, 5}, Point{20, 5}, 4.0F, 1);
    add_bullet(2, Point{10, 5}, Point{20, 5}, -2.0F, 0);
    advance_bullets(*game);
    EXPECT_EQ(target.health, 1);
}

TEST_F(TurnLoop, ABulletCrossingTwoBotsHitsBoth) {
    build({"red", "blue"}, 1);
    Bot& first = place(4, 0, Point{5, 5});
    Bot& second = place(1, 0, Point{9, 5});
    // The flight goes from x = 3 to 9 and meets the bodies at 4 to 6 and 8 to 10. Both bots start
    // with 15 health and lose 4; the first hit does not stop the bullet.
    add_bullet(0, Point{3, 5}, Point{20, 5}, 4.0F, 1);
    advance_bullets(*game);
    EXPECT_EQ(first.health, 11);
    EXPECT_EQ(second.health, 11);
}

// A bullet remembers every bot id it crossed, also one that was already dead: the bot that
// comes back under that id is never hit by it, while other bots on its way still are.
TEST_F(TurnLoop, ABulletNeverHitsAnIdItCrossedWhileTheBotWasDead) {
    build({"red", "blue"}, 1);
    Bot& dying = place(1, 0, Point{8, 5});
    dying.health = 0; // dead, but on the map until the next removal
    add_bullet(0, Point{5, 5}, Point{30, 5}, 4.0F, 1);
    advance_bullets(*game); // flies (5, 5) .. (11, 5) across the dead body
    EXPECT_EQ(dying.health, 0);
    // The removal takes the bot out of game->bots, which owned it, so dying must not be used after
    // this call.
    remove_dead_bots(*game);
    EXPECT_EQ(log.str(), "Bot bot_1 died\n");

    // The new bot has the old id and lies across the second flight, as does the bot behind it.
    // Health 15 against 11 shows that the id made the difference and not the path.
    Bot& back = place(1, 0, Point{14, 5});
    Bot& other = place(2, 0, Point{17, 5});
    advance_bullets(*game); // flies (11, 5) .. (17, 5) across both bodies
    EXPECT_EQ(back.health, 15);
    EXPECT_EQ(other.health, 11);
}

TEST_F(TurnLoop, ABotKilledByABulletIsRemovedAndQueuedBeforeTheBotsAct) {
    build({"red", "blue"}, 20);
    place(0, 0, Point{10, 5}).health = 3;
    add_bullet(0, Point{10, 5}, Point{20, 5}, 4.0F, 1);
    game->turn = 12;
    play_turn(*game, link);
    // The log has no line about bot_0 taking its turn, which shows that the removal comes before
    // the bots act.
    EXPECT_EQ(log.str(), "\n\n Turn 12\n\nBot bot_0 died\n");
    EXPECT_TRUE(game->bots.empty());
    ASSERT_EQ(game->spawn_queue.size(), 1U);
    // The death falls in turn 12, so the respawn is due at 12 + 8 = 20.
    EXPECT_EQ(game->spawn_queue.front().spawn_turn, 20U);
    EXPECT_EQ(game->positions.find(Point{10, 5}), std::nullopt);
}

} // namespace
} // namespace arena
