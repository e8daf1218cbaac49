#include "run/match_loop.hpp"

#include "common/process.hpp"
#include "run/bot_environment.hpp"
#include "run/progress.hpp"
#include "run/router.hpp"
#include "run/run_output.hpp"
#include "run/server_log.hpp"
#include "run/wire.hpp"
#include "sandbox/sandbox.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <sys/epoll.h>
#include <unistd.h>

namespace gridarena {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::vector<std::string> bot_names(const PlayerEntry& player) {
    std::vector<std::string> names;
    for (int k = 1; k <= player.bots; ++k) {
        names.push_back(fmt::format("{}_{}", player.name, k));
    }
    return names;
}

namespace {

// A bot gets this long to leave after its input is closed, then SIGTERM, then SIGKILL. A
// program that ends at the end of its input is gone long before, even on a busy machine.
constexpr auto close_grace = std::chrono::milliseconds(500);
constexpr auto term_grace = std::chrono::milliseconds(1000);
// A bot that closed its output can never answer again; if it lingers, it is stopped.
constexpr auto linger_grace = std::chrono::seconds(1);
// A server that does not exit after END and a closed input. It is generous because only a
// broken server waits for it, while a sound one may need a while to exit on a loaded machine
// (a sanitizer build checks its whole heap for leaks on the way out).
constexpr auto server_grace = std::chrono::seconds(10);
constexpr std::size_t read_chunk = 65536;
// The output files are written in large pieces, and at least this often during a match.
constexpr auto file_flush_interval = std::chrono::seconds(1);
// A program that ends closes its input a moment before the runner learns of its exit: a closed
// input counts as such only when the program is still there after this.
constexpr auto input_close_grace = std::chrono::milliseconds(250);

// Bytes waiting to go into a child's standard input, written as fast as the child reads.
struct Outbox {
    std::string data;
    std::size_t sent = 0;

    [[nodiscard]] bool empty() const { return sent == data.size(); }
    void add(std::string_view bytes) {
        if (empty()) {
            data.clear();
            sent = 0;
        }
        data.append(bytes);
    }
    // False when the reader has gone away.
    bool write_to(int fd) {
        while (!empty()) {
            const ssize_t n = ::write(fd, data.data() + sent, data.size() - sent);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return true;
            } else {
                return false;
            }
        }
        data.clear();
        sent = 0;
        return true;
    }
};

enum class ReadResult { Data, Nothing, Closed };

// Reads what is there, up to `buffer`'s size; `data` is what was read, inside `buffer`.
ReadResult read_some(int fd, std::vector<char>& buffer, std::string_view& data) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n > 0) {
            data = std::string_view(buffer.data(), static_cast<std::size_t>(n));
            return ReadResult::Data;
        }
        if (n == 0) {
            return ReadResult::Closed;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return ReadResult::Nothing;
        }
        return ReadResult::Closed;
    }
}

// Which stream a watched descriptor stands for.
struct PollSlot {
    enum class Stream { Signals, ServerIn, ServerOut, ServerErr, BotIn, BotOut, BotErr };
    Stream stream;
    std::size_t bot = 0; // for the Bot streams

    // Slots numbered in the order their events are handled when several come at once: the
    // signals, the server's streams, then each bot's.
    [[nodiscard]] std::size_t index() const {
        const auto s = static_cast<std::size_t>(stream);
        return s < 4 ? s : 4 + 3 * bot + (s - 4);
    }
    static PollSlot at(std::size_t index) {
        if (index < 4) {
            return {static_cast<Stream>(index), 0};
        }
        return {static_cast<Stream>(4 + (index - 4) % 3), (index - 4) / 3};
    }
};

// The descriptors the loop waits on, in an epoll set that is told only what changed: a
// round of waiting costs the same with three bots or sixty.
class ReadySet {
public:
    ReadySet() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {}
    [[nodiscard]] bool valid() const { return epoll_.valid(); }

