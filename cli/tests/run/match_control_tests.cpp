/*
 * Plays scripted events into a match controller on an invented clock and compares what it answers
 * with text written in tables. A case lists its steps; play() turns each step into one call on the
 * control and each returned action into a line, and describe_state() then sums up what the control
 * still holds. Times are plain offsets from TimePoint{}, so ten seconds of grace cost nothing to
 * test, and no program is started or signalled. The remaining tests check the deadline heap
 * against a simple map, and the CPU budget and the final verdict of a match against tables of
 * inputs and results.
 */
#include "run/deadlines.hpp"
#include "run/match_control.hpp"
#include "run/outcome.hpp"

#include <csignal>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <random>

namespace gridarena {
namespace {

using std::chrono::milliseconds;

// One event of a scripted match, at a time in milliseconds from its start.
struct Step {
    // Each value stands for one call in the switch of play(). A value added here needs a case
    // there, or its steps yield no actions and leave the control untouched.
    enum class What {
        Fail,
        Abort,
        Interrupt,
        OutputFailed,
        End,
        ServerOutputClosed,
        ServerExited,
        Linger,
        KillNow,
        Release,
        InputClosed,
        BotExited,
        CpuTime,
        Frame,
        Tick,
    };
    // play() takes the steps as they are listed and does not sort them, so a script has to be
    // written in time order.
    int at_ms;
    What what;
    // Read just by the steps that concern one bot; for the server and for the match as a whole the
    // 0 means nothing.
    std::size_t bot = 0;
    std::string text = {};          // Fail, Abort, ServerExited: the reason
    ExitStatus exit = {};           // BotExited
    std::optional<int> cpu_ms = {}; // BotExited, CpuTime: the group's CPU time
};

using W = Step::What;

// This helper and those below fill Step by position. Moving or inserting a field there shifts
// their values, so they have to change together.
Step tick(int at) {
    return {at, W::Tick};
}
Step fail(int at, std::string why) {
    return {at, W::Fail, 0, std::move(why)};
}
Step abort_run(int at, std::string why) {
    return {at, W::Abort, 0, std::move(why)};
}
Step interrupt(int at) {
    return {at, W::Interrupt};
}
Step output_failed(int at) {
    return {at, W::OutputFailed};
}
Step end(int at) {
    return {at, W::End};
}
Step server_output_closed(int at) {
    return {at, W::ServerOutputClosed};
}
// The reason is handed over on each exit, but the control uses it only if the exit is a failure:
// in the first END case below the default text is passed and no problem appears in the state.
Step server_exited(int at, std::string early = "the server ended early") {
    return {at, W::ServerExited, 0, std::move(early)};
}
Step linger(int at, std::size_t bot) {
    return {at, W::Linger, bot};
}
Step kill_now(int at, std::size_t bot) {
    return {at, W::KillNow, bot};
}
Step release(int at, std::size_t bot) {
    return {at, W::Release, bot};
}
Step input_closed(int at, std::size_t bot) {
    return {at, W::InputClosed, bot};
}
// The defaults describe a clean exit whose group total could not be read. No total is different
// from a total of 0 ms, because the control then judges by the exit status instead.
Step exited(int at, std::size_t bot, ExitStatus status = {},
            std::optional<int> cpu_ms = std::nullopt) {
    return {at, W::BotExited, bot, {}, status, cpu_ms};
}
// The time only labels the output lines, since the control's cpu_time() takes no clock value. An
// empty ms plays a reading that failed.
Step cpu_time(int at, std::size_t bot, std::optional<int> ms) {
    return {at, W::CpuTime, bot, {}, {}, ms};
}
Step frame(int at) {
    return {at, W::Frame};
}

// An action without a bot number is meant for the server, so an empty optional is a real value
// here and not an error.
std::string program(std::optional<std::size_t> bot) {
    return bot ? fmt::format("bot {}", *bot) : std::string("server");
}

// Every action as one short line, so that a table can say what must happen when.
std::string describe(const ControlAction& action) {
    if (const auto* s = std::get_if<control::Signal>(&action)) {
        // Anything but SIGKILL is printed as SIGTERM. A third signal sent by the control would
        // need its own word here, or the tables could not tell it apart.
        return fmt::format("{} {}", s->signal == SIGKILL ? "SIGKILL" : "SIGTERM", program(s->bot));
    }
    if (const auto* c = std::get_if<control::CloseInput>(&action)) {
        return "close input of " + program(c->bot);
    }
    if (const auto* k = std::get_if<control::KillGroup>(&action)) {
        return fmt::format("kill group of bot {}", k->bot);
    }
    if (const auto* m = std::get_if<control::MeasureCpu>(&action)) {
        return fmt::format("measure CPU of bot {}", m->bot);
    }
    if (const auto* l = std::get_if<control::InputLost>(&action)) {
        return fmt::format("input lost: bot {}", l->bot);
    }
    if (std::holds_alternative<control::StopRouting>(action)) {
        return "stop routing";
    }
    if (std::holds_alternative<control::FlushFiles>(action)) {
        return "flush";
    }
    if (std::holds_alternative<control::DrawProgress>(action)) {
        return "draw progress";
    }
    // What is left after the tests above is printed as a reap, so a new kind of action needs its
    // own branch or it will pass for one in the tables.
    return "reap";
}

// The inverse of the conversion in play(): both count from TimePoint{}, which is also the start
// given to each control. Parts of a millisecond are cut off.
int ms_of(TimePoint t) {
    return static_cast<int>(std::chrono::duration_cast<milliseconds>(t - TimePoint{}).count());
}

// The state the steps leave, in one line: phase, reasons and when the loop must tick next.
std::string describe_state(const MatchControl& c, std::size_t bots) {
    // Indexed by the number of the phase, so the names must stay in the order in which the enum
    // declares its values.
    static constexpr const char* phases[] = {"Running", "Ending", "Stopping", "Done"};
    std::string out = phases[static_cast<int>(c.phase())];
    // Printed apart from the problem because the two vary independently: a failed match has a
    // problem without an interrupt, and one stopped by a failed output has neither.
    if (c.interrupted()) {
        out += ", interrupted";
    }
    if (!c.problem().empty()) {
        out += "; problem: " + c.problem();
    }
    for (std::size_t i = 0; i < bots; ++i) {
        if (const auto& over = c.over_cpu_time(i)) {
            out += fmt::format("; bot {} {}", i, *over);
        }
    }
    // The deadline is a time since the start of the match, not a wait from the last step: a
    // failure at 0 followed by events at 10, 20 and 30 still gives "next at 500".
    const auto next = c.next_deadline();
    out += next ? fmt::format("; next at {}", ms_of(*next)) : std::string("; no deadline");
    // Can stand beside a deadline: a stopping match wants a tick each round to reap programs, and
    // also has a latest time for the next one.
    if (c.ticks_every_round()) {
        out += "; every round";
    }
    return out;
}

// A line carries the time of the step that returned the action, not the time it fell due. If a
// script first ticks at 1500, actions due at 500 and at 1500 both appear as "1500: ...". The
// control is taken by reference so that the caller can look at its state afterwards.
std::vector<std::string> play(MatchControl& c, const std::vector<Step>& steps) {
    std::vector<std::string> got;
    // Widens milliseconds to the microseconds the control takes and keeps a missing reading
    // missing; turning it into zero would make it look like a bot that used no CPU.
    const auto cpu = [](std::optional<int> ms) -> std::optional<std::chrono::microseconds> {
        if (!ms) {
            return std::nullopt;
        }
        return milliseconds(*ms);
    };
    for (const auto& s : steps) {
        const TimePoint now = TimePoint{} + milliseconds(s.at_ms);
        // Fresh for each step. The three calls that return nothing leave it empty, so their effect
        // shows only in later ticks or in the final state.
        ControlActions actions;
        switch (s.what) {
        case W::Fail:
            actions = c.fail(s.text, now);
            break;
        case W::Abort:
            actions = c.abort(s.text, now);
            break;
        case W::Interrupt:
            actions = c.interrupt(now);
            break;
        case W::OutputFailed:
            actions = c.output_failed(now);
            break;
        case W::End:
            actions = c.end_received(now);
            break;
        case W::ServerOutputClosed:
            c.server_output_closed(now);
            break;
        case W::ServerExited:
            actions = c.server_exited(s.text, now);
            break;
        case W::Linger:
            // The flag chooses between the two ways to kill: false gives the bot a grace that a
            // later tick ends, true returns the SIGKILL from this very call.
            actions = c.kill_bot(s.bot, false, now);
            break;
        case W::KillNow:
            actions = c.kill_bot(s.bot, true, now);
            break;
        case W::Release:
            actions = c.release_bot(s.bot, now);
            break;
        case W::InputClosed:
            c.bot_input_closed(s.bot, now);
            break;
        case W::BotExited:
            // No time is passed, so an exit sets no deadline of its own. It takes the bot off the
            // list of programs still to be signalled.
            c.bot_exited(s.bot, s.exit, cpu(s.cpu_ms));
            break;
        case W::CpuTime:
            actions = c.cpu_time(s.bot, cpu(s.cpu_ms));
            break;
        case W::Frame:
            actions = c.frame(now);
            break;
        case W::Tick:
            actions = c.tick(now);
            break;
        }
        // The order within a step is kept, so the tables also fix which action comes first, such
        // as the SIGKILL before the flush at 10000.
        for (const auto& a : actions) {
            got.push_back(fmt::format("{}: {}", s.at_ms, describe(a)));
        }
    }
    return got;
}

// What a match of two bots does to stop: no more routing, every input closed and the server,
// which may not read to the end of its input, asked to leave.
std::vector<std::string> stopping_at(int at) {
    // Fits only a match whose server has started and not yet exited. Where the server is gone or
    // never ran, the two server lines are missing, and those cases write their lines out.
    return {fmt::format("{}: stop routing", at), fmt::format("{}: close input of server", at),
            fmt::format("{}: SIGTERM server", at), fmt::format("{}: close input of bot 0", at),
            fmt::format("{}: close input of bot 1", at)};
}

// Lets a case append its own lines to stopping_at(). The first list is taken by value and grown.
// Argument lookup would search only std for vectors of strings, so this is found because it lies
// in the namespace of its callers.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Case {
    std::string name;
    std::vector<Step> steps;
    std::vector<std::string> actions;
    std::string state;
    // By position: the number of bots, the CPU budget in seconds or none, whether a live viewer is
    // watching, and whether a progress bar is shown.
    ControlSettings settings = {2, std::nullopt, false, false};
    // False plays a server that could not be started: the control then has just the bots to close,
    // signal and wait for.
    bool server_started = true;
};

// Each case gets a new control, so nothing carries over between rows. The state is read after the
// steps have been played, and EXPECT lets the later rows run when one fails.
void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        MatchControl control(c.settings, TimePoint{});
        if (c.server_started) {
            control.server_started();
        }
        EXPECT_EQ(play(control, c.steps), c.actions) << c.name;
        EXPECT_EQ(describe_state(control, c.settings.bots), c.state) << c.name;
    }
}

