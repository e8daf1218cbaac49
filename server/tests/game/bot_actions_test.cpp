/*
 * Plays single bot turns and single orders on a small floor and checks the exact log text together
 * with the game state left behind. A test builds an Arena, places its bots, loads the runner's
 * replies with script and then calls the code under test. The play_bot_turn tests go through the
 * link, so they also cover the message exchange, order parsing and the cooldown tick. The resolve
 * tests call one order's function straight on the game, which keeps its outcomes apart from
 * parsing. The last tests check log_line, the writer of such lines, on failing streams and on
 * lines of many lengths.
 */
#include "game/bot_actions.hpp"
#include "game/log_line.hpp"
#include "protocol/turn_message.hpp"
#include "support/arena.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <ios>
#include <limits>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace arena {
namespace {

using testing::Arena;
using testing::text_map;

// Class ids as Arena::place takes them; a shooter's TURN message shows the same 1 after its
// position.
constexpr std::uint32_t shooter = 1;
constexpr std::uint32_t miner = 4;

// A 12 x 12 floor, spawn cells in the top row, one wall cell at (3, 5).
Map floor_with_wall() {
    std::vector<std::string> rows(12, std::string(12, '.'));
    rows[0] = "SSSS........";
    // Rows are indexed y first, so [5][3] is the cell (3, 5). Bodies are 3 x 3, so a bot centred
    // on (5, 5) covers x = 4 to 6 and just clears this wall.
    rows[5][3] = '#';
    return text_map(rows);
}

// Two runner replies in a row: an empty OK for the delivery of the TURN message, then an OK
// carrying the answer to the read. A lone dot ends each reply, so a non-empty answer must bring
// its own final line end or the dot would be glued to its last order.
std::string answered(const std::string& answer) {
    return "OK\n.\nOK\n" + answer + ".\n";
}

TEST(PlayBotTurn, ShotThenMoveWhateverTheLineOrder) {
    // Both line orders must give the same log and state, so the sequence comes from the kind of
    // order and not from its place in the answer.
    for (const char* answer : {"MOVE 6 5\nSHOOT 9 9\n", "SHOOT 9 9\nMOVE 6 5\n"}) {
        Arena arena({"a_1"}, floor_with_wall());
        Game& game = *arena.game;
        Bot& bot = arena.place(shooter, "a_1", {5, 5});
        arena.script(answered(answer));
        play_bot_turn(game, arena.link, bot.bot_id);

        EXPECT_EQ(arena.log.str(), "Bot a_1 is taking is turn\n"
                                   "Bot a_1 shot at 9, 9\n"
                                   "Bot a_1 moved to 6, 5\n")
            << answer;
        ASSERT_EQ(game.bullets.size(), 1U);
        const Bullet& bullet = *game.bullets.begin()->second;
        // The bullet starts at (5, 5) although the bot ends the turn at (6, 5), which proves the
        // shot was resolved before the move.
        EXPECT_EQ(bullet.start, (Point{5, 5}));
        EXPECT_EQ(bullet.target, (Point{9, 9}));
        EXPECT_EQ(bullet.bot_id, bot.bot_id);
        EXPECT_EQ(bot.position, (Point{6, 5}));
        // The shot sets the cooldown and the tick at the end of the same turn already takes one
        // off, so 4 is what remains for the next turn.
        EXPECT_EQ(bot.shoot_cooldown, 4U);
        // The TURN message showed the bot as it was before its orders.
        EXPECT_EQ(arena.sent.str(), "TO PLAYER a_1 [STARTING TURN 0]\n"
                                    "TURN 0\nMY_BOT 3\n5 5 1 0\n15\n0\n"
                                    "VISIBLE_BOTS 0\nVISIBLE_BULLETS 0\nPINGS 0\n"
                                    ".\nREAD PLAYER a_1\n.\n");
    }
}

TEST(PlayBotTurn, ShowsVisibleBotsAndTheLastTurnsPingsOfItsPlayer) {
    Arena arena({"a_1", "a_2", "b_3"}, floor_with_wall());
    Game& game = *arena.game;
    Bot& me = arena.place(shooter, "a_1", {5, 5});
    const Bot& mate = arena.place(miner, "a_2", {9, 9});
    const Bot& enemy = arena.place(shooter, "b_3", {9, 2});
    // The last field is the number from the pinging bot's name: 2 for a_2 here, 1 for a_1 below.
    const Ping ping{{4, 4}, 3, me.player, mate.bot_id, 2};
    game.players.at(me.player).pings = {ping};
    // A pending ping must stay out of this turn's message; the expected text below lists just the
    // one in pings.
    game.players.at(me.player).pending_pings = {{{1, 1}, 1, me.player, me.bot_id, 1}};
    game.turn = 6;
    arena.script(answered(""));
    play_bot_turn(game, arena.link, me.bot_id);

    // The message lists visible bots by ascending bot id. The test doesn't assume which of the two
    // got the lower id, so it puts the expected list in order itself.
    std::vector<const Bot*> seen{&mate, &enemy};
    if (enemy.bot_id < mate.bot_id) {
        std::swap(seen[0], seen[1]);
    }
    EXPECT_EQ(arena.sent.str(), "TO PLAYER a_1 [STARTING TURN 6]\n" +
                                    turn_text(me, seen, {}, {ping}, 6) + ".\nREAD PLAYER a_1\n.\n");
}

// Lines that don't parse, such as a lower-case move or a SHOOT without numbers, are dropped
// without a log line. When the delivery fails, that one reply is enough because no read follows.
// When the read fails, its body is ignored, so the MOVE in the last case leaves the bot at (5, 5).
TEST(PlayBotTurn, FailedOrEmptyAnswersStillTickTheCooldown) {
    struct Case {
        const char* replies;
        const char* log;
    };
    const Case cases[] = {
        {"OK\n.\nOK\n.\n", "Bot a_1 is taking is turn\n"},
        {"OK\n.\nOK\nmove 6 5\nSHOOT x\n.\n", "Bot a_1 is taking is turn\n"},
        {"DIED\n.\n", "Bot a_1 is taking is turn\n"
                      "Runner could not send data to a_1\n"
                      "Invalid turn response - code 1\n"},
        {"OK\n.\nDIED\nMOVE 6 5\n.\n", "Bot a_1 is taking is turn\n"
                                       "Error in reading response from player a_1\n"
                                       "Invalid turn response - code 1\n"},
    };
    for (const Case& c : cases) {
        Arena arena({"a_1"}, floor_with_wall());
        Bot& bot = arena.place(shooter, "a_1", {5, 5});
        bot.shoot_cooldown = 3;
        arena.script(c.replies);
        play_bot_turn(*arena.game, arena.link, bot.bot_id);
        EXPECT_EQ(arena.log.str(), c.log) << c.replies;
        // Started at 3, so one tick per turn gives 2 even when the exchange failed.
        EXPECT_EQ(bot.shoot_cooldown, 2U) << c.replies;
        EXPECT_EQ(bot.position, (Point{5, 5})) << c.replies;
    }
}

TEST(PlayBotTurn, CooldownRefusesShotsUntilItHasRunOut) {
    Arena arena({"a_1"}, floor_with_wall());
    Game& game = *arena.game;
    Bot& bot = arena.place(shooter, "a_1", {5, 5});
    std::string log;
    // The shot on turn 7 leaves 4 after that turn's tick. Turns 8 to 11 find 4, 3, 2 and 1 and
    // refuse; the tick of turn 11 reaches 0, so turn 12 fires again.
    for (std::uint32_t turn = 7; turn <= 12; ++turn) {
        game.turn = turn;
        arena.script(answered("SHOOT 9 9\n"));
        play_bot_turn(game, arena.link, bot.bot_id);
        // Adding up the logs works because script starts a fresh one each turn; otherwise earlier
        // lines would be repeated in the sum.
        log += arena.log.str();
    }
    EXPECT_EQ(log, "Bot a_1 is taking is turn\nBot a_1 shot at 9, 9\n"
                   "Bot a_1 is taking is turn\nBot a_1 failed to shoot: cooldown\n"
                   "Bot a_1 is taking is turn\nBot a_1 failed to shoot: cooldown\n"
                   "Bot a_1 is taking is turn\nBot a_1 failed to shoot: cooldown\n"
                   "Bot a_1 is taking is turn\nBot a_1 failed to shoot: cooldown\n"
                   "Bot a_1 is taking is turn\nBot a_1 shot at 9, 9\n");
    // Refused shots make no bullet and use no bullet number.
    ASSERT_EQ(game.bullets.size(), 2U);
    EXPECT_EQ(game.bullets.begin()->second->id + 1, game.bullets.rbegin()->second->id);
}

TEST(PlayBotTurn, DebugDrawingsInAnswerOrderDotsBeforeLines) {
    Arena arena({"a_1", "b_2"}, floor_with_wall());
    Game& game = *arena.game;
    const Bot& bot = arena.place(shooter, "b_2", {5, 5});
    // A drawing from another bot is already there and must stay in front: a turn appends to the
    // list and doesn't replace it.
    game.debug_drawings = {{0, 1.0F, 1.0F, 0.0F, 0.0F, 0, 99, 9}};
    // A dot without a colour falls back to 0xFF0000, as does the line. The last DEBUG_LINE has
    // three numbers where two end points need four, so it adds nothing.
    arena.script(answered("DEBUG_DOT 1 2 0x00ff00\n"
                          "DEBUG_LINE 0 0 3.5 4\n"
                          "DEBUG_DOT 5.5 6\n"
                          "DEBUG_LINE 1 1 1\n"));
    play_bot_turn(game, arena.link, bot.bot_id);
    const std::uint32_t id = bot.bot_id;
    const std::uint16_t player = bot.player;
    EXPECT_EQ(game.debug_drawings, (std::vector<DebugDrawing>{
                                       {0, 1.0F, 1.0F, 0.0F, 0.0F, 0, 99, 9},
                                       {0, 1.0F, 2.0F, 0.0F, 0.0F, 0x00FF00, id, player},
                                       {0, 5.5F, 6.0F, 0.0F, 0.0F, 0xFF0000, id, player},
                                       {1, 0.0F, 0.0F, 3.5F, 4.0F, 0xFF0000, id, player},
                                   }));
}

// One step along one axis is the limit, so the diagonal (6, 6) is too far. Moving to the own cell
// succeeds, which means a bot's own body must not count as blocking. The int_max target checks
// that the distance test holds for far coordinates, where squaring the difference in 32 bits would
// overflow.
TEST(ResolveMove, OutcomesAndTheirLogLines) {
    struct Case {
        Point target;
        const char* log;
        Point after;
    };
    constexpr std::int32_t int_max = std::numeric_limits<std::int32_t>::max();
    const Case cases[] = {
        {{6, 5}, "Bot a_1 moved to 6, 5\n", {6, 5}},
        {{5, 4}, "Bot a_1 moved to 5, 4\n", {5, 4}},
        {{5, 5}, "Bot a_1 moved to 5, 5\n", {5, 5}},
        {{6, 6}, "Bot a_1 failed to move: too far\n", {5, 5}},
        {{5, 7}, "Bot a_1 failed to move: too far\n", {5, 5}},
        {{int_max, 5}, "Bot a_1 failed to move: too far\n", {5, 5}},
        // The body at (4, 5) would cover the wall cell (3, 5).
        {{4, 5}, "Bot a_1 failed to move: blocked by wall\n", {5, 5}},
        // The body at (5, 6) would overlap b_2's body, which starts at y = 7.
        {{5, 6}, "Bot a_1 failed to move: blocked by another bot\n", {5, 5}},
    };
    for (const Case& c : cases) {
        Arena arena({"a_1", "b_2"}, floor_with_wall());
        Bot& bot = arena.place(shooter, "a_1", {5, 5});
        arena.place(shooter, "b_2", {5, 8});
        arena.script("");
        resolve_move(*arena.game, bot.bot_id, c.target);
        EXPECT_EQ(arena.log.str(), c.log);
        EXPECT_EQ(bot.position, c.after) << c.log;
        // The position index must agree with bot.position after a refused move as well as after a
        // successful one.
        EXPECT_EQ(arena.game->positions.find(c.after)->bot_id, bot.bot_id);
    }
}

// Targets may lie off the map, but each coordinate is limited to 100000000 either way, limits
// included. The int_min cases matter because its absolute value doesn't fit in an int32_t, so a
// bounds test that negates it would overflow.
TEST(ResolveShoot, OutcomesAndTheirLogLines) {
    struct Case {
        std::uint32_t class_id;
        Point target;
        const char* log;
        bool fired;
    };
    constexpr std::int32_t int_min = std::numeric_limits<std::int32_t>::min();
    const Case cases[] = {
        {shooter, {9, 9}, "Bot a_1 shot at 9, 9\n", true},
        {shooter, {5, 5}, "Bot a_1 failed to shoot: attempt to shoot at own position\n", false},
        {shooter, {100000000, -100000000}, "Bot a_1 shot at 100000000, -100000000\n", true},
        {shooter, {-3, 500}, "Bot a_1 shot at -3, 500\n", true},
        {shooter, {100000001, 0}, "Bot a_1 failed to shoot: coordinates out of bounds\n", false},
        {shooter, {0, -100000001}, "Bot a_1 failed to shoot: coordinates out of bounds\n", false},
        {shooter, {int_min, 0}, "Bot a_1 failed to shoot: coordinates out of bounds\n", false},
        // Out of bounds is tested before the own position.
        {miner, {5, int_min}, "Bot a_1 failed to shoot: coordinates out of bounds\n", false},
        // A miner lays its mine on its own cell; the log shows the cell it asked for.
        {miner, {5, 5}, "Bot a_1 shot at 5, 5\n", true},
    };
    for (const Case& c : cases) {
        Arena arena({"a_1"}, floor_with_wall());
        Game& game = *arena.game;
        Bot& bot = arena.place(c.class_id, "a_1", {5, 5});
        arena.script("");
        resolve_shoot(game, bot.bot_id, c.target);
        EXPECT_EQ(arena.log.str(), c.log);
        EXPECT_EQ(game.bullets.size(), c.fired ? 1U : 0U) << c.log;
        // A refused shot must not cost the bot its cooldown; it starts at 0 and stays there.
        EXPECT_EQ(bot.shoot_cooldown != 0, c.fired) << c.log;
    }
}

TEST(ResolveShoot, MinersMineKeepsItsSubstituteTarget) {
    Arena arena({"a_1"}, floor_with_wall());
    Game& game = *arena.game;
    Bot& bot = arena.place(miner, "a_1", {8, 8});
    arena.script("");
    resolve_shoot(game, bot.bot_id, {8, 8});
    ASSERT_EQ(game.bullets.size(), 1U);
    // The bullet stores (-1, -1) in place of the requested (8, 8), so code that needs the mine's
    // cell can't take it from target.
    EXPECT_EQ(game.bullets.begin()->second->target, (Point{-1, -1}));
    EXPECT_EQ(game.bullets.begin()->first, game.bullets.begin()->second->id);
}

// Values 0 to 4 are accepted, and on this 12 x 12 floor coordinates 0 to 11, so the cases sit on
// both sides of each limit.
TEST(ResolvePing, OutcomesAndTheirLogLines) {
    struct Case {
        Point position;
        std::uint32_t value;
        const char* log;
        bool kept;
    };
    const Case cases[] = {
        {{3, 3}, 4, "Bot a_7 pinged at 3, 3 with value 4\n", true},
        {{0, 0}, 0, "Bot a_7 pinged at 0, 0 with value 0\n", true},
        {{11, 11}, 1, "Bot a_7 pinged at 11, 11 with value 1\n", true},
        {{3, 3}, 5, "Bot a_7 tried to ping with value 5 which is too high\n", false},
        {{3, 3},
         4294967295U,
         "Bot a_7 tried to ping with value 4294967295 which is too high\n",
         false},
        {{-1, 3}, 1, "Bot a_7 tried to ping outside map at -1, 3\n", false},
        {{12, 0}, 1, "Bot a_7 tried to ping outside map at 12, 0\n", false},
        {{0, 12}, 1, "Bot a_7 tried to ping outside map at 0, 12\n", false},
        // The value is tested first.
        {{-1, 3}, 9, "Bot a_7 tried to ping with value 9 which is too high\n", false},
    };
    for (const Case& c : cases) {
        Arena arena({"a_7"}, floor_with_wall());
        Game& game = *arena.game;
        const Bot& bot = arena.place(shooter, "a_7", {5, 5});
        arena.script("");
        resolve_ping(game, bot.bot_id, c.position, c.value);
        EXPECT_EQ(arena.log.str(), c.log);
        const Player& player = game.players.at(bot.player);
        // An accepted ping waits in pending_pings; it must not show up in pings, the list a TURN
        // message is built from, during the same turn.
        EXPECT_TRUE(player.pings.empty());
        if (c.kept) {
            EXPECT_EQ(player.pending_pings,
                      (std::vector<Ping>{{c.position, c.value, bot.player, bot.bot_id, 7}}));
        } else {
            EXPECT_TRUE(player.pending_pings.empty()) << c.log;
        }
    }
}

// Log lines go to the stream's buffer as the stream's own write would hand them over: not at
// all once the stream has failed, and a buffer that takes only part of a line fails it.
TEST(LogLine, AFailedLogTakesNoMoreLinesAndAShortWriteFailsIt) {
    Arena arena({"a_1"}, floor_with_wall());
    Game& game = *arena.game;
    log_line(game, "Bot ", std::string("a_1"), " moved to ", 5, ", ", -6, '\n');
    // Sets the failure by hand: the line after it must leave no trace in the buffer.
    arena.log.setstate(std::ios::failbit);
    log_line(game, "lost\n");
    EXPECT_EQ(arena.log.str(), "Bot a_1 moved to 5, -6\n");

    // Takes at most four bytes in all.
    struct FourBytes final : std::streambuf {
        std::string taken;
        std::streamsize xsputn(const char* s, std::streamsize n) override {
            // Room left of the four bytes. The first line takes 3, so the second finds room for 1,
            // stores its "c" and reports 1 of 3 written, which must turn the stream bad.
            const auto room = static_cast<std::streamsize>(4 - taken.size());
            taken.append(s, static_cast<std::size_t>(std::min(n, room)));
            return std::min(n, room);
        }
    } four;
    std::ostream short_log(&four);
    game.log = &short_log;
    log_line(game, "ab\n");
    EXPECT_TRUE(short_log.good());
    log_line(game, "cd\n");
    EXPECT_TRUE(short_log.bad());
    // Goes to a stream that is already bad, so taken must end with the "c" of the line before.
    log_line(game, "e\n");
    EXPECT_EQ(four.taken, "ab\nc");
}

// Lines of every length, around the room a line is built in on the stack, come out whole.
TEST(LogLine, LinesOfAnyLengthComeOutWhole) {
    Arena arena({"a_1"}, floor_with_wall());
    Game& game = *arena.game;
    std::string expected;
    std::vector<std::size_t> lengths = {0, 1000, 100000};
    // The fixed text and the two numbers add 38 characters, so these names give lines of 188 to
    // 297 characters in steps of one.
    for (std::size_t length = 150; length < 260; ++length) {
        lengths.push_back(length);
    }
    for (const std::size_t length : lengths) {
        const std::string name(length, 'n');
        // Uses the longest int values in both directions. The minimum is written as a subtraction
        // because 2147483648 doesn't fit in an int, and the argument would get a wider type.
        log_line(game, "Bot ", name, " moved to ", 2147483647, ", ", -2147483647 - 1, '\n');
        expected += "Bot " + name + " moved to 2147483647, -2147483648\n";
    }
    // Compares the end of the log. Were the log shorter than expected, the unsigned subtraction
    // would wrap and substr would throw, which fails the test too.
    EXPECT_EQ(arena.log.str().substr(arena.log.str().size() - expected.size()), expected);
}

} // namespace
} // namespace arena