    // Says what is watched for this round: every slot wanted since the last `wait`, with the
    // events it waits for (none: only errors and hang-ups).
    void want(PollSlot slot, int fd, std::uint32_t events) {
        const auto i = slot.index();
        if (i >= entries_.size()) {
            entries_.resize(i + 1);
            // Room for every slot to be ready at once, so that all are handled in one round.
            events_.resize(entries_.size());
        }
        auto& e = entries_[i];
        e.wanted = true;
        if (e.fd == fd && e.events == events) {
            return;
        }
        epoll_event ev{};
        ev.events = events;
        ev.data.u64 = i;
        if (e.fd == fd) {
            ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, fd, &ev);
        } else {
            forget(e);
            ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev);
        }
        e.fd = fd;
        e.events = events;
    }

    // Waits for the slots wanted this round; the ready ones come in slot order. False when
    // the wait failed for another reason than a signal.
    bool wait(int timeout_ms, std::vector<std::pair<PollSlot, std::uint32_t>>& ready) {
        // A slot not wanted this round has had its descriptor closed or is to be left alone.
        for (auto& e : entries_) {
            if (!e.wanted) {
                forget(e);
            }
            e.wanted = false;
        }
        ready.clear();
        const int n = ::epoll_wait(epoll_.get(), events_.data(), static_cast<int>(events_.size()),
                                   timeout_ms);
        if (n < 0) {
            return errno == EINTR;
        }
        std::sort(
            events_.begin(), events_.begin() + n,
            [](const epoll_event& a, const epoll_event& b) { return a.data.u64 < b.data.u64; });
        for (int k = 0; k < n; ++k) {
            const auto i = static_cast<std::size_t>(events_[k].data.u64);
            // Still watched: a descriptor closed since is gone from the set.
            if (entries_[i].fd >= 0) {
                const std::uint32_t events = events_[k].events;
                ready.emplace_back(PollSlot::at(i), events);
            }
        }
        return true;
    }

private:
    struct Entry {
        int fd = -1;
        std::uint32_t events = 0;
        bool wanted = false;
    };

    void forget(Entry& e) {
        if (e.fd >= 0) {
            // Fails harmlessly for a descriptor already closed, which left the set by itself.
            ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, e.fd, nullptr);
        }
        e.fd = -1;
        e.events = 0;
    }

    UniqueFd epoll_;
    std::vector<Entry> entries_;
    std::vector<epoll_event> events_ = std::vector<epoll_event>(1);
};

// The process side of one bot: the router holds its rules, this its pipes and files.
struct BotProcess {
    std::size_t player = 0;
    // Declared before the process, so destroyed after it: what the bot left in its group is
    // killed once the bot itself has been reaped.
    std::optional<BotCgroup> cgroup;
    std::optional<ChildProcess> process;
    Outbox outbox;
    CappedLog log;
    IoLog io;
    std::optional<Clock::time_point> kill_at;
    std::optional<Clock::time_point> input_closed_at;
    std::optional<std::string> over_cpu_time; // why it was stopped for its CPU time
};

// How a bot's program is started. Every bot process of a match is launched from here.
ProcessSpec bot_launch(const PlayerEntry& player, Environment env, const MatchLimits& limits) {
    ProcessSpec ps;
    ps.program = player.program;
    ps.argv = player.command;
    ps.cwd = player.base_dir;
    ps.env = std::move(env);
    if (limits.memory_mb) {
        ps.address_space_bytes = *limits.memory_mb * 1024 * 1024;
    }
    return ps;
}

} // namespace

// CPU seconds a sandboxed bot may use: all the time the match gives it to answer (an INIT for
// every spawn, eight turns apart at the most often), rounded up. None when a limit is off.
std::optional<std::uint64_t> sandbox_cpu_seconds(const MatchSpec& match) {
    if (!match.limits.init_ms || !match.limits.turn_ms) {
        return std::nullopt;
    }
    const std::uint64_t inits = 1 + match.turns / 8;
    const std::uint64_t ms =
        inits * static_cast<std::uint64_t>(*match.limits.init_ms) +
        std::uint64_t{match.turns} * static_cast<std::uint64_t>(*match.limits.turn_ms);
    return ms / 1000 + 2;
}

namespace {

std::expected<SandboxedBot, std::string>
sandboxed_bot_launch(const Sandbox& sandbox, const MatchSpec& match, const PlayerEntry& player,
                     const std::string& name, Environment env) {
    BotLaunch bot;
    bot.name = name;
    bot.command = player.command;
    bot.base_dir = player.base_dir;
    bot.folder = player.folder;
    bot.env = std::move(env);
    if (match.limits.memory_mb) {
        bot.memory_bytes = *match.limits.memory_mb * 1024 * 1024;
    }
    bot.cpu_seconds = sandbox_cpu_seconds(match);
    return sandbox.launch(bot);
}

std::vector<std::string> all_bot_names(const MatchSpec& match) {
    std::vector<std::string> names;
    for (const auto& player : match.players) {
        for (auto& name : bot_names(player)) {
            names.push_back(std::move(name));
        }
    }
    return names;
}

class MatchLoop {
public:
    MatchLoop(const MatchSpec& match_spec, const RunSettings& settings)
        : match_(match_spec), settings_(settings), progress_(settings.progress, match_spec.turns),
          router_(all_bot_names(match_spec),
                  RouterLimits{match_spec.limits.init_ms, match_spec.limits.turn_ms,
                               match_spec.limits.answer_bytes, settings.server_silence}),
          cpu_allowed_(settings.sandbox != nullptr ? sandbox_cpu_seconds(match_spec)
                                                   : std::nullopt) {}