// The first member says whether a signal ended the program; the second is then the signal's
// number, and otherwise the exit status.
const ExitStatus status_1{false, 1};
const ExitStatus killed{true, SIGKILL};

// END or a closed output gives the server 10 s to exit, and a second closed output at 5000 does
// not extend the first one's grace. Sending SIGKILL does not change the phase: the control stays
// in Running or Ending until the exit is reported, which is what starts the stopping.
TEST(MatchControl, EndsOfAMatch) {
    // Reading the deadlines: after a server exit at 10001 the next is 10501, the SIGTERM due 500
    // ms later. In the first row both bots are gone, yet 700 remains, as reaching Done does not
    // clear that deadline. In the last row no tick comes before 1500, so bot 1 gets SIGTERM and
    // SIGKILL in the same tick, and its exit alone makes the match Done.
    check({
        {"a new match waits for nothing but its first flush", {}, {}, "Running; next at 1000"},
        {"END closes the server's input; its exit stops the bots, which leave at the end of "
         "theirs",
         {end(100), server_exited(200), exited(300, 0), exited(400, 1)},
         {"100: close input of server", "200: stop routing", "200: close input of bot 0",
          "200: close input of bot 1"},
         "Done; next at 700"},
        {"a server that does not exit after END is killed after its grace",
         {end(0), tick(9999), tick(10000), server_exited(10001)},
         {"0: close input of server", "9999: flush", "10000: SIGKILL server", "10001: stop routing",
          "10001: close input of bot 0", "10001: close input of bot 1"},
         "Stopping; next at 10501; every round"},
        {"a server that ends before END fails the match with the reason the loop gives",
         {server_exited(50, "the server ended before the match was over (status 3)")},
         {"50: stop routing", "50: close input of bot 0", "50: close input of bot 1"},
         "Stopping; problem: the server ended before the match was over (status 3); next at "
         "550; every round"},
        {"a server whose output closes without END is killed when it lingers",
         {server_output_closed(0), server_output_closed(5000), tick(9999), tick(10000)},
         {"9999: flush", "10000: SIGKILL server"},
         "Running; next at 10999"},
        {"after END a closed output changes nothing: END's grace holds",
         {end(0), server_output_closed(5000), tick(10000)},
         {"0: close input of server", "10000: SIGKILL server", "10000: flush"},
         "Ending; next at 11000"},
        {"stopping: inputs closed, SIGTERM after 500 ms, SIGKILL after 1500 ms, to the "
         "programs still there",
         {fail(0, "broken"), exited(100, 0), tick(499), tick(500), tick(1499), tick(1500)},
         stopping_at(0) + std::vector<std::string>{"499: reap", "500: SIGTERM bot 1", "500: reap",
                                                   "1499: flush", "1499: reap",
                                                   "1500: SIGKILL bot 1", "1500: SIGKILL server",
                                                   "1500: reap"},
         "Stopping; problem: broken; next at 2499; every round"},
        {"the first failure is the reason; a stopping match does not stop again",
         {fail(0, "first"), fail(10, "second"), output_failed(20), interrupt(30)},
         stopping_at(0),
         "Stopping, interrupted; problem: first; next at 500; every round"},
        {"once the server said END a failure changes nothing: its exit decides",
         {end(0), fail(10, "too late")},
         {"0: close input of server"},
         "Ending; next at 1000"},
        {"an interrupt stops a running match; a second one kills every program at once",
         {interrupt(0), exited(50, 1), interrupt(100), tick(100)},
         stopping_at(0) +
             std::vector<std::string>{"100: SIGKILL bot 0", "100: SIGKILL server", "100: reap"},
         "Stopping, interrupted; problem: interrupted; next at 500; every round"},
        {"an interrupt after END stops the match too",
         {end(0), interrupt(10)},
         {"0: close input of server", "10: stop routing", "10: close input of server",
          "10: SIGTERM server", "10: close input of bot 0", "10: close input of bot 1"},
         "Stopping, interrupted; problem: interrupted; next at 510; every round"},
        {"a runner that cannot wait stops as interrupted, with its own reason, whatever the "
         "phase",
         {fail(0, "broken"), abort_run(10, "waiting for the programs failed: Bad file")},
         stopping_at(0),
         "Stopping, interrupted; problem: waiting for the programs failed: Bad file; next at "
         "500; every round"},
        {"a file that cannot be written stops the match with no reason of the control's own",
         {output_failed(0)},
         stopping_at(0),
         "Stopping; next at 500; every round"},
        {"a server that never started: stopping waits for the bots alone",
         {fail(0, "cannot start the server: no such file"), exited(100, 0), tick(1500),
          exited(1600, 1)},
         {"0: stop routing", "0: close input of bot 0", "0: close input of bot 1",
          "1500: SIGTERM bot 1", "1500: SIGKILL bot 1", "1500: flush", "1500: reap"},
         "Done; problem: cannot start the server: no such file; next at 2500",
         {2, std::nullopt, false, false},
         false},
    });
}

