/*
 * Plays scripted exchanges between a game server and its bots against a Router and compares the
 * actions it returns with expected lists. play() turns Step entries into Router calls at made-up
 * times and describe() turns the returned actions into short lines, so a script starts no process
 * and waits on no clock. The rules for replies, limits and records sit in one table of cases,
 * those for forks of a recording in a second; further tests read the facts the Router keeps per
 * bot or call it directly. The state of an exchange lives in the Router alone, so a script that
 * starts over needs a new one. A separate test checks that exchange records read back as they were
 * written.
 */
#include "run/router.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace gridarena {
namespace {

// One event of a scripted exchange, at a time in milliseconds from the start.
struct Step {
    // Server, ServerLog and Tick leave `bot` unused. The other four pass it on as the index of the
    // bot in the list of names the Router was built with.
    enum class What { Server, Bot, BotClosed, BotExited, InputClosed, ServerLog, Tick };
    // Not explicit, so that a braced list in a table becomes a Step. The defaults allow {99,
    // W::Tick} beside {0, W::Server, text}; a step for a second bot has to give a text too,
    // because the bot comes last.
    Step(int at, What w, std::string t = {}, std::size_t b = 0)
        : at_ms(at), what(w), text(std::move(t)), bot(b) {}
    // Counted from the start of the script, not from the step before. The longest script runs a
    // day, to 86'400'001 ms, which fits a 32-bit int; that ends at about 24 days.
    int at_ms;
    What what;
    std::string text; // Server: the message without its "." line; Bot: bytes; ServerLog: a line
    std::size_t bot;
};

using W = Step::What;

// Every action as one short line, so that a table can say what must happen in which order.
std::string describe(const Action& action) {
    // The variant holds one kind at a time, so the order of these tests does not matter. The
    // wording of the lines does: the expected lists compare it letter by letter.
    if (const auto* a = std::get_if<route::ToServer>(&action)) {
        std::string text = a->bytes;
        // "OK\n1\n.\n" becomes "OK\n1" here and "OK|1" below. The bytes must end in a line end and
        // the "." line: with fewer than three of them the unsigned subtraction would wrap round
        // and resize() would throw.
        text.resize(text.size() - 3); // the ".\n" line and the last line end of the body
        std::replace(text.begin(), text.end(), '\n', '|');
        return "server <- " + text;
    }
    if (const auto* b = std::get_if<route::ToBot>(&action)) {
        // Shows the first line only, so INIT with a whole map still reads "bot 0 <- INIT 0".
        // Without a line end, find() gives npos and substr() takes the whole text. A change
        // further down in a message has to be tested through the bot's last_message instead.
        return fmt::format("bot {} <- {}", b->bot, b->bytes.substr(0, b->bytes.find('\n')));
    }
    if (const auto* r = std::get_if<route::ReleaseBot>(&action)) {
        // Follows when a bot is stopped after failed answers or loses its place at INIT. Its
        // output may still arrive afterwards: one case records a late answer at 1010 ms for a bot
        // released at 1000 ms.
        return fmt::format("release {}", r->bot);
    }
    if (const auto* k = std::get_if<route::KillBot>(&action)) {
        // A bot that closes its input or its output gets the second form, since it may still end
        // by itself.
        return fmt::format("kill {} {}", k->bot, k->at_once ? "now" : "if it lingers");
    }
    if (const auto* r = std::get_if<route::Record>(&action)) {
        // The turn is the bot's own, not a count shared by the match, and the header text comes
        // from the same function for a given kind and detail, so these lines also pin down how a
        // record's header reads.
        return fmt::format("record {}: turn {} {}", r->bot, r->entry.turn,
                           io_header_text(r->entry.kind, r->entry.detail));
    }
    if (const auto* f = std::get_if<route::Frame>(&action)) {
        // The text carries no line end of its own, although some scripted frames end in one before
        // play() adds the end of the message.
        return "frame " + f->text;
    }
    if (std::holds_alternative<route::CloseServerInput>(action)) {
        // The reply to END, in place of an "OK". A message after it, like turn 9 in the table,
        // gives no action at all.
        return "close server input";
    }
    if (const auto* f = std::get_if<route::ServerFailed>(&action)) {
        return "server failed: " + f->text;
    }
    if (const auto* m = std::get_if<route::RecordingMismatch>(&action)) {
        // Ends a fork: the message that caused it gets no reply, and a read that follows in the
        // script gives no further action.
        return "mismatch: " + m->text;
    }
    // What is left must be a Warn. A new kind of action without a branch above would make std::get
    // throw std::bad_variant_access, and the test would fail rather than print a wrong line.
    return "warn " + std::get<route::Warn>(action).text;
}

// Feeds the steps to the Router in the order given and joins the actions of all of them into one
// list. A step that causes nothing adds nothing, so silence is tested by the lack of a line. The
// Router keeps its state between calls: a test can play one part, call the Router itself and then
// play the rest, with times still counted from the same start.
std::vector<std::string> play(Router& router, const std::vector<Step>& steps) {
    // The default TimePoint, which is also what tests use when they hand the Router a time
    // themselves. Both have to stay the same origin, or held_until() would not fit the times of
    // the steps.
    const TimePoint start{};
    std::vector<std::string> got;
    for (const auto& s : steps) {
        const auto now = start + std::chrono::milliseconds(s.at_ms);
        Actions actions;
        switch (s.what) {
        case W::Server: {
            // A new reader for each message, so nothing left over from one step can leak into the
            // next.
            MessageReader reader;
            reader.feed(s.text + "\n.\n");
            // next() is dereferenced unchecked, so the text must make one whole message once the
            // "." line is added. A second message inside the same text would never be taken out.
            actions = router.server_message(*reader.next(), now);
            break;
        }
        case W::Bot:
            // The bytes go in as they are, without an added "." line, so a step can hold half an
            // answer or, as in the case that resets the count of failures, three answers at once.
            actions = router.bot_output(s.bot, s.text, now);
            break;
        case W::BotClosed:
            actions = router.bot_output_closed(s.bot, now);
            break;
        case W::BotExited:
            // The scripted programs all end alike; the records show this status as "exited: status
            // 1".
            actions = router.bot_exited(s.bot, ExitStatus{false, 1}, now);
            break;
        case W::InputClosed:
            actions = router.bot_input_closed(s.bot, now);
            break;
        case W::ServerLog:
            actions = router.server_log_line(s.text, now);
            break;
        case W::Tick:
            // Time passes for the Router only through the times handed to it. A limit that runs
            // out with nothing else happening needs a Tick to be noticed, hence the pairs of ticks
            // at 99 and 100 ms: nothing yet at the first, the timeout at the second.
            actions = router.tick(now);
            break;
        }
        for (const auto& a : actions) {
            got.push_back(describe(a));
        }
    }
    return got;
}

// The first line is the server's address for the message and is not passed on: the bot gets "INIT
// 0". This header names no turn, so the turn in the records is the number after INIT.
const std::string init0 = "TO PLAYER a_1 Player init\nINIT 0";
// Gets no "OK" of its own. The reply is the answer itself or a status such as TIMEOUT or DIED, and
// it is held back until one of them is known.
const std::string read_a = "READ PLAYER a_1";
// The number stands in the header and in the body, as in turn(2): "[STARTING TURN 2]" and "TURN
// 2". Only the body reaches the bot.
std::string turn(int n) {
    return fmt::format("TO PLAYER a_1 [STARTING TURN {}]\nTURN {}", n, n);
}

// One script with the whole list of actions it must give, in order: an extra action fails the case
// as much as a missing one.
struct Case {
    std::string name;
    std::vector<Step> steps;
    std::vector<std::string> actions;
    // In order: the limit for INIT in ms, the one for a turn in ms, the bytes of an answer, and
    // how long the server may be silent. std::nullopt means no limit. Two more can follow, for the
    // notes on unreadable lines and the drawings per turn. With 1 and 1, of the bad lines x, y and
    // z the first is listed and "2 more lines" counted; of three drawings the first reaches the
    // server and two are taken out of the answer, while the bad lines stay in it.
    RouterLimits limits{1000, 100, 64, std::nullopt};
};

// Answers are paired with messages in the order these were sent, and timed from the sending, not
// from the read. In the case with the late answer, turn 1 goes out at 0 and times out at 100, and
// turn 2 goes out at 110. The output at 150 is therefore turn 1's, after 150 - 0 = 150.0 ms, and
// the one at 160 is turn 2's, after 160 - 110 = 50.0 ms. Without this pairing, one slow answer
// would shift all later ones by a turn.
TEST(Router, ExchangeRules) {
    const std::vector<Case> cases = {
        {"an answer in time goes to the server",
         {{0, W::Server, init0}, {0, W::Server, read_a}, {5, W::Bot, "1\n.\n"}},
         {"record 0: turn 0 received INIT", "bot 0 <- INIT 0", "server <- OK",
          "record 0: turn 0 answered in 5.0 ms", "server <- OK|1"}},
        {"INIT has its own, longer limit",
         {{0, W::Server, init0}, {0, W::Server, read_a}, {999, W::Tick}, {1000, W::Tick}},
         {"record 0: turn 0 received INIT", "bot 0 <- INIT 0", "server <- OK",
          "record 0: turn 0 timeout after 1000 ms", "server <- TIMEOUT"}},
        {"a late answer is discarded when it comes, the next one is the next turn's",
         {{0, W::Server, turn(1)},
          {0, W::Server, read_a},
          {99, W::Tick},
          {100, W::Tick},
          {110, W::Server, turn(2)},
          {110, W::Server, read_a},
          {150, W::Bot, "MOVE 1 1\n.\n"},
          {160, W::Bot, "MOVE 2 2\n.\n"}},
         {"record 0: turn 1 received TURN", "bot 0 <- TURN 1", "server <- OK",
          "record 0: turn 1 timeout after 100 ms", "server <- TIMEOUT",
          "record 0: turn 2 received TURN", "bot 0 <- TURN 2", "server <- OK",
          "record 0: turn 1 late answer discarded after 150.0 ms",
          "record 0: turn 2 answered in 50.0 ms", "server <- OK|MOVE 2 2"}},
        {"an answer given before it is asked for waits for the read",
         {{0, W::Server, turn(0)}, {3, W::Bot, "MOVE 1 0\n.\n"}, {50, W::Server, read_a}},
         {"record 0: turn 0 received TURN", "bot 0 <- TURN 0", "server <- OK",
          "record 0: turn 0 answered in 3.0 ms", "server <- OK|MOVE 1 0"}},
        {"an answer the server never read does not pass for the next one",
         {{0, W::Server, turn(0)}, {3, W::Bot, "MOVE 1 0\n.\n"}, {10, W::Server, turn(1)}},
         {"record 0: turn 0 received TURN", "bot 0 <- TURN 0", "server <- OK",
          "record 0: turn 0 answered in 3.0 ms", "record 0: turn 1 unread answer discarded",
          "record 0: turn 1 received TURN", "bot 0 <- TURN 1", "server <- OK"}},
        {"an answer over the size limit is refused",
         {{0, W::Server, turn(0)},
          {0, W::Server, read_a},
          {1, W::Bot, std::string(70, 'x') + "\n"},
          {2, W::Bot, ".\n"}},
         {"record 0: turn 0 received TURN", "bot 0 <- TURN 0", "server <- OK",
          "record 0: turn 0 answer refused: over 64 bytes", "server <- REFUSED"}},
        {"three failed answers in a row stop the bot for good",
         {{0, W::Server, turn(0)},
          {0, W::Server, read_a},
          {100, W::Tick},
          {100, W::Server, turn(1)},
          {100, W::Server, read_a},
          {200, W::Tick},
          {200, W::Server, turn(2)},
          {200, W::Server, read_a},
          {300, W::Tick},
          {300, W::Server, turn(3)}},
         {"record 0: turn 0 received TURN", "bot 0 <- TURN 0", "server <- OK",
          "record 0: turn 0 timeout after 100 ms", "server <- TIMEOUT",
          "record 0: turn 1 received TURN", "bot 0 <- TURN 1", "server <- OK",
          "record 0: turn 1 timeout after 100 ms", "server <- TIMEOUT",
          "record 0: turn 2 received TURN", "bot 0 <- TURN 2", "server <- OK",
          "record 0: turn 2 timeout after 100 ms", "server <- TIMEOUT",
          "record 0: turn 2 stopped after 3 failed answers in a row", "release 0",
          "server <- DIED"}},
        {"an answer in time resets the count of failures",
         {{0, W::Server, turn(0)},
          {0, W::Server, read_a},
          {100, W::Tick},
          {100, W::Server, turn(1)},
          {100, W::Server, read_a},
          {200, W::Tick},
          {200, W::Server, turn(2)},
          {200, W::Server, read_a},
          {250, W::Bot, "MOVE 0 0\n.\nMOVE 0 0\n.\nMOVE 1 1\n.\n"},
          {300, W::Server, turn(3)},
          {300, W::Server, read_a},
          {400, W::Tick}},
         {"record 0: turn 0 received TURN",
          "bot 0 <- TURN 0",
          "server <- OK",
          "record 0: turn 0 timeout after 100 ms",
          "server <- TIMEOUT",
          "record 0: turn 1 received TURN",
          "bot 0 <- TURN 1",
          "server <- OK",
          "record 0: turn 1 timeout after 100 ms",
          "server <- TIMEOUT",
          "record 0: turn 2 received TURN",
          "bot 0 <- TURN 2",
          "server <- OK",
          "record 0: turn 0 late answer discarded after 250.0 ms",
          "record 0: turn 1 late answer discarded after 150.0 ms",
          "record 0: turn 2 answered in 50.0 ms",
          "server <- OK|MOVE 1 1",
          "record 0: turn 3 received TURN",
          "bot 0 <- TURN 3",
          "server <- OK",
          "record 0: turn 3 timeout after 100 ms",
          "server <- TIMEOUT"}},
        {"a bot that ends while its answer is awaited is dead to the server",
         {{0, W::Server, turn(0)},
          {0, W::Server, read_a},
          {20, W::BotExited, ""},
          {30, W::Server, turn(1)}},
         {"record 0: turn 0 received TURN", "bot 0 <- TURN 0", "server <- OK",
          "record 0: turn 0 exited: status 1", "server <- DIED", "server <- DIED"}},
        {"a closed output can never answer: the bot is out and stopped if it lingers",
         {{0, W::Server, turn(0)},
          {1, W::Bot, "half an answer"},
          {2, W::BotClosed, ""},
          {3, W::Server, read_a}},
         {"record 0: turn 0 received TURN", "bot 0 <- TURN 0", "server <- OK",
          "record 0: turn 0 output without a \".\" line, not an answer", "kill 0 if it lingers",
          "server <- DIED"}},
        {"a read with nothing sent before it has no answer",
         {{0, W::Server, read_a}},
         {"server <- NO MESSAGE"}},
        {"no time limit: the read waits as long as it takes",
         {{0, W::Server, turn(0)},
          {0, W::Server, read_a},
          {86'400'000, W::Tick},
          {86'400'001, W::Bot, "MOVE 0 0\n.\n"}},
         {"record 0: turn 0 received TURN", "bot 0 <- TURN 0", "server <- OK",
          "record 0: turn 0 answered in 86400001.0 ms", "server <- OK|MOVE 0 0"},
         RouterLimits{std::nullopt, std::nullopt, 64, std::nullopt}},
        {"output nobody asked for is noted and dropped",
         {{0, W::Bot, "MOVE 0 0\n.\n"}},
         {"record 0: turn 0 unrequested answer discarded"}},
        {"a class choice the server cannot use puts the bot out of the match",
         {{0, W::ServerLog, "Spawning bot a_1 for player a"},
          {0, W::Server, init0},
          {0, W::Server, read_a},
          {2, W::Bot, "7\n.\n"},
          {3, W::ServerLog, "Invalid bot class : 7, spawning failed"}},
         {"record 0: turn 0 received INIT", "bot 0 <- INIT 0", "server <- OK",
          "record 0: turn 0 answered in 2.0 ms", "server <- OK|7",
          "record 0: turn 0 out of the match at INIT: class 7 is not one of 1 to 4 (server: "
          "\"Invalid bot class : 7, spawning failed\")",
          "release 0"}},
        {"an unreadable class choice is quoted",
         {{0, W::Server, init0},
          {0, W::Server, read_a},
          {2, W::Bot, "banana split\n.\n"},
          {3, W::ServerLog, "Error in reading bot_class_id from player a_1"}},
         {"record 0: turn 0 received INIT", "bot 0 <- INIT 0", "server <- OK",
          "record 0: turn 0 answered in 2.0 ms", "server <- OK|banana split",
          "record 0: turn 0 out of the match at INIT: answer \"banana split\" is no class "
          "number (server: \"Error in reading bot_class_id from player a_1\")",
          "release 0"}},
        {"an INIT answered too late puts the bot out of the match",
         {{0, W::Server, init0},
          {0, W::Server, read_a},
          {1000, W::Tick},
          {1000, W::ServerLog, "Player a_1 died during init"}},
         {"record 0: turn 0 received INIT", "bot 0 <- INIT 0", "server <- OK",
          "record 0: turn 0 timeout after 1000 ms", "server <- TIMEOUT",
          "record 0: turn 0 out of the match at INIT: no answer within init_ms = 1000 (server: "
          "\"Player a_1 died during init\")",
          "release 0"}},
        {"a released bot's late answer that comes as its output closes was kept in a buffer",
         {{0, W::Server, init0},
          {0, W::Server, read_a},
          {1000, W::Tick},
          {1000, W::ServerLog, "Player a_1 died during init"},
          {1010, W::Bot, "1\n.\n"},
          {1011, W::BotClosed, ""}},
         {"record 0: turn 0 received INIT", "bot 0 <- INIT 0", "server <- OK",
          "record 0: turn 0 timeout after 1000 ms", "server <- TIMEOUT",
          "record 0: turn 0 out of the match at INIT: no answer within init_ms = 1000 (server: "
          "\"Player a_1 died during init\")",
          "release 0", "record 0: turn 0 late answer discarded after 1010.0 ms"}},
        {"a TURN the server could not send is no loss at INIT",
         {{0, W::Server, turn(4)}, {0, W::ServerLog, "Runner could not send data to a_1"}},
         {"record 0: turn 4 received TURN", "bot 0 <- TURN 4", "server <- OK"}},
        {"a spawn point inside terrain: the bot never enters",
         {{0, W::ServerLog, "Spawning bot a_1 for player a"},
          {0, W::ServerLog, "SERVER ERROR : Failed to instantiate bot object - intersects wall "}},
         {"record 0: turn 0 never entered the map: its spawn point has no room for a body "
          "(server: \"SERVER ERROR : Failed to instantiate bot object - intersects wall\")"}},
        {"answer lines the server cannot read are noted, one by one",
         {{0, W::Server, turn(8)},
          {0, W::Server, read_a},
          {1, W::Bot,
           "MOVE 38,6\nSHOOT 3 4\n\n  \nmove 1 1\nMOVE 1.5 2\nDEBUG_DOT 1 2 green\nSHOOT 3\n"
           "HELLO\n\tMOVE  3 4 5\nPING 3 4 -1\nPING 3 4\nDEBUG_DOT 1 1e39 0\n"
           "DEBUG_LINE 1 2 3 4\nMOVE: 1 2\nSHOOT 2147483648 0\n.\n"}},
         {"record 0: turn 8 received TURN", "bot 0 <- TURN 8", "server <- OK",
          "record 0: turn 8 answered in 1.0 ms",
          "record 0: turn 8 line 1 not understood: \"MOVE 38,6\"",
          "record 0: turn 8 line 5 not understood: \"move 1 1\"",
          "record 0: turn 8 line 6 not understood: \"MOVE 1.5 2\"",
          "record 0: turn 8 line 8 not understood: \"SHOOT 3\"",
          "record 0: turn 8 line 9 not understood: \"HELLO\"",
          "record 0: turn 8 line 12 not understood: \"PING 3 4\"",
          "record 0: turn 8 line 13 not understood: \"DEBUG_DOT 1 1e39 0\"",
          "record 0: turn 8 line 15 not understood: \"MOVE: 1 2\"",
          "record 0: turn 8 line 16 not understood: \"SHOOT 2147483648 0\"",
          "server <- OK|MOVE 38,6|SHOOT 3 4||  |move 1 1|MOVE 1.5 2|DEBUG_DOT 1 2 green|SHOOT "
          "3|HELLO|\tMOVE  3 4 5|PING 3 4 -1|PING 3 4|DEBUG_DOT 1 1e39 0|DEBUG_LINE 1 2 3 "
          "4|MOVE: 1 2|SHOOT 2147483648 0"},
         RouterLimits{1000, 100, 4096, std::nullopt}},
        {"past their limits, notes are counted in one record and drawings are not passed on",
         {{0, W::Server, turn(2)},
          {0, W::Server, read_a},
          {1, W::Bot,
           "x\nDEBUG_DOT 1 1 0\ny\nMOVE 1 1\nDEBUG_LINE 0 0 1 1 0\nz\nDEBUG_DOT 2 2 0\n.\n"}},
         {"record 0: turn 2 received TURN", "bot 0 <- TURN 2", "server <- OK",
          "record 0: turn 2 answered in 1.0 ms", "record 0: turn 2 line 1 not understood: \"x\"",
          "record 0: turn 2 not understood: 2 more lines, not listed",
          "record 0: turn 2 debug drawings over drawings_per_turn = 1: 2 not drawn",
          "server <- OK|x|DEBUG_DOT 1 1 0|y|MOVE 1 1|z"},
         RouterLimits{1000, 100, 4096, std::nullopt, 1, 1}},
        {"a bot that closed its input is out: dead to the server, stopped if it lingers",
         {{0, W::Server, turn(0)},
          {0, W::Server, read_a},
          {5, W::InputClosed},
          {6, W::Server, turn(1)}},
         {"record 0: turn 0 received TURN", "bot 0 <- TURN 0", "server <- OK",
          "record 0: turn 0 closed its input", "server <- DIED", "kill 0 if it lingers",
          "server <- DIED"}},
        {"a server silent while no bot thinks has failed; a thinking bot is no silence",
         {{0, W::Server, turn(0)},
          {0, W::Server, read_a},
          {90, W::Bot, "MOVE 0 0\n.\n"},
          {5089, W::Tick},
          {5090, W::Tick},
          {5091, W::Tick}},
         {"record 0: turn 0 received TURN", "bot 0 <- TURN 0", "server <- OK",
          "record 0: turn 0 answered in 90.0 ms", "server <- OK|MOVE 0 0",
          "server failed: the server sent nothing for 5 s while no bot was thinking: it is "
          "stopped or stuck"},
         RouterLimits{1000, std::nullopt, 64, std::chrono::milliseconds(5000)}},
        {"messages to the observer and scores",
         {{0, W::Server, "TO OBSERVER\n{\"turn\":0}\n"},
          {0, W::Server, "SCORES\na 3"},
          {0, W::Server, "END"},
          {0, W::Server, turn(9)}},
         {"frame {\"turn\":0}", "server <- OK", "server <- OK", "close server input"}},
        {"an unknown message gets a status that says so",
         {{0, W::Server, "HELLO"}},
         {"warn the server sent a message with an unknown header \"HELLO\"",
          "server <- UNKNOWN MESSAGE"}},
    };
    // Each case has a Router of its own, since failures, pending answers and a bot's removal would
    // carry over. It knows one bot, a_1, which is why the lines speak of bot 0.
    for (const auto& c : cases) {
        Router router({"a_1"}, c.limits);
        // EXPECT rather than ASSERT, so one broken rule does not hide the cases after it; the name
        // tells which one failed.
        EXPECT_EQ(play(router, c.steps), c.actions) << c.name;
    }
}

// Silence is counted from the moment the runner was free again, not from the server's last
// message. The frame comes at 0 and the hold ends at 60 s, so with a limit of 5 s the server fails
// at 65'000 ms and not at 5'000. Otherwise the server would be blamed for time the runner itself
// spent.
TEST(Router, ARunnerHeldUpIsNoSilentServer) {
    Router router({"a_1"}, RouterLimits{1000, 100, 64, std::chrono::milliseconds(5000)});
    EXPECT_EQ(play(router, {{0, W::Server, "TO OBSERVER\n{}"}}),
              (std::vector<std::string>{"frame {}", "server <- OK"}));
    // The frame's reply went out only after a pause of a minute.
    router.held_until(TimePoint{} + std::chrono::seconds(60));
    // One millisecond short of the limit: 64'999 - 60'000 = 4'999.
    EXPECT_EQ(play(router, {{64'999, W::Tick}}), std::vector<std::string>{});
    // Only the number of actions is checked here; the table above holds the text of the failure.
    EXPECT_EQ(play(router, {{65'000, W::Tick}}).size(), 1u);
}

// The actions are ignored here; what counts is the state left behind. b_1 is never sent a message,
// so what the Router notes for a_1 is plainly a_1's own.
TEST(Router, KeepsTheFactsTheOutcomeIsMadeOf) {
    Router router({"a_1", "b_1"}, RouterLimits{1000, 100, 64, std::nullopt});
    play(router, {{0, W::Server, turn(0)},
                  {0, W::Server, read_a},
                  {100, W::Tick},
                  {100, W::Server, "SCORES\na 3\nb 4"},
                  {100, W::Server, "END"}});
    const auto& a = router.bots()[0];
    // A single timeout is counted but does not put the bot out.
    EXPECT_EQ((std::tuple{a.timeouts, a.gone, a.ended_early}), (std::tuple{1, false, false}));
    // Kept as the bot saw it: without the "TO PLAYER" line and with the line end.
    EXPECT_EQ(a.last_message, "TURN 0\n");
    EXPECT_TRUE(router.end_received());
    // The keys are the players' names as the SCORES lines give them, not the bots' names.
    EXPECT_EQ(router.scores(), (std::map<std::string, std::int64_t>{{"a", 3}, {"b", 4}}));
    // The result is the index into bots(). An unknown name gives std::nullopt, not an error.
    EXPECT_EQ(router.find_bot("b_1"), 1u);
    EXPECT_EQ(router.find_bot("c_1"), std::nullopt);
}

// b_1 has reached turn 19 by the time a_1's exit is learnt at 50 ms, yet the record says turn 3,
// the turn in which a_1's output closed. The close at 30 ms adds no record of its own because the
// answer before it was complete; it only asks for the kill.
TEST(Router, AnExitLearntTurnsAfterTheOutputClosedIsRecordedInTheTurnOfTheClose) {
    Router router({"a_1", "b_1"}, RouterLimits{1000, 100, 64, std::nullopt});
    EXPECT_EQ(play(router, {{0, W::Server, turn(3)},
                            {0, W::Server, read_a},
                            {20, W::Bot, "MOVE 1 1\n.\n"},
                            {30, W::BotClosed, ""},
                            {40, W::Server, "TO PLAYER b_1 [STARTING TURN 19]\nTURN 19"},
                            {50, W::BotExited, ""}}),
              (std::vector<std::string>{"record 0: turn 3 received TURN", "bot 0 <- TURN 3",
                                        "server <- OK", "record 0: turn 3 answered in 20.0 ms",
                                        "server <- OK|MOVE 1 1", "kill 0 if it lingers",
                                        "record 1: turn 19 received TURN", "bot 1 <- TURN 19",
                                        "server <- OK", "record 0: turn 3 exited: status 1"}));
}

TEST(Router, TellsAnswersKeptInABufferUntilTheEndAndLinesWithoutTheirDot) {
    // Plays an INIT that times out at 1000 ms and puts the bot out, then an answer, then the end
    // of the output. What decides is the gap between the last two: 1 ms in the first call and 1990
    // ms in the second. The exact border between them is not tested here.
    const auto lost_at_init = [](int answer_at, int closed_at) {
        Router router({"a_1"}, RouterLimits{1000, 100, 64, std::nullopt});
        play(router, {{0, W::Server, init0},
                      {0, W::Server, read_a},
                      {1000, W::Tick},
                      {1000, W::ServerLog, "Player a_1 died during init"},
                      {answer_at, W::Bot, "1\n.\n"},
                      {closed_at, W::BotClosed, ""}});
        return router.bots()[0].answered_at_exit;
    };
    EXPECT_TRUE(lost_at_init(1010, 1011));
    // A slow answer that came long before the program ended was no buffer's.
    EXPECT_FALSE(lost_at_init(1010, 3000));

    // Lines that came in time but without their "." line, three times: the bot is stopped, and
    // the answers it flushes as it ends tell the same.
    Router router({"a_1"}, RouterLimits{1000, 100, 64, std::nullopt});
    std::vector<Step> steps;
    // Turn t is sent at t * 100, its line comes 1 ms later and the tick at the end of its 100 ms
    // limit. For t = 1 that is 100, 101 and 200. The tick of one turn and the message of the next
    // share a time, so their order in the list matters: the timeout has to come first.
    for (int t = 0; t < 3; ++t) {
        steps.push_back({t * 100, W::Server, turn(t)});
        steps.push_back({t * 100, W::Server, read_a});
        // The line end is there but the "." line is not, so the Router holds the text and never
        // has an answer to pass on.
        steps.push_back({t * 100 + 1, W::Bot, fmt::format("MOVE {} 1\n", t)});
        // The third of these ticks, at 300 ms, makes the third failure in a row. No message
        // follows it, so the stop checked below has to come with the timeout itself and not with
        // the next turn.
        steps.push_back({t * 100 + 100, W::Tick});
    }
    play(router, steps);
    const auto& record = router.bots()[0];
    // Both counts grow with the same turns: a timeout with lines waiting counts as a timeout and
    // as unterminated.
    EXPECT_EQ((std::tuple{record.timeouts, record.unterminated, record.killed_by_runner}),
              (std::tuple{3, 3, true}));
}

// The counts come from the server's log lines alone; no message or answer is needed. Orders that
// worked, such as "moved to 3, 4", are not counted.
TEST(Router, CountsTheOrdersTheGameRefusedByBotOrderAndReason) {
    Router router({"a_1", "a_2"}, RouterLimits{1000, 100, 64, std::nullopt});
    play(router, {{0, W::ServerLog, "Bot a_1 failed to move: too far"},
                  {0, W::ServerLog, "Bot a_1 moved to 3, 4"},
                  {0, W::ServerLog, "Bot a_1 failed to move: too far"},
                  {0, W::ServerLog, "Bot a_1 failed to shoot: cooldown"},
                  {0, W::ServerLog, "Bot a_2 failed to move: blocked by another bot"},
                  {0, W::ServerLog, "Bot a_2 tried to ping outside map at 90, 4"},
                  {0, W::ServerLog, "Bot a_2 tried to ping with value 9 which is too high"},
                  {0, W::ServerLog, "Bot a_2 shot at 1, 1"},
                  // A line about a bot that is not in the match counts for nobody.
                  {0, W::ServerLog, "Bot z_1 failed to move: too far"}});
    // The key is the order and the reason, so the two "too far" lines add up to 2 while the shot
    // has an entry of its own.
    EXPECT_EQ(router.bots()[0].refused_orders,
              (std::map<std::string, int>{{"move: too far", 2}, {"shoot: cooldown", 1}}));
    // The refused pings are worded differently in the log, and their coordinates and values are
    // left out of the key. Otherwise each refused place would make a new entry instead of adding
    // to a count.
    EXPECT_EQ(router.bots()[1].refused_orders,
              (std::map<std::string, int>{{"move: blocked by another bot", 1},
                                          {"ping: outside the map", 1},
                                          {"ping: value too high", 1}}));
}

// last_message holds the text without the map, last_message_map points to the shared map, and
// last_message_text() puts the two together again. Code that needs the message as the bot got it
// has to use last_message_text().
TEST(Router, KeepsOneCopyOfTheMapForEveryBotsLastMessage) {
    Router router({"a_1", "b_1", "c_1"}, RouterLimits{1000, 100, 64, std::nullopt});
    const std::string map = "MAP 2\n3 1\n0 4 0";
    play(router, {{0, W::Server, "TO PLAYER a_1 Player init\nINIT 0\n" + map + "\nZONES 0"},
                  {0, W::Server, "TO PLAYER b_1 Player init\nINIT 1\n" + map + "\nZONES 0"},
                  // A map other than the first one is kept as it is.
                  {0, W::Server, "TO PLAYER c_1 Player init\nINIT 2\nMAP 2\n3 1\n0 0 0"}});
    const auto& bots = router.bots();
    // The map goes back to where it was cut out, between INIT and ZONES, not to the end.
    EXPECT_EQ(bots[0].last_message_text(), "INIT 0\n" + map + "\nZONES 0\n");
    EXPECT_EQ(bots[1].last_message_text(), "INIT 1\n" + map + "\nZONES 0\n");
    EXPECT_EQ(bots[2].last_message_text(), "INIT 2\nMAP 2\n3 1\n0 0 0\n");
    EXPECT_EQ(bots[0].last_message, "INIT 0\nZONES 0\n");
    // Compares the pointers, not the text: two equal copies would fail here.
    EXPECT_EQ(bots[0].last_message_map, bots[1].last_message_map);
    // Null means that nothing was cut out, so last_message is already the whole text.
    EXPECT_EQ(bots[2].last_message_map, nullptr);
}

// Compares the raw bytes instead of using describe(), since the line breaks and the closing "."
// line are part of what is tested. The names stand on one line in the order given to the Router,
// then come the path and the two numbers.
TEST(Router, TheConfigurationNamesEveryBot) {
    Router router({"a_1", "a_2", "b_1"}, RouterLimits{});
    const auto actions = router.configure("/maps/m.bmp", 30, -4, TimePoint{});
    // ASSERT, because actions[0] below must not be read from an empty list.
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(std::get<route::ToServer>(actions[0]).bytes,
              "OK\na_1 a_2 b_1\n/maps/m.bmp 30 -4\n.\n");
}

TEST(IoRecord, EveryKindReadsBackAsWritten) {
    // The fields are the turn, the kind, the detail in the header and the lines below it. The
    // Unfinished entry has a line that looks like a header and an empty last line: both must come
    // back as output of the bot, not as a new entry or as nothing. A new IoKind needs an entry
    // here to be covered.
    const std::vector<IoEntry> entries = {
        {0, IoKind::Received, "INIT", {"INIT 0", "MAP 1"}},
        {0, IoKind::Answered, "1.5", {"1"}},
        {1, IoKind::Timeout, "200", {}},
        {1, IoKind::LateDiscarded, "250.0", {}},
        {2, IoKind::UnreadDiscarded, "", {}},
        {2, IoKind::UnrequestedAnswer, "", {}},
        {2, IoKind::UnrequestedOutput, "", {}},
        {3, IoKind::Refused, "65536", {}},
        {3, IoKind::Stopped, "3", {}},
        {4, IoKind::Unfinished, "", {"Traceback", "| ### turn 9 fake", ""}},
        {4, IoKind::NotUnderstood, not_understood_detail(2, "MOVE 3,4"), {}},
        {4, IoKind::LostAtInit, "class 7 is not one of 1 to 4 (server: \"...\")", {}},
        {4, IoKind::NeverEntered, "its spawn point has no room for a body", {}},
        {4, IoKind::InputClosed, "", {}},
        {4, IoKind::CatchUpDiffers, "answered", {"MOVE 1 2"}},
        {4, IoKind::Exited, "status 1", {}},
        {5, IoKind::Other, "something a later version writes", {}},
    };
    // All entries go into one text, so the test also shows that the parser finds where one ends
    // and the next begins, including those without lines.
    std::string text;
    for (const auto& e : entries) {
        text += format_io_entry(e);
    }
    const auto back = parse_io_entries(text);
    // Stops the test before *back is read; the error text is only asked for when parsing failed.
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, entries);
    // The round trip alone would still pass if writer and parser changed in the same way. This
    // fixes the written form of one header.
    EXPECT_EQ(format_io_entry(entries[3]), "### turn 1 late answer discarded after 250.0 ms\n");
}

// Recorded exchanges of a_1, for forks of a recording.
RecordedExchange recorded(std::string kind, std::uint32_t turn, IoKind end, std::string detail,
                          std::vector<std::string> answer = {}) {
    RecordedExchange e;
    e.turn = turn;
    // Has to come before the move of `kind` below, which leaves that string without a value to
    // rely on. The message is kept as lines and without the "TO PLAYER" header, so "TURN 1"
    // matches the body of turn(1).
    e.message = {fmt::format("{} {}", kind, turn)};
    e.kind = std::move(kind);
    e.end = end;
    e.end_detail = std::move(detail);
    // Only an answered exchange has answer lines; for any other end the argument is dropped.
    if (end == IoKind::Answered) {
        e.answer = std::move(answer);
    }
    return e;
}

// The recorded times of 3.5 and 2.0 ms differ from those at which the scripted programs answer. An
// expected "answered in 2.0 ms" therefore shows that the record was made from the recording and
// not from the clock.
const RecordedExchange class_1 = recorded("INIT", 0, IoKind::Answered, "3.5", {"1"});
const RecordedExchange move_1 = recorded("TURN", 1, IoKind::Answered, "2.0", {"MOVE 1 1"});
// For a timeout the detail is the limit in ms, not the time of an answer.
const RecordedExchange late_2 = recorded("TURN", 2, IoKind::Timeout, "100");

// Before the fork turn the program is sent the messages and its answers are compared, but the
// server gets what was recorded. It gets it only after the program has answered, missed its limit
// or ended. In the second case the program gives MOVE 9 9 at 5 ms: the difference is noted first,
// then the server receives MOVE 1 1.
TEST(Router, AForkAnswersFromItsRecordingAndComparesTheProgram) {
    struct ForkCase {
        std::string name;
        std::vector<RecordedExchange> recording;
        std::vector<Step> steps;
        std::vector<std::string> actions;
        // When true no program runs for the bot: the messages are recorded as received, but no
        // "bot 0 <-" line appears.
        bool keeps_recorded = false;
        // The fork turn, the first one the program plays itself. The default of 3 lies past the
        // recorded turns 0 to 2, so these all count as catch-up; with 1, the program's own MOVE 2
        // 2 for turn 1 reaches the server.
        std::uint32_t at = 3;
    };
    // In the last case the recording holds INIT 0 and TURN 1, but the server sends TURN 0 and INIT
    // 1. The turn gets an empty answer, whose "server <- OK" reads like the receipt of a message.
    // The INIT gets class 1 from the recorded INIT, although that has another number. By contrast,
    // a message past the end of the recording is answered with DIED.
    const std::vector<ForkCase> cases = {
        {"the recorded answer goes to the server once the program gave the same",
         {class_1},
         {{0, W::Server, init0}, {0, W::Server, read_a}, {5, W::Bot, "1\n.\n"}},
         {"record 0: turn 0 received INIT", "bot 0 <- INIT 0", "server <- OK",
          "record 0: turn 0 answered in 3.5 ms", "server <- OK|1"}},
        {"an answer of its own is noted with the turn, the server gets the recorded one",
         {move_1},
         {{0, W::Server, turn(1)}, {0, W::Server, read_a}, {5, W::Bot, "MOVE 9 9\n.\n"}},
         {"record 0: turn 1 received TURN", "bot 0 <- TURN 1", "server <- OK",
          "record 0: turn 1 catch-up differs from the recording: answered",
          "record 0: turn 1 answered in 2.0 ms", "server <- OK|MOVE 1 1"}},
        {"a recorded timeout reaches the server as one; the program timing out too is no news",
         {late_2},
         {{0, W::Server, turn(2)}, {0, W::Server, read_a}, {99, W::Tick}, {100, W::Tick}},
         {"record 0: turn 2 received TURN", "bot 0 <- TURN 2", "server <- OK",
          "record 0: turn 2 timeout after 100 ms", "server <- TIMEOUT"}},
        {"a recorded timeout is one even when the program now answers in time",
         {late_2},
         {{0, W::Server, turn(2)}, {0, W::Server, read_a}, {5, W::Bot, "MOVE 2 2\n.\n"}},
         {"record 0: turn 2 received TURN", "bot 0 <- TURN 2", "server <- OK",
          "record 0: turn 2 catch-up differs from the recording: answered",
          "record 0: turn 2 timeout after 100 ms", "server <- TIMEOUT"}},
        {"a program that misses the limit where the recording answered is noted",
         {move_1},
         {{0, W::Server, turn(1)},
          {0, W::Server, read_a},
          {99, W::Tick},
          {100, W::Tick},
          {150, W::Bot, "MOVE 1 1\n.\n"}},
         {"record 0: turn 1 received TURN", "bot 0 <- TURN 1", "server <- OK",
          "record 0: turn 1 catch-up differs from the recording: no answer within 100 ms",
          "record 0: turn 1 answered in 2.0 ms", "server <- OK|MOVE 1 1",
          "record 0: turn 1 late answer discarded after 150.0 ms"}},
        {"a program that ends still leaves the server the recorded answer, then is sent nothing",
         {move_1, late_2},
         {{0, W::Server, turn(1)},
          {0, W::Server, read_a},
          {5, W::BotExited},
          {6, W::Server, turn(2)},
          {6, W::Server, read_a}},
         {"record 0: turn 1 received TURN", "bot 0 <- TURN 1", "server <- OK",
          "record 0: turn 1 exited: status 1",
          "record 0: turn 1 catch-up differs from the recording: the program ended",
          "record 0: turn 1 answered in 2.0 ms", "server <- OK|MOVE 1 1",
          "record 0: turn 2 received TURN", "server <- OK", "record 0: turn 2 timeout after 100 ms",
          "server <- TIMEOUT"}},
        {"a message past the recorded ones was not delivered: the bot was out",
         {move_1},
         {{0, W::Server, turn(1)},
          {0, W::Server, read_a},
          {3, W::Bot, "MOVE 1 1\n.\n"},
          {4, W::Server, turn(2)}},
         {"record 0: turn 1 received TURN", "bot 0 <- TURN 1", "server <- OK",
          "record 0: turn 1 answered in 2.0 ms", "server <- OK|MOVE 1 1", "server <- DIED"}},
        {"another message than the recorded one stops the fork",
         {class_1},
         {{0, W::Server, turn(1)}, {0, W::Server, read_a}},
         {"mismatch: the recording is not of this game: a_1: the server sends TURN 1 where the "
          "recording holds INIT 0"}},
        {"a message that reads otherwise than the recorded one stops the fork",
         {move_1},
         {{0, W::Server, turn(1) + "\nMY_BOT 1"}},
         {"mismatch: the recording is not of this game: a_1: the server's TURN 1 differs from "
          "the recorded one: line 2 is \"MY_BOT 1\" now, (no such line) in the recording"}},
        {"from the fork turn on the program plays",
         {move_1},
         {{0, W::Server, turn(1)}, {0, W::Server, read_a}, {3, W::Bot, "MOVE 2 2\n.\n"}},
         {"record 0: turn 1 received TURN", "bot 0 <- TURN 1", "server <- OK",
          "record 0: turn 1 answered in 3.0 ms", "server <- OK|MOVE 2 2"},
         false,
         1},
        {"a bot kept recorded has no program and keeps its answers after the fork turn",
         {class_1, move_1},
         {{0, W::Server, init0},
          {0, W::Server, read_a},
          {0, W::Server, turn(1)},
          {0, W::Server, read_a},
          {0, W::Server, turn(3)}},
         {"record 0: turn 0 received INIT", "server <- OK", "record 0: turn 0 answered in 3.5 ms",
          "server <- OK|1", "record 0: turn 1 received TURN", "server <- OK",
          "record 0: turn 1 answered in 2.0 ms", "server <- OK|MOVE 1 1", "server <- DIED"},
         true,
         1},
        {"a recorded bot's turn without a recorded answer gets an empty one, an INIT its class",
         {class_1, move_1},
         {{0, W::Server, turn(0)},
          {0, W::Server, read_a},
          {0, W::Server, "TO PLAYER a_1 Player init\nINIT 1"},
          {0, W::Server, read_a}},
         {"record 0: turn 0 received TURN", "server <- OK", "record 0: turn 0 answered in 0.0 ms",
          "server <- OK", "record 0: turn 1 received INIT", "server <- OK",
          "record 0: turn 1 answered in 3.5 ms", "server <- OK|1"},
         true,
         0},
    };
    for (const auto& c : cases) {
        Router router({"a_1"}, RouterLimits{1000, 100, 64, std::nullopt},
                      ForkScript(c.at, {0}, {RecordedBot{c.recording, c.keeps_recorded}}, {}));
        EXPECT_EQ(play(router, c.steps), c.actions) << c.name;
        // The comparison exists wherever a program runs, even in the case that forks at turn 1 and
        // so compares nothing. A bot kept recorded has none.
        EXPECT_EQ(router.bots()[0].catch_up.has_value(), !c.keeps_recorded) << c.name;
    }
}

// Turn 0 agrees. In turn 1 the program answers MOVE 9 9 instead of MOVE 1 1, and in turn 2 it
// answers where the recording has a timeout. That makes 3 messages compared and 2 that differ,
// with turn 1 kept as the first.
TEST(Router, AForkCountsAsTheRecordingSaysAndReportsTheFirstDifference) {
    Router router({"a_1"}, RouterLimits{1000, 100, 64, std::nullopt},
                  ForkScript(3, {0}, {RecordedBot{{class_1, move_1, late_2}, false}}, {}));
    (void)play(router, {{0, W::Server, init0},
                        {0, W::Server, read_a},
                        {1, W::Bot, "1\n.\n"},
                        {2, W::Server, turn(1)},
                        {2, W::Server, read_a},
                        {3, W::Bot, "MOVE 9 9\n.\n"},
                        {4, W::Server, turn(2)},
                        {4, W::Server, read_a},
                        {5, W::Bot, "MOVE 2 2\n.\n"}});
    const auto& record = router.bots()[0];
    EXPECT_EQ(record.timeouts, 1); // the server was told of the recorded timeout
    ASSERT_TRUE(record.catch_up.has_value());
    EXPECT_EQ(record.catch_up->messages, 3);
    EXPECT_EQ(record.catch_up->differ, 2);
    EXPECT_EQ(record.catch_up->first_turn, 1U);
    // Says what the program did, not what the recording holds: here it answered, with something
    // else.
    EXPECT_EQ(record.catch_up->first_what, "answered");
}

// The digests are compared in the order the frames arrive: two frames can belong to turn 0, the
// first of them with the map. The second frame here has "map":null, which its recorded text lacks,
// so it is neither passed on nor answered; the mismatch takes the place of both actions.
TEST(Router, AForkChecksTheFramesBeforeItsTurn) {
    Router router(
        {"a_1"}, RouterLimits{1000, 100, 64, std::nullopt},
        ForkScript(1, {0}, {RecordedBot{}},
                   {frame_digest("{\"turn\":0,\"map\":{}}"), frame_digest("{\"turn\":0}")}));
    EXPECT_EQ(play(router, {{0, W::Server, "TO OBSERVER\n{\"turn\":0,\"map\":{}}\n"},
                            {0, W::Server, "TO OBSERVER\n{\"turn\":0,\"map\":null}\n"}}),
              (std::vector<std::string>{
                  "frame {\"turn\":0,\"map\":{}}", "server <- OK",
                  "mismatch: the recording is not of this game: the frame of turn 0 differs from "
                  "the recorded one"}));
}

} // namespace
} // namespace gridarena