    MatchOutcome play();

private:
    std::optional<std::string> start_bots();
    std::optional<std::string> start_server();
    void open_outputs();

    void loop();
    void watch_streams();
    // When a timer is next due, and how long to wait for it.
    [[nodiscard]] std::optional<Clock::time_point> next_due() const;
    static int wait_ms(std::optional<Clock::time_point> due);
    // Hands what the files hold to the system.
    void flush_files(Clock::time_point now);
    void on_ready(const PollSlot& slot, std::uint32_t events);
    void input_closed(std::size_t bot);

    void apply(Actions actions);
    void write_to_bot(std::size_t bot, std::string_view bytes);
    void on_frame(const std::string& frame);
    void close_server_input();

    void on_signals();
    void reap_children();
    ReadResult on_server_stdout();
    ReadResult on_server_stderr();
    void on_server_gone();
    void on_bot_stdin(std::size_t bot);
    void on_bot_stdout(std::size_t bot);
    void on_bot_stderr(std::size_t bot);
    void on_timers();
    void check_cpu_time(Clock::time_point now);
    void note_cpu_time(BotProcess& bot, const ExitStatus* exit = nullptr);
    void drain_bot_streams(std::size_t bot);

    void flush_server_input();
    void begin_stopping();
    bool all_stopped() const;
    MatchOutcome outcome();

    // The last lines of the server's log, for messages about its failure.
    std::string log_end() const {
        auto tail = text_tail(server_log_tail_, 15, 4000);
        while (!tail.empty() && tail.back() == '\n') {
            tail.pop_back();
        }
        return tail;
    }

    enum class Phase { Running, Ending, Stopping, Done };

    const MatchSpec& match_;
    const RunSettings& settings_;
    ProgressBar progress_;
    Router router_;
    Phase phase_ = Phase::Running;
    ReadySet ready_;
    std::vector<char> read_buffer_ = std::vector<char>(read_chunk);

    std::vector<BotProcess> bots_;

    std::optional<ChildProcess> server_;
    MessageReader messages_;
    LineSplitter server_lines_;
    Outbox server_inbox_;
    OutputErrors output_errors_;
    OutputFile server_log_;
    std::string server_log_tail_;
    std::optional<Clock::time_point> server_kill_at_;

    OutputFile replay_;
    Clock::time_point files_flushed_ = Clock::now();
    std::uint32_t frames_ = 0;
    bool interrupted_ = false;
    std::string problem_;

    std::optional<Clock::time_point> term_at_;
    std::optional<Clock::time_point> final_kill_at_;