// Three separate clocks run for a bot here: 1000 ms of grace when it lingers, 1500 ms after a
// release, and 250 ms before a closed input is reported as lost. An exit within that time cancels
// the action, but the periodic flush goes on.
TEST(MatchControl, BotsThatCannotTakePart) {
    // In the row that stops meanwhile, bot 1 was released at 0 and is killed at 1500, while bot 0
    // counts from the stop at 1000: SIGTERM at 1500, SIGKILL at 2500. Bot 1 gets a second SIGKILL
    // then because no exit was reported. In the last row the candidates are 1000 for the lingering
    // bot and the flush, 350 for the closed input and 10200 for END, so 350 wins.
    check({
        {"a bot that can no longer answer is killed when it lingers past its grace",
         {linger(0, 1), tick(999), tick(1000)},
         {"1000: SIGKILL bot 1", "1000: flush"},
         "Running; next at 2000"},
        {"a bot that leaves within its grace is not killed",
         {linger(0, 1), exited(500, 1), tick(1000)},
         {"1000: flush"},
         "Running; next at 2000"},
        {"a bot stopped at once; one that has ended already is left alone",
         {kill_now(0, 1), exited(10, 0), kill_now(20, 0)},
         {"0: SIGKILL bot 1"},
         "Running; next at 1000"},
        {"a released bot's input is closed at once, and it is killed if still there 1.5 s later",
         {release(0, 1), tick(1499), tick(1500)},
         {"0: close input of bot 1", "1499: flush", "1500: SIGKILL bot 1"},
         "Running; next at 2499"},
        {"a released bot that ends by itself is not killed",
         {release(0, 1), exited(20, 1), tick(1500)},
         {"0: close input of bot 1", "1500: flush"},
         "Running; next at 2500"},
        {"a match that stops meanwhile leaves a released bot the end it was given",
         {release(0, 1), fail(1000, "the server ended early"), tick(1500), tick(1600), tick(2500)},
         {"0: close input of bot 1", "1000: stop routing", "1000: close input of server",
          "1000: SIGTERM server", "1000: close input of bot 0", "1000: close input of bot 1",
          "1500: SIGKILL bot 1", "1500: SIGTERM bot 0", "1500: flush", "1500: reap", "1600: reap",
          "2500: SIGKILL bot 0", "2500: SIGKILL bot 1", "2500: SIGKILL server", "2500: flush",
          "2500: reap"},
         "Stopping; problem: the server ended early; next at 3500; every round"},
        {"a closed input counts when the bot is still there 250 ms later",
         {input_closed(0, 0), tick(249), tick(250)},
         {"250: input lost: bot 0"},
         "Running; next at 1000"},
        {"a bot that ends within those 250 ms has ended, not closed its input",
         {input_closed(0, 0), exited(100, 0), tick(250)},
         {},
         "Running; next at 1000"},
        {"a closed input counts after END too, but not once the match is stopping",
         {end(0), input_closed(0, 0), input_closed(10, 1), tick(250), output_failed(255),
          tick(260)},
         {"0: close input of server", "250: input lost: bot 0", "255: stop routing",
          "255: close input of server", "255: SIGTERM server", "255: close input of bot 0",
          "255: close input of bot 1", "260: reap"},
         "Stopping; next at 755; every round"},
        {"the earliest deadline is the next one",
         {linger(0, 0), input_closed(100, 1), end(200)},
         {"200: close input of server"},
         "Ending; next at 350"},
    });
}

