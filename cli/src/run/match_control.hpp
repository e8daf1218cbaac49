#pragma once

#include "common/process.hpp"
#include "run/deadlines.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace gridarena {

using TimePoint = std::chrono::steady_clock::time_point;

/// How long the programs of a match get at each step of its end.
namespace grace {
/// After a stopping match closes a bot's input, before SIGTERM; after that SIGKILL. A program
/// that ends at the end of its input is gone long before, even on a busy machine.
constexpr std::chrono::milliseconds close{500};
constexpr std::chrono::milliseconds term{1000};
/// A bot that can never answer again (its output closed) and lingers is stopped after this.
constexpr std::chrono::milliseconds linger{1000};
/// A server that does not exit after END and a closed input. It is generous because only a
/// broken server waits for it, while a sound one may need a while to exit on a loaded machine
/// (a sanitizer build checks its whole heap for leaks on the way out).
constexpr std::chrono::milliseconds server{10000};
/// A program that ends closes its input a moment before the runner learns of its exit: a
/// closed input counts as such only when the program is still there after this.
constexpr std::chrono::milliseconds input_close{250};
} // namespace grace

/// The output files are written in large pieces, and at least this often during a match.
constexpr std::chrono::milliseconds file_flush_interval{1000};
/// How often a progress bar gets the chance to redraw while nothing else happens.
constexpr std::chrono::milliseconds progress_interval{250};

/// CPU seconds each sandboxed bot of a match may use: all the time the match gives it to answer
/// (an INIT for every spawn, eight turns apart at the most often), rounded up. None when a time
/// limit is off.
[[nodiscard]] std::optional<std::uint64_t>
cpu_budget_seconds(std::optional<int> init_ms, std::optional<int> turn_ms, std::uint32_t turns);

/// What the lifecycle of a match depends on beyond its events.
struct ControlSettings {
    std::size_t bots = 0;
    /// CPU seconds each bot may use over all its processes; none: not counted.
    std::optional<std::uint64_t> cpu_seconds;
    /// A live viewer reads the files at every frame.
    bool live = false;
    /// A progress bar is drawn.
    bool progress = false;
};

/// Where a match is in its life.
enum class MatchPhase {
    Running,  // the server leads the exchange
    Ending,   // the server said END; its exit is awaited
    Stopping, // every program is being stopped: input closed, then SIGTERM, then SIGKILL
    Done,     // stopping, and every program has ended
};

/// What the lifecycle asks its loop to do, in the order given. `bot` none: the server.
namespace control {
struct Signal {
    std::optional<std::size_t> bot;
    int signal; // SIGTERM, SIGKILL
};
struct CloseInput {
    std::optional<std::size_t> bot;
};
/// Kill every process in the bot's group: it is over its CPU time.
struct KillGroup {
    std::size_t bot;
};
/// Read the CPU time of the bot's group and report it with `cpu_time`.
struct MeasureCpu {
    std::size_t bot;
};
/// Tell the exchange that the bot's input is closed for good.
struct InputLost {
    std::size_t bot;
};
/// Nothing more is routed between the server and the bots.
struct StopRouting {};
/// Hand what the output files hold to the system.
struct FlushFiles {};
struct DrawProgress {};
/// Look for programs that have ended: a stopping match's exits must not wait for a signal.
struct Reap {};
} // namespace control

using ControlAction = std::variant<control::Signal, control::CloseInput, control::KillGroup,
                                   control::MeasureCpu, control::InputLost, control::StopRouting,
                                   control::FlushFiles, control::DrawProgress, control::Reap>;
using ControlActions = std::vector<ControlAction>;

/// The lifecycle of a match as a state machine: its phases, the grace and kill deadlines of
/// every program, the bots' CPU budget and how often the files are flushed. Fed events and the
/// time at which they happened, it returns what is to be done; it owns no process, descriptor
/// or clock. The exchange itself is the `Router`'s; the loop passes on what the router asks
/// for (stop a bot, close the server's input, the server failed).
class MatchControl {
public:
    MatchControl(ControlSettings settings, TimePoint start);

    /// The server is running (it may fail to start; then the match only stops).
    void server_started();