    std::optional<std::uint64_t> cpu_allowed_; // seconds per sandboxed bot
    Clock::time_point next_cpu_check_;
};

std::optional<std::string> MatchLoop::start_bots() {
    const auto ids = server_bot_ids(all_bot_names(match_), settings_.seed);
    for (std::size_t p = 0; p < match_.players.size(); ++p) {
        const auto& player = match_.players[p];
        for (const auto& name : bot_names(player)) {
            const std::string source =
                match_.file.empty() ? std::string("--player") : match_.file.string();
            BotProcess bot;
            const auto env = bot_environment(name, match_, settings_.seed, ids);
            ProcessSpec launch = bot_launch(player, env, match_.limits);
            if (settings_.sandbox != nullptr) {
                auto sandboxed =
                    sandboxed_bot_launch(*settings_.sandbox, match_, player, name, env);
                if (!sandboxed) {
                    return fmt::format("{}: players[{}]: cannot be sandboxed: {}", source, p,
                                       sandboxed.error());
                }
                launch = std::move(sandboxed->process);
                bot.cgroup = std::move(sandboxed->cgroup);
            }
            auto child = ChildProcess::start(launch);
            if (!child) {
                return fmt::format("{}: players[{}].command: cannot be started: {}", source, p,
                                   child.error());
            }
            bot.player = p;
            bot.process = std::move(*child);
            bots_.push_back(std::move(bot));
        }
    }
    return std::nullopt;
}

void MatchLoop::open_outputs() {
    const auto& out = settings_.out_dir;
    replay_ = OutputFile(out / "replay.jsonl", &output_errors_);
    server_log_ = OutputFile(out / "server.log", &output_errors_);
    const auto& records = router_.bots();
    for (std::size_t i = 0; i < bots_.size(); ++i) {
        const auto& name = records[i].name;
        bots_[i].log =
            CappedLog(out / "bots" / (name + ".log"), match_.limits.log_bytes, &output_errors_);
        bots_[i].io = IoLog(out / "bots" / (name + ".io"), &output_errors_);
    }
}

std::optional<std::string> MatchLoop::start_server() {
    ProcessSpec ps;
    ps.program = settings_.server;
    ps.argv = {settings_.server.string()};
    auto child = ChildProcess::start(ps);
    if (!child) {
        return child.error();
    }
    server_ = std::move(*child);
    apply(router_.configure(match_.map.string(), match_.turns, settings_.seed, Clock::now()));
    return std::nullopt;
}

MatchOutcome MatchLoop::play() {
    if (auto failed = start_bots()) {
        MatchOutcome o;
        o.end = MatchOutcome::End::BotStartFailed;
        o.problem = *failed;
        return o; // the bots already started are killed and reaped by their destructors
    }
    open_outputs();
    if (auto failed = start_server()) {
        problem_ = "cannot start the server: " + *failed;
        begin_stopping();
    }
    loop();
    progress_.finish();
    return outcome();
}

void MatchLoop::loop() {
    std::vector<std::pair<PollSlot, std::uint32_t>> ready;
    if (!ready_.valid()) {
        problem_ = fmt::format("cannot wait for the programs: {}", std::strerror(errno));
        interrupted_ = true;
        begin_stopping();
    }
    while (phase_ != Phase::Done) {
        watch_streams();
        const auto due = next_due();
        if (!ready_.wait(wait_ms(due), ready)) {
            problem_ = fmt::format("waiting for the programs failed: {}", std::strerror(errno));
            interrupted_ = true;
            begin_stopping();
        }
        for (const auto& [slot, events] : ready) {
            on_ready(slot, events);
        }
        // Timers and a stopping match's children are looked at only when there is a reason.
        if (phase_ == Phase::Stopping || settings_.progress || (due && Clock::now() >= *due)) {
            on_timers();
        }
        if (output_errors_.first && phase_ != Phase::Stopping && phase_ != Phase::Done) {
            // The match is only worth what its files hold: stop it while they still read well.
            begin_stopping();
        }
        if (phase_ == Phase::Stopping && all_stopped()) {
            phase_ = Phase::Done;
        }
    }
}

void MatchLoop::on_ready(const PollSlot& slot, std::uint32_t events) {
    using S = PollSlot::Stream;
    switch (slot.stream) {
    case S::Signals:
        on_signals();
        break;
    case S::ServerIn:
        flush_server_input();
        break;
    case S::ServerOut:
        on_server_stdout();
        break;
    case S::ServerErr:
        on_server_stderr();
        break;
    case S::BotIn:
        if ((events & EPOLLERR) != 0) {
            input_closed(slot.bot);
        } else {
            on_bot_stdin(slot.bot);
        }
        break;
    case S::BotOut:
        on_bot_stdout(slot.bot);
        break;
    case S::BotErr:
        on_bot_stderr(slot.bot);
        break;
    }
}

void MatchLoop::watch_streams() {
    using S = PollSlot::Stream;
    auto want = [&](const UniqueFd& fd, std::uint32_t events, S stream, std::size_t bot = 0) {
        if (fd.valid()) {
            ready_.want(PollSlot{stream, bot}, fd.get(), events);
        }
    };
    ready_.want(PollSlot{S::Signals}, settings_.signals->fd(), EPOLLIN);
    if (server_) {
        if (!server_inbox_.empty()) {
            want(server_->stdin_fd(), EPOLLOUT, S::ServerIn);
        }
        // Read even while a bot's answer is awaited: the messages wait in the router.
        want(server_->stdout_fd(), EPOLLIN, S::ServerOut);
        want(server_->stderr_fd(), EPOLLIN, S::ServerErr);
    }
    for (std::size_t i = 0; i < bots_.size(); ++i) {
        auto& bot = bots_[i];
        if (!bot.process) {
            continue;
        }
        // Watched even with nothing to write: a bot that closes its input is out of the match.
        want(bot.process->stdin_fd(), bot.outbox.empty() ? 0U : std::uint32_t{EPOLLOUT}, S::BotIn,
             i);
        want(bot.process->stdout_fd(), EPOLLIN, S::BotOut, i);
        want(bot.process->stderr_fd(), EPOLLIN, S::BotErr, i);
    }
}

std::optional<Clock::time_point> MatchLoop::next_due() const {
    std::optional<Clock::time_point> next;
    auto consider = [&](const std::optional<Clock::time_point>& t) {
        if (t && (!next || *t < *next)) {
            next = t;
        }
    };
    consider(router_.next_deadline());
    for (const auto& bot : bots_) {
        consider(bot.kill_at);
        if (bot.input_closed_at) {
            consider(*bot.input_closed_at + input_close_grace);
        }
    }
    consider(server_kill_at_);
    if (cpu_allowed_) {
        consider(next_cpu_check_);
    }
    consider(term_at_);
    consider(final_kill_at_);
    // The files' once a second, whether frames come or not.
    consider(files_flushed_ + file_flush_interval);
    if (settings_.progress) {
        consider(Clock::now() + std::chrono::milliseconds(250));
    }
    return next;
}

int MatchLoop::wait_ms(std::optional<Clock::time_point> due) {
    if (!due) {
        return -1;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(wait, 0, 60'000));
}

void MatchLoop::apply(Actions actions) {
    for (auto& action : actions) {
        if (auto* a = std::get_if<route::ToServer>(&action)) {
            if (server_ && server_->stdin_fd().valid()) {
                server_inbox_.add(a->bytes);
                flush_server_input();
            }
        } else if (auto* b = std::get_if<route::ToBot>(&action)) {
            write_to_bot(b->bot, b->bytes);
        } else if (auto* k = std::get_if<route::KillBot>(&action)) {
            auto& bot = bots_[k->bot];
            if (!bot.process || bot.process->exit_status()) {
                continue;
            }
            if (k->at_once) {
                bot.process->signal_group(SIGKILL);
            } else {
                bot.kill_at = Clock::now() + linger_grace;
            }
        } else if (auto* r = std::get_if<route::Record>(&action)) {
            bots_[r->bot].io.write(r->entry);
        } else if (auto* f = std::get_if<route::Frame>(&action)) {
            on_frame(f->text);
        } else if (std::holds_alternative<route::CloseServerInput>(action)) {
            close_server_input();
        } else if (auto* w = std::get_if<route::Warn>(&action)) {
            fmt::print(stderr, "gridarena: {}\n", w->text);
        } else if (auto* failed = std::get_if<route::ServerFailed>(&action)) {
            if (phase_ == Phase::Running) {
                problem_ = fmt::format("{}; the end of its log:\n{}", failed->text, log_end());
                begin_stopping();
            }
        }
    }
}

void MatchLoop::write_to_bot(std::size_t i, std::string_view bytes) {
    auto& bot = bots_[i];
    if (!bot.process || !bot.process->stdin_fd().valid()) {
        return;
    }
    bot.outbox.add(bytes);
    on_bot_stdin(i);
}

void MatchLoop::on_bot_stdin(std::size_t i) {
    auto& bot = bots_[i];
    if (bot.process && bot.process->stdin_fd().valid() &&
        !bot.outbox.write_to(bot.process->stdin_fd().get())) {
        input_closed(i);
    }
}

void MatchLoop::input_closed(std::size_t i) {
    auto& bot = bots_[i];
    if (bot.process) {
        bot.process->stdin_fd().reset();
    }
    bot.outbox = Outbox{};
    bot.input_closed_at = Clock::now();
}

void MatchLoop::on_frame(const std::string& frame) {
    replay_.write(frame, "\n");
    ++frames_;
    if (settings_.on_frame) {
        // A live viewer reads the log and the transcripts while the match runs: hand it what
        // the turn wrote so far, not what a file buffer happens to have let through. Without
        // one, the files are written in large pieces, and by the timers at least once a second
        // for whoever reads them, frames or none (as while a bot thinks).
        flush_files(Clock::now());
        settings_.on_frame(frame);
        // The viewer may have paused the match here, for as long as its user liked.
        router_.held_until(Clock::now());
    }
    progress_.frame(frames_);
}

void MatchLoop::flush_files(Clock::time_point now) {
    files_flushed_ = now;
    replay_.flush();
    server_log_.flush();
    for (auto& bot : bots_) {
        bot.io.flush();
        bot.log.flush();
    }
}

void MatchLoop::close_server_input() {
    phase_ = Phase::Ending;
    // The server drains its input until it is closed; closing it is the answer to END.
    server_inbox_ = Outbox{};
    server_->stdin_fd().reset();
    server_kill_at_ = Clock::now() + server_grace;
}

void MatchLoop::on_signals() {
    for (int sig : settings_.signals->take()) {
        // A closed terminal (SIGHUP) stops the match as Ctrl-C does.
        const bool stop = sig == SIGINT || sig == SIGTERM || sig == SIGHUP;
        if (stop && interrupted_) {
            // A second interrupt does not wait for anyone.
            final_kill_at_ = Clock::now();
        } else if (stop) {
            interrupted_ = true;
            if (phase_ == Phase::Running || phase_ == Phase::Ending) {
                problem_ = "interrupted";
                begin_stopping();
            }
        }
    }
    reap_children();
}

void MatchLoop::reap_children() {
    for (std::size_t i = 0; i < bots_.size(); ++i) {
        auto& bot = bots_[i];
        if (!bot.process || bot.process->exit_status()) {
            continue;
        }
        // What the bot wrote before it ended still counts.
        drain_bot_streams(i);
        if (auto status = bot.process->poll_exit()) {
            bot.kill_at.reset();
            note_cpu_time(bot, &*status);
            // Streams may still hold data; they are read until closed by the loop.
            apply(router_.bot_exited(i, *status, Clock::now()));
        }
    }
    if (server_ && !server_->exit_status()) {
        if (server_->poll_exit()) {
            // Read what is left of its output before deciding what its end means.
            while (server_->stdout_fd().valid() && on_server_stdout() == ReadResult::Data) {
            }
            while (server_->stderr_fd().valid() && on_server_stderr() == ReadResult::Data) {
            }
            on_server_gone();
            if (phase_ == Phase::Ending) {
                begin_stopping();
            }
        }
    }
}

void MatchLoop::drain_bot_streams(std::size_t i) {
    auto& bot = bots_[i];
    for (int guard = 0; guard < 64 && bot.process && bot.process->stdout_fd().valid(); ++guard) {
        std::string_view data;
        const auto r = read_some(bot.process->stdout_fd().get(), read_buffer_, data);
        if (r == ReadResult::Nothing) {
            break;
        }
        if (r == ReadResult::Closed) {
            on_bot_stdout(i);
            break;
        }
        apply(router_.bot_output(i, data, Clock::now()));
    }
    for (int guard = 0; guard < 64 && bot.process && bot.process->stderr_fd().valid(); ++guard) {
        std::string_view data;
        const auto r = read_some(bot.process->stderr_fd().get(), read_buffer_, data);
        if (r == ReadResult::Nothing) {
            break;
        }
        if (r == ReadResult::Closed) {
            bot.process->stderr_fd().reset();
            break;
        }
        bot.log.write(data, router_.current_turn());
    }
}

ReadResult MatchLoop::on_server_stdout() {
    if (!server_->stdout_fd().valid()) {
        return ReadResult::Closed;
    }
    std::string_view data;
    const auto r = read_some(server_->stdout_fd().get(), read_buffer_, data);
    if (r == ReadResult::Closed) {
        server_->stdout_fd().reset();
        // Its exit decides what this means; one that lingers without output is stopped.
        if (!router_.end_received() && !server_kill_at_) {
            server_kill_at_ = Clock::now() + server_grace;
        }
    } else if (r == ReadResult::Data) {
        messages_.feed(data);
        while (auto m = messages_.next()) {
            apply(router_.server_message(std::move(*m), Clock::now()));
        }
        if (messages_.over_limit() && phase_ == Phase::Running) {
            problem_ = fmt::format(
                "the server sent a message of more than {} MiB, which no match needs; the end "
                "of its log:\n{}",
                messages_.limit() >> 20, log_end());
            begin_stopping();
        }
    }
    return r;
}

ReadResult MatchLoop::on_server_stderr() {
    if (!server_->stderr_fd().valid()) {
        return ReadResult::Closed;
    }
    std::string_view data;
    const auto r = read_some(server_->stderr_fd().get(), read_buffer_, data);
    if (r != ReadResult::Data) {
        if (r == ReadResult::Closed) {
            server_->stderr_fd().reset();
        }
        return r;
    }
    server_log_.write(data);
    server_log_tail_ += data;
    if (server_log_tail_.size() > 16384) {
        server_log_tail_.erase(0, server_log_tail_.size() - 8192);
    }
    server_lines_.feed(data);
    while (auto line = server_lines_.next_line()) {
        apply(router_.server_log_line(*line, Clock::now()));
    }
    return r;
}

void MatchLoop::on_server_gone() {
    if (router_.end_received() || phase_ != Phase::Running) {
        return;
    }
    std::string status;
    if (server_->exit_status()) {
        status = " (" + server_->exit_status()->describe() + ")";
    }
    // The server names what stopped it in its last lines; the last of them may have no line
    // end.
    std::string_view log = server_log_tail_;
    while (!log.empty()) {
        while (!log.empty() && log.back() == '\n') {
            log.remove_suffix(1);
        }
        const auto nl = log.rfind('\n');
        const auto line = nl == std::string_view::npos ? log : log.substr(nl + 1);
        if (classify_server_log_line(line).kind == ServerLogKind::Fatal) {
            problem_ = fmt::format("the server stopped with an error{}: \"{}\"", status, line);
            begin_stopping();
            return;
        }
        log = nl == std::string_view::npos ? std::string_view{} : log.substr(0, nl);
    }
    problem_ = fmt::format("the server ended before the match was over{}; the end of its log:\n{}",
                           status, log_end());
    begin_stopping();
}

void MatchLoop::on_bot_stdout(std::size_t i) {
    auto& bot = bots_[i];
    // A stream closed earlier in the same round of poll results has nothing more to give.
    if (!bot.process || !bot.process->stdout_fd().valid()) {
        return;
    }
    std::string_view data;
    const auto r = read_some(bot.process->stdout_fd().get(), read_buffer_, data);
    if (r == ReadResult::Nothing) {
        return;
    }
    if (r == ReadResult::Closed) {
        bot.process->stdout_fd().reset();
        apply(router_.bot_output_closed(i, Clock::now()));
        return;
    }
    apply(router_.bot_output(i, data, Clock::now()));
}

void MatchLoop::on_bot_stderr(std::size_t i) {
    auto& bot = bots_[i];
    if (!bot.process || !bot.process->stderr_fd().valid()) {
        return;
    }
    std::string_view data;
    const auto r = read_some(bot.process->stderr_fd().get(), read_buffer_, data);
    if (r == ReadResult::Closed) {
        bot.process->stderr_fd().reset();
    } else if (r == ReadResult::Data) {
        bot.log.write(data, router_.current_turn());
    }
}

void MatchLoop::on_timers() {
    const auto now = Clock::now();
    apply(router_.tick(now));
    check_cpu_time(now);
    for (std::size_t i = 0; i < bots_.size(); ++i) {
        auto& bot = bots_[i];
        if (bot.input_closed_at && now >= *bot.input_closed_at + input_close_grace) {
            bot.input_closed_at.reset();
            if (bot.process && !bot.process->exit_status() &&
                (phase_ == Phase::Running || phase_ == Phase::Ending)) {
                apply(router_.bot_input_closed(i, now));
            }
        }
    }
    for (auto& bot : bots_) {
        if (bot.kill_at && now >= *bot.kill_at && bot.process && !bot.process->exit_status()) {
            bot.kill_at.reset();
            bot.process->signal_group(SIGKILL);
        }
    }
    if (server_kill_at_ && now >= *server_kill_at_ && server_ && !server_->exit_status()) {
        server_kill_at_.reset();
        server_->signal_group(SIGKILL);
    }
    if (term_at_ && now >= *term_at_) {
        term_at_.reset();
        for (auto& bot : bots_) {
            if (bot.process) {
                bot.process->signal_group(SIGTERM);
            }
        }
    }
    if (final_kill_at_ && now >= *final_kill_at_) {
        final_kill_at_.reset();
        for (auto& bot : bots_) {
            if (bot.process) {
                bot.process->signal_group(SIGKILL);
            }
        }
        if (server_) {
            server_->signal_group(SIGKILL);
        }
    }
    if (now >= files_flushed_ + file_flush_interval) {
        flush_files(now);
    }
    progress_.tick();
    // A SIGCHLD may have come while the signal descriptor was not looked at; exits are also
    // checked here so that none is missed.
    if (phase_ == Phase::Stopping) {
        reap_children();
    }
}

// All the processes of a sandboxed bot share its CPU time: its group's total is read every so
// often, and beyond it the whole group is killed. The bot then ends as any killed bot does.
void MatchLoop::check_cpu_time(Clock::time_point now) {
    if (!cpu_allowed_ || now < next_cpu_check_) {
        return;
    }
    next_cpu_check_ = now + sandbox_cpu_check_every;
    for (auto& bot : bots_) {
        if (bot.cgroup && !bot.over_cpu_time && bot.process && !bot.process->exit_status()) {
            note_cpu_time(bot);
            if (bot.over_cpu_time) {
                bot.cgroup->kill_all();
            }
        }
    }
}

// Notes whether a bot is over its CPU time, from its group's total or, where the group counts
// none, from how the bot ended (`exit`): a process's own limit stopped it.
void MatchLoop::note_cpu_time(BotProcess& bot, const ExitStatus* exit) {
    if (!cpu_allowed_ || bot.over_cpu_time) {
        return;
    }
    const auto used = bot.cgroup ? bot.cgroup->cpu_time() : std::nullopt;
    if (used && *used >= std::chrono::seconds(*cpu_allowed_)) {
        bot.over_cpu_time = cpu_limit_reason(*used, *cpu_allowed_);
    } else if (!used && exit != nullptr && ended_by_cpu_limit(*exit)) {
        bot.over_cpu_time = process_cpu_limit_reason(*cpu_allowed_);
    }
}

void MatchLoop::flush_server_input() {
    if (server_ && server_->stdin_fd().valid() &&
        !server_inbox_.write_to(server_->stdin_fd().get())) {
        server_->stdin_fd().reset();
        server_inbox_ = Outbox{};
    }
}

void MatchLoop::begin_stopping() {
    if (phase_ == Phase::Stopping || phase_ == Phase::Done) {
        return;
    }
    phase_ = Phase::Stopping;
    router_.stop();
    const auto now = Clock::now();
    if (server_ && !server_->exit_status()) {
        server_->stdin_fd().reset();
        server_->signal_group(SIGTERM);
    }
    for (auto& bot : bots_) {
        if (bot.process) {
            // Bots that read to the end of their input leave on their own.
            bot.process->stdin_fd().reset();
        }
    }
    term_at_ = now + close_grace;
    final_kill_at_ = now + close_grace + term_grace;
}

bool MatchLoop::all_stopped() const {
    for (const auto& bot : bots_) {
        if (bot.process && !bot.process->exit_status()) {
            return false;
        }
    }
    return !server_ || server_->exit_status().has_value();
}

MatchOutcome MatchLoop::outcome() {
    // Whatever the children still had in their pipes belongs in the logs.
    for (std::size_t i = 0; i < bots_.size(); ++i) {
        if (bots_[i].process) {
            drain_bot_streams(i);
        }
        bots_[i].log.flush();
        bots_[i].io.flush();
    }
    if (server_) {
        while (server_->stderr_fd().valid() && on_server_stderr() == ReadResult::Data) {
        }
    }
    server_log_.flush();
    replay_.flush();

    MatchOutcome o;
    o.frames = frames_;
    EndFacts facts;
    facts.interrupted = interrupted_;
    facts.problem = problem_;
    facts.end_received = router_.end_received();
    facts.scores_received = router_.scores_received();
    facts.server_started = server_.has_value();
    if (server_) {
        facts.server_exit = server_->exit_status();
    }
    facts.server_log_end = log_end();
    facts.output_error = output_errors_.first;
    std::tie(o.end, o.problem) = match_end(facts);
    for (const auto& player : match_.players) {
        o.players.push_back(PlayerReport{player.name, std::nullopt, std::nullopt, {}});
    }
    const auto& records = router_.bots();
    for (std::size_t i = 0; i < bots_.size(); ++i) {
        auto& bot = bots_[i];
        std::optional<ExitStatus> exit;
        if (bot.process) {
            exit = bot.process->exit_status();
        }
        auto report = bot_report(records[i], o.end == MatchOutcome::End::Completed, exit, bot.log,
                                 match_.limits.memory_mb);
        if (bot.over_cpu_time && report.status == BotStatus::Crashed) {
            report.reason = bot.over_cpu_time;
        }
        o.players[bot.player].bots.push_back(std::move(report));
    }
    std::vector<AnswerTimeStats> player_times(match_.players.size());
    for (std::size_t i = 0; i < bots_.size(); ++i) {
        player_times[bots_[i].player].merge(records[i].turn_ms);
    }
    for (std::size_t p = 0; p < o.players.size(); ++p) {
        o.players[p].turn_times = player_times[p].summary();
    }
    rank_players(o.players, router_.scores_received() ? router_.scores()
                                                      : std::map<std::string, std::int64_t>{});
    return o;
}

} // namespace

std::expected<std::vector<SandboxedBotPlan>, std::string>
plan_sandboxed_bots(const MatchSpec& match_spec, const Sandbox& sandbox, std::int32_t seed) {
    std::vector<SandboxedBotPlan> plans;
    const std::string source =
        match_spec.file.empty() ? std::string("--player") : match_spec.file.string();
    const auto ids = server_bot_ids(all_bot_names(match_spec), seed);
    for (std::size_t p = 0; p < match_spec.players.size(); ++p) {
        const auto& player = match_spec.players[p];
        for (const auto& name : bot_names(player)) {
            auto sandboxed = sandboxed_bot_launch(sandbox, match_spec, player, name,
                                                  bot_environment(name, match_spec, seed, ids));
            if (!sandboxed) {
                return std::unexpected(fmt::format("{}: players[{}]: cannot be sandboxed: {}",
                                                   source, p, sandboxed.error()));
            }
            const auto& argv = sandboxed->process.argv;
            const auto command = std::ranges::find(argv, "--");
            plans.push_back({name, command == argv.end()
                                       ? argv
                                       : std::vector<std::string>(command + 1, argv.end())});
        }
    }
    return plans;
}

MatchOutcome play_match(const MatchSpec& match_spec, const RunSettings& settings) {
    MatchLoop match(match_spec, settings);
    return match.play();
}

} // namespace gridarena