// Reaching the budget already counts as over: with 2 s allowed, 1999 ms passes and 2000 ms gets
// the group killed. A bot found over is not measured again, and neither is one that has exited,
// though the 200 ms rhythm goes on and leaves the next reading at 600.
TEST(MatchControl, CpuBudget) {
    const ControlSettings budget{2, 2, false, false};
    // SIGXCPU is what the kernel sends to a process that exceeds its own CPU limit, so it proves
    // an overrun even when no total for the group could be read. SIGKILL proves nothing: with a
    // total of 1500 ms the bot is within its budget.
    const ExitStatus over_limit{true, SIGXCPU};
    // Rows that end with "next at 0" contain no tick, so the first reading, due at the very start,
    // is still waiting.
    check({
        {"the CPU time is read at once, then every 200 ms, for the bots that still count",
         {tick(0), cpu_time(0, 0, 1999), cpu_time(0, 1, 2000), tick(199), tick(200), exited(300, 0),
          tick(400)},
         {"0: measure CPU of bot 0", "0: measure CPU of bot 1", "0: kill group of bot 1",
          "200: measure CPU of bot 0"},
         "Running; bot 1 over its CPU time: 2.0 s used by all its processes, 2 s allowed; "
         "next at 600",
         budget},
        {"a reading that cannot be made is no verdict",
         {tick(0), cpu_time(0, 0, std::nullopt), cpu_time(0, 1, std::nullopt)},
         {"0: measure CPU of bot 0", "0: measure CPU of bot 1"},
         "Running; next at 200",
         budget},
        {"at its exit, the group's total decides; without one, whether a process's own limit "
         "stopped it",
         {exited(0, 0, killed, 2500), exited(0, 1, over_limit)},
         {},
         "Running; bot 0 over its CPU time: 2.5 s used by all its processes, 2 s allowed; bot 1 "
         "over its CPU time: 2 s used by one of its processes, 2 s allowed; next at 0",
         budget},
        {"a bot that ends within its budget, or by another signal, is not over it",
         {exited(0, 0, killed, 1500), exited(0, 1, status_1)},
         {},
         "Running; next at 0",
         budget},
        {"without a budget nothing is read and nothing is over",
         {tick(0), exited(0, 1, over_limit, 5000), cpu_time(0, 0, 5000)},
         {},
         "Running; next at 1000"},
    });
}