    /// The match cannot go on, for this reason: while it runs, it is stopped. The first reason
    /// is the one kept; once the server has said END, its exit decides.
    [[nodiscard]] ControlActions fail(std::string problem, TimePoint now);
    /// The runner itself cannot go on (it cannot wait for the programs): the match is stopped
    /// as if interrupted, for this reason, whatever its phase.
    [[nodiscard]] ControlActions abort(std::string problem, TimePoint now);
    /// The user asks to stop (Ctrl-C, SIGTERM, a closed terminal). A second time, nobody is
    /// waited for.
    [[nodiscard]] ControlActions interrupt(TimePoint now);
    /// An output file could not be written: the match is only worth what its files hold, so it
    /// stops while they still read well.
    [[nodiscard]] ControlActions output_failed(TimePoint now);

    /// The server said END: its input is closed, which is its answer, and it must exit.
    [[nodiscard]] ControlActions end_received(TimePoint now);
    /// The server's output closed: its exit decides what that means; one that lingers without
    /// output is stopped.
    void server_output_closed(TimePoint now);
    /// The server has ended; `early` says why that fails the match, should it still be running.
    [[nodiscard]] ControlActions server_exited(std::string early, TimePoint now);

    /// The router asks to stop a bot: at once, or after a grace when it can no longer answer
    /// and may leave by itself.
    [[nodiscard]] ControlActions kill_bot(std::size_t bot, bool at_once, TimePoint now);
    /// The bot can take no further part: its input is closed, so that it may end by itself (and
    /// hand over what its output buffer still held), and it is killed if it is still there after
    /// the grace a stopping match gives.
    [[nodiscard]] ControlActions release_bot(std::size_t bot, TimePoint now);
    /// The bot's input could not be written (its reader went away).
    void bot_input_closed(std::size_t bot, TimePoint now);
    /// The bot has ended; `cpu_used` is its group's CPU time, when the loop can read one.
    void bot_exited(std::size_t bot, const ExitStatus& status,
                    std::optional<std::chrono::microseconds> cpu_used);
    /// The CPU time of the bot's group, as asked for by `MeasureCpu` (none: unreadable).
    [[nodiscard]] ControlActions cpu_time(std::size_t bot,
                                          std::optional<std::chrono::microseconds> used);

    /// An observer frame was written to the replay.
    [[nodiscard]] ControlActions frame(TimePoint now);
    /// Whatever is due by `now`.
    [[nodiscard]] ControlActions tick(TimePoint now);

    /// When `tick` has something to do next.
    [[nodiscard]] std::optional<TimePoint> next_deadline() const;
    /// Whether `tick` is to be called after every round of waiting, due or not (a progress bar,
    /// a stopping match).
    [[nodiscard]] bool ticks_every_round() const;

    [[nodiscard]] MatchPhase phase() const;
    [[nodiscard]] bool interrupted() const { return interrupted_; }
    /// What stopped the match, empty when nothing did.
    [[nodiscard]] const std::string& problem() const { return problem_; }
    /// Why the bot was stopped for its CPU time, if it was.
    [[nodiscard]] const std::optional<std::string>& over_cpu_time(std::size_t bot) const {
        return bots_[bot].over_cpu_time;
    }

private:
    struct Bot {
        bool running = true;
        std::optional<std::string> over_cpu_time;
        bool released = false; // out of the match, with an end of its own (its kill deadline)
    };
    // Each bot's two deadlines, in one heap so that a round looks at none of the bots without
    // one: when its closed input counts as lost, and when it is killed. The keys are numbered
    // so that the due ones come in the order they are acted on: every input lost, by bot, then
    // every kill, by bot.
    [[nodiscard]] std::size_t input_lost_key(std::size_t bot) const { return bot; }
    [[nodiscard]] std::size_t kill_key(std::size_t bot) const { return bots_.size() + bot; }

    ControlActions stop(TimePoint now);
    void note_cpu_time(Bot& bot, std::optional<std::chrono::microseconds> used,
                       const ExitStatus* exit);
    [[nodiscard]] bool counts_cpu(const Bot& bot) const {
        return settings_.cpu_seconds && bot.running && !bot.over_cpu_time;
    }

    ControlSettings settings_;
    MatchPhase phase_ = MatchPhase::Running;
    std::vector<Bot> bots_;
    Deadlines bot_deadlines_;
    std::size_t running_ = 0; // programs not known to have ended
    bool server_running_ = false;
    bool end_received_ = false;
    bool interrupted_ = false;
    std::string problem_;
    std::optional<TimePoint> server_kill_at_;
    std::optional<TimePoint> term_at_;
    std::optional<TimePoint> final_kill_at_;
    TimePoint next_cpu_check_;
    TimePoint files_flushed_;
    TimePoint last_tick_;
};

} // namespace gridarena