// Flushes are spaced from the last one made, not from fixed seconds: with a live viewer a frame at
// 300 flushes, so the tick at 1000 does nothing and the next flush comes at 1300. Without a viewer
// a frame flushes nothing and moves nothing.
TEST(MatchControl, FlushesAndProgress) {
    const ControlSettings live{2, std::nullopt, true, false};
    // Drawing does not wait for its deadline: the tick at 100 draws although the last one was at
    // 0. The deadline of 350, 250 ms after that tick, only bounds how long a quiet loop may sleep.
    const ControlSettings progress{2, std::nullopt, false, true};
    check({
        {"the files are flushed once a second, whatever happens",
         {tick(999), tick(1000), frame(1500), tick(1999), tick(2000)},
         {"1000: flush", "2000: flush"},
         "Running; next at 3000"},
        {"with a live viewer every frame flushes, and the second counts from then",
         {frame(300), tick(1000), tick(1300)},
         {"300: flush", "1300: flush"},
         "Running; next at 2300",
         live},
        {"a progress bar gets a tick every round, and one 250 ms after the last at least",
         {tick(0), tick(100)},
         {"0: draw progress", "100: draw progress"},
         "Running; next at 350; every round",
         progress},
    });
}

TEST(MatchControl, CpuBudgetOfAMatch) {
    // If either time limit is missing there is no budget to work out, and the expected result is
    // an empty optional rather than zero seconds.
    struct Budget {
        std::optional<int> init_ms;
        std::optional<int> turn_ms;
        std::uint32_t turns;
        std::optional<std::uint64_t> seconds;
    };
    for (const auto& b : std::vector<Budget>{
             {1000, 100, 8, 4},  // two INITs, eight turns: 2.8 s, rounded up, + 2
             {5000, 2000, 0, 7}, // a match of no turns still has its INIT
             {std::nullopt, 100, 8, std::nullopt},
             {1000, std::nullopt, 8, std::nullopt},
             {3000, 1500, 1000, 1880}, // 126 INITs and 1000 turns: 1878 s + 2
         }) {
        // The -1 appears only in the failure message, where it marks a missing limit.
        EXPECT_EQ(cpu_budget_seconds(b.init_ms, b.turn_ms, b.turns), b.seconds)
            << b.init_ms.value_or(-1) << " " << b.turn_ms.value_or(-1) << " " << b.turns;
    }
}

// How a match ended, from what the control, the router and the loop saw.
// The heap against a plain table of every key's deadline, over random settings, clearings and
// takings: many deadlines moved again and again, as a thousand bots' are.
TEST(Deadlines, AreTheSoonestOfWhatWasSetAndNotClearedOrTaken) {
    using TimePoint = Deadlines::TimePoint;
    const TimePoint start{};
    // One key keeps the heap at its smallest, where the first entry is also the last; 300 keys
    // make entries move through several levels.
    for (const std::size_t keys : {1U, 7U, 300U}) {
        SCOPED_TRACE(keys);
        // Seeded with the number of keys, so a failure comes back on each run. The generator's
        // sequence is fixed by the standard, and taking remainders avoids the library
        // distributions, whose results may differ between platforms.
        std::mt19937 random(static_cast<std::uint32_t>(keys));
        Deadlines deadlines(keys);
        std::map<std::size_t, TimePoint> model;
        int now = 0;
        for (int step = 0; step < 20000; ++step) {
            const std::size_t key = random() % keys;
            // Of eight equally likely draws one clears, one takes what is due and six set, so most
            // sets move a deadline that already exists. Clearing a key that has none is part of
            // the test as well.
            switch (random() % 8) {
            case 0:
                deadlines.clear(key);
                model.erase(key);
                break;
            case 1: {
                // The clock moves only when something is taken, by up to 49 ms, while new
                // deadlines lie up to 399 ms ahead. So a take finds some keys due and leaves
                // others in place.
                now += static_cast<int>(random() % 50);
                std::vector<std::size_t> due;
                for (auto it = model.begin(); it != model.end();) {
                    // A deadline equal to the present moment is already due. The map is walked in
                    // key order, so take_due() must return its keys in ascending order, not by
                    // time.
                    if (it->second <= start + milliseconds(now)) {
                        due.push_back(it->first);
                        it = model.erase(it);
                    } else {
                        ++it;
                    }
                }
                // ASSERT ends the test at the first difference, since from then on the heap and
                // the model would hold different entries and later messages would mislead.
                ASSERT_EQ(deadlines.take_due(start + milliseconds(now)), due) << "step " << step;
                break;
            }
            default: {
                const TimePoint at = start + milliseconds(now + static_cast<int>(random() % 400));
                deadlines.set(key, at);
                model[key] = at;
            }
            }
            // Found by a full scan after each step, so a heap that loses its order shows up at the
            // step that broke it. An empty model expects no deadline.
            std::optional<TimePoint> soonest;
            for (const auto& [k, at] : model) {
                if (!soonest || at < *soonest) {
                    soonest = at;
                }
            }
            ASSERT_EQ(deadlines.next(), soonest) << "step " << step;
            // The key just touched is looked up by itself, which catches a stale entry that is not
            // the soonest. contains() comes first because model[key] would otherwise insert the
            // key.
            ASSERT_EQ(deadlines.at(key), model.contains(key) ? std::optional(model[key])
                                                              : std::nullopt);
        }
    }
}

// The rows fix which fact wins when several hold: an interrupt comes before a failed output, and a
// missing END or a bad exit makes it the server's failure.
TEST(MatchEnd, FromWhatTheLoopSaw) {
    using End = MatchOutcome::End;
    // Facts of a match that went well. Each row changes just what it is about, so its verdict can
    // be traced to that change.
    const auto completed = [] {
        EndFacts f;
        f.end_received = true;
        f.scores_received = true;
        f.server_started = true;
        f.server_exit = ExitStatus{};
        // Expected in the message only where the server exits badly after END; the other failures
        // leave the log out.
        f.server_log_end = "Game over";
        return f;
    };
    struct EndCase {
        std::string name;
        std::function<void(EndFacts&)> change;
        End end;
        std::string problem;
    };
    const std::vector<EndCase> cases = {
        {"END, scores and a clean exit", [](EndFacts&) {}, End::Completed, ""},
        {"an interrupt, whatever else happened",
         [](EndFacts& f) {
             // Both facts are set to show the order: the output error is dropped, and with no
             // reason given the text falls back to "interrupted".
             f.interrupted = true;
             f.output_error = "cannot write out/replay.jsonl: File too large";
         },
         End::Interrupted, "interrupted"},
        {"an interrupt with the runner's own reason",
         [](EndFacts& f) {
             // A reason given by the runner replaces the general word, but the verdict stays
             // Interrupted.
             f.interrupted = true;
             f.problem = "waiting for the programs failed: Bad file descriptor";
         },
         End::Interrupted, "waiting for the programs failed: Bad file descriptor"},
        {"a file that could not be written",
         [](EndFacts& f) { f.output_error = "cannot write out/replay.jsonl: File too large"; },
         End::OutputFailed, "cannot write out/replay.jsonl: File too large"},
        {"a failure the loop saw",
         [](EndFacts& f) {
             // The given reason is reported as it is. The next row leaves it empty and expects the
             // general sentence without a status.
             f.end_received = false;
             f.problem = "the server ended before the match was over (status 3)";
         },
         End::ServerFailed, "the server ended before the match was over (status 3)"},
        {"no END and no reason", [](EndFacts& f) { f.end_received = false; }, End::ServerFailed,
         "the server ended before the match was over"},
        {"a server killed after END, because it did not exit",
         [](EndFacts& f) {
             f.server_exit = ExitStatus{true, SIGKILL};
         },
         End::ServerFailed,
         "the server ended with killed by signal 9 after the match; the end of its log:\n"
         "Game over"},
        {"a server that failed on its way out",
         [](EndFacts& f) {
             f.server_exit = ExitStatus{false, 3};
         },
         End::ServerFailed,
         "the server ended with status 3 after the match; the end of its log:\nGame over"},
        {"no scores", [](EndFacts& f) { f.scores_received = false; }, End::ServerFailed,
         "the server ended the match without sending scores"},
    };
    for (const auto& c : cases) {
        // Built anew for each row, so a change made by one does not reach the next.
        auto facts = completed();
        c.change(facts);
        // Compared as a pair, so a right verdict with a wrong message fails too.
        EXPECT_EQ(match_end(facts), std::pair(c.end, c.problem)) << c.name;
    }
}

} // namespace
} // namespace gridarena
