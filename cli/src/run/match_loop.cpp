#include "run/match_loop.hpp"

#include "common/process.hpp"
#include "common/ready_set.hpp"
#include "common/transcript_map.hpp"
#include "run/bot_environment.hpp"
#include "run/match_control.hpp"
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
#include <unistd.h>

namespace gridarena {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t read_chunk = 65536;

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
        // Drained: a large message (a first INIT holds the whole map) gives its memory back, or
        // each of a thousand bots would keep one.
        if (data.capacity() > keep_capacity) {
            std::string().swap(data);
        } else {
            data.clear();
        }
        sent = 0;
        return true;
    }
    static constexpr std::size_t keep_capacity = 65536;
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
};

// How a bot's program is started. Every bot process of a match is launched from here.
ProcessSpec bot_launch(const PlayerEntry& player, Environment env, const MatchLimits& limits) {
    ProcessSpec ps;
    ps.program = player.program;
    ps.argv = player.command;
    ps.cwd = player.base_dir;
    ps.env = std::move(env);
    ps.own_pid_namespace = true;
    if (limits.memory_mb) {
        ps.address_space_bytes = *limits.memory_mb * 1024 * 1024;
    }
    return ps;
}

} // namespace

std::optional<std::uint64_t> sandbox_cpu_seconds(const MatchSpec& match) {
    return cpu_budget_seconds(match.limits.init_ms, match.limits.turn_ms, match.turns);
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
    bot.cpus = match.limits.cpus;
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

// The I/O side of a match: processes, pipes, files and the wait for them. The rules of the
// exchange are the router's, those of the match's life (phases, grace and kill deadlines, CPU
// time, flushing) the control's; this passes events to them and does what they ask.
class MatchLoop {
public:
    MatchLoop(const MatchSpec& match_spec, const RunSettings& settings)
        : match_(match_spec), settings_(settings), progress_(settings.progress, match_spec.turns),
          router_(all_bot_names(match_spec),
                  RouterLimits{match_spec.limits.init_ms, match_spec.limits.turn_ms,
                               match_spec.limits.answer_bytes,
                               settings.server ? settings.server_silence : std::nullopt,
                               match_spec.limits.notes_per_answer,
                               match_spec.limits.drawings_per_turn},
                  settings.fork != nullptr ? std::optional<ForkScript>(*settings.fork)
                                           : std::nullopt),
          control_(ControlSettings{router_.bots().size(),
                                   settings.sandbox != nullptr ? sandbox_cpu_seconds(match_spec)
                                                               : std::nullopt,
                                   static_cast<bool>(settings.on_frame), settings.progress},
                   Clock::now()) {}

    MatchOutcome play();

private:
    std::optional<std::string> start_bots();
    std::optional<std::string> start_server();
    void open_outputs();

    void loop();
    void watch_streams();
    // When the router or the control next has something to do.
    [[nodiscard]] Deadline next_due() const;
    void on_ready(const PollSlot& slot, const Ready& ready);

    void apply(Actions actions);
    void apply(ControlActions actions);
    ChildProcess* program(std::optional<std::size_t> bot);
    void close_input(std::optional<std::size_t> bot);
    void flush_files();
    void write_to_bot(std::size_t bot, std::string_view bytes);
    void on_frame(const std::string& frame);

    void on_signals();
    void reap_children();
    ReadResult on_server_stdout();
    ReadResult on_server_stderr();
    void server_output(std::string_view data);
    void server_log(std::string_view data);
    void play_engine();
    [[nodiscard]] std::optional<ExitStatus> server_exit() const;
    std::string server_end_problem() const;
    void on_bot_stdin(std::size_t bot);
    void input_closed(std::size_t bot);
    void on_bot_stdout(std::size_t bot);
    void on_bot_stderr(std::size_t bot);
    void drain_bot_streams(std::size_t bot);
    void flush_server_input();
    MatchOutcome outcome();

    // The last lines of the server's log, for messages about its failure.
    std::string log_end() const {
        auto tail = text_tail(server_log_tail_, 15, 4000);
        while (!tail.empty() && tail.back() == '\n') {
            tail.pop_back();
        }
        return tail;
    }

    const MatchSpec& match_;
    const RunSettings& settings_;
    ProgressBar progress_;
    Router router_;
    MatchControl control_;
    ReadySet ready_{true}; // told only what changed: see watch_streams
    // What may have changed since the last wait: bots by index, the server as bots_.size().
    std::vector<std::size_t> changed_;
    std::vector<bool> is_changed_;
    bool watch_all_ = true;
    void touch(std::optional<std::size_t> bot) {
        const std::size_t i = bot.value_or(bots_.size());
        if (is_changed_.size() <= bots_.size()) {
            is_changed_.resize(bots_.size() + 1, false);
        }
        if (!is_changed_[i]) {
            is_changed_[i] = true;
            changed_.push_back(i);
        }
    }
    std::vector<char> read_buffer_ = std::vector<char>(read_chunk);

    std::vector<BotProcess> bots_;

    std::optional<ChildProcess> server_;
    // The engine in this process, when no server program plays the match.
    std::unique_ptr<InProcessServer> engine_;
    bool engine_exit_seen_ = false;
    std::string engine_out_;
    std::string engine_log_;
    MessageReader messages_;
    LineSplitter server_lines_;
    Outbox server_inbox_;
    OutputErrors output_errors_;
    SharedMap shared_map_;
    OutputFile server_log_;
    std::string server_log_tail_;

    OutputFile replay_;
    std::uint32_t frames_ = 0;
    std::optional<std::string> recording_mismatch_;
};

std::optional<std::string> MatchLoop::start_bots() {
    const auto ids = server_bot_ids(all_bot_names(match_), settings_.seed);
    for (std::size_t p = 0; p < match_.players.size(); ++p) {
        const auto& player = match_.players[p];
        for (const auto& name : bot_names(player)) {
            const std::string source =
                match_.file.empty() ? std::string("--player") : match_.file.string();
            BotProcess bot;
            bot.player = p;
            if (settings_.fork != nullptr && settings_.fork->keeps_recorded(bots_.size())) {
                // Its recording answers for it: there is no program to start.
                control_.bot_exited(bots_.size(), ExitStatus{}, std::nullopt);
                bots_.push_back(std::move(bot));
                continue;
            }
            const auto env = bot_environment(name, match_, settings_.seed, ids);
            ProcessSpec launch = bot_launch(player, env, match_.limits);
            UniqueFd filter;  // read by bubblewrap as it starts
            UniqueFd id_lock; // handed to the bot's shepherd
            if (settings_.sandbox != nullptr) {
                auto sandboxed =
                    sandboxed_bot_launch(*settings_.sandbox, match_, player, name, env);
                if (!sandboxed) {
                    return fmt::format("{}: players[{}]: cannot be sandboxed: {}", source, p,
                                       sandboxed.error());
                }
                launch = std::move(sandboxed->process);
                bot.cgroup = std::move(sandboxed->cgroup);
                filter = std::move(sandboxed->filter);
                id_lock = std::move(sandboxed->id_lock);
            } else if (settings_.cgroups != nullptr && match_.limits.cpus) {
                auto group =
                    BotCgroup::create_cpu_share(*settings_.cgroups, name, *match_.limits.cpus);
                if (!group) {
                    return fmt::format("{}: players[{}]: {}", source, p, group.error());
                }
                launch.cgroups = group->procs_files();
                bot.cgroup = std::move(*group);
            }
            auto child = ChildProcess::start(launch);
            if (!child) {
                return fmt::format("{}: players[{}].command: cannot be started: {}", source, p,
                                   child.error());
            }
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
    shared_map_ = SharedMap(out / shared_map_file, &output_errors_);
    const auto& records = router_.bots();
    for (std::size_t i = 0; i < bots_.size(); ++i) {
        const auto& name = records[i].name;
        bots_[i].log =
            CappedLog(out / "bots" / (name + ".log"), match_.limits.log_bytes, &output_errors_);
        bots_[i].io = IoLog(out / "bots" / (name + ".io"), match_.limits.io_bytes, &output_errors_,
                            &shared_map_);
    }
}

std::optional<std::string> MatchLoop::start_server() {
    if (settings_.server) {
        ProcessSpec ps;
        ps.program = *settings_.server;
        ps.argv = {settings_.server->string()};
        auto child = ChildProcess::start(ps);
        if (!child) {
            return child.error();
        }
        server_ = std::move(*child);
    } else {
        engine_ = std::make_unique<InProcessServer>(settings_.engine);
    }
    control_.server_started();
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
        apply(control_.fail("cannot start the server: " + *failed, Clock::now()));
    }
    play_engine();
    loop();
    progress_.finish();
    return outcome();
}

void MatchLoop::loop() {
    std::vector<Ready> ready;
    if (!ready_.valid()) {
        auto problem = fmt::format("cannot wait for the programs: {}", std::strerror(errno));
        apply(control_.abort(std::move(problem), Clock::now()));
    }
    while (control_.phase() != MatchPhase::Done) {
        watch_streams();
        const auto due = next_due();
        if (!ready_.wait(due, ready)) {
            auto problem = fmt::format("waiting for the programs failed: {}", std::strerror(errno));
            apply(control_.abort(std::move(problem), Clock::now()));
        }
        for (const auto& r : ready) {
            on_ready(PollSlot::at(r.key), r);
        }
        // The deadlines are looked at only when there is a reason.
        const auto now = Clock::now();
        if (control_.ticks_every_round() || (due && now >= *due)) {
            apply(router_.tick(now));
            apply(control_.tick(now));
        }
        if (output_errors_.first) {
            apply(control_.output_failed(Clock::now()));
        }
        play_engine();
    }
}

void MatchLoop::on_ready(const PollSlot& slot, const Ready& ready) {
    using S = PollSlot::Stream;
    switch (slot.stream) {
    case S::BotIn:
    case S::BotOut:
    case S::BotErr:
        touch(slot.bot);
        break;
    case S::ServerIn:
    case S::ServerOut:
    case S::ServerErr:
        touch(std::nullopt);
        break;
    case S::Signals:
        break;
    }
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
        if (ready.failed()) {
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

// The set keeps what it was told. Each round it hears only of the programs something happened
// to since (a read, a write, a close, an exit: see touch), so that a round costs the same with
// a thousand bots as with two.
void MatchLoop::watch_streams() {
    using S = PollSlot::Stream;
    auto want = [&](const UniqueFd& fd, Interest interest, S stream, std::size_t bot = 0) {
        const auto key = PollSlot{stream, bot}.index();
        if (fd.valid() && !(stream == S::ServerIn && interest == Interest::None)) {
            ready_.want(key, fd.get(), interest);
        } else {
            ready_.forget(key);
        }
    };
    if (watch_all_) {
        watch_all_ = false;
        ready_.want(PollSlot{S::Signals}.index(), settings_.signals->fd(), Interest::Read);
        for (std::size_t i = 0; i <= bots_.size(); ++i) {
            touch(i == bots_.size() ? std::nullopt : std::optional<std::size_t>(i));
        }
    }
    for (const std::size_t i : changed_) {
        is_changed_[i] = false;
        if (i == bots_.size()) {
            if (server_) {
                // Its input only while there is something to write: the server reads it all.
                want(server_->stdin_fd(), server_inbox_.empty() ? Interest::None : Interest::Write,
                     S::ServerIn);
                // Read even while a bot's answer is awaited: the messages wait in the router.
                want(server_->stdout_fd(), Interest::Read, S::ServerOut);
                want(server_->stderr_fd(), Interest::Read, S::ServerErr);
            }
            continue;
        }
        auto& bot = bots_[i];
        if (!bot.process) {
            for (const auto stream : {S::BotIn, S::BotOut, S::BotErr}) {
                ready_.forget(PollSlot{stream, i}.index());
            }
            continue;
        }
        // Watched even with nothing to write: a bot that closes its input is out of the match.
        want(bot.process->stdin_fd(), bot.outbox.empty() ? Interest::None : Interest::Write,
             S::BotIn, i);
        want(bot.process->stdout_fd(), Interest::Read, S::BotOut, i);
        want(bot.process->stderr_fd(), Interest::Read, S::BotErr, i);
    }
    changed_.clear();
}

Deadline MatchLoop::next_due() const {
    auto due = router_.next_deadline();
    if (const auto control = control_.next_deadline(); control && (!due || *control < *due)) {
        due = control;
    }
    return due;
}

void MatchLoop::apply(Actions actions) {
    for (auto& action : actions) {
        if (auto* a = std::get_if<route::ToServer>(&action)) {
            if (engine_) {
                engine_->write(a->bytes);
            } else if (server_ && server_->stdin_fd().valid()) {
                server_inbox_.add(a->bytes);
                flush_server_input();
            }
        } else if (auto* b = std::get_if<route::ToBot>(&action)) {
            write_to_bot(b->bot, b->bytes);
        } else if (auto* k = std::get_if<route::KillBot>(&action)) {
            apply(control_.kill_bot(k->bot, k->at_once, Clock::now()));
        } else if (auto* release = std::get_if<route::ReleaseBot>(&action)) {
            apply(control_.release_bot(release->bot, Clock::now()));
        } else if (auto* r = std::get_if<route::Record>(&action)) {
            bots_[r->bot].io.write(r->entry);
        } else if (auto* f = std::get_if<route::Frame>(&action)) {
            on_frame(f->text);
        } else if (std::holds_alternative<route::CloseServerInput>(action)) {
            apply(control_.end_received(Clock::now()));
        } else if (auto* w = std::get_if<route::Warn>(&action)) {
            fmt::print(stderr, "gridarena: {}\n", w->text);
        } else if (auto* failed = std::get_if<route::ServerFailed>(&action)) {
            auto problem = fmt::format("{}; the end of its log:\n{}", failed->text, log_end());
            apply(control_.fail(std::move(problem), Clock::now()));
        } else if (auto* mismatch = std::get_if<route::RecordingMismatch>(&action)) {
            recording_mismatch_ = mismatch->text;
            apply(control_.fail(mismatch->text, Clock::now()));
        }
    }
}

void MatchLoop::apply(ControlActions actions) {
    for (auto& action : actions) {
        if (auto* s = std::get_if<control::Signal>(&action)) {
            if (auto* p = program(s->bot)) {
                p->signal_group(s->signal);
            } else if (!s->bot && engine_) {
                engine_->kill(s->signal);
            }
        } else if (auto* c = std::get_if<control::CloseInput>(&action)) {
            close_input(c->bot);
        } else if (auto* k = std::get_if<control::KillGroup>(&action)) {
            if (const auto& cgroup = bots_[k->bot].cgroup) {
                cgroup->kill_all();
            }
        } else if (auto* m = std::get_if<control::MeasureCpu>(&action)) {
            if (const auto& cgroup = bots_[m->bot].cgroup) {
                apply(control_.cpu_time(m->bot, cgroup->cpu_time()));
            }
        } else if (auto* l = std::get_if<control::InputLost>(&action)) {
            apply(router_.bot_input_closed(l->bot, Clock::now()));
        } else if (std::holds_alternative<control::StopRouting>(action)) {
            router_.stop();
        } else if (std::holds_alternative<control::FlushFiles>(action)) {
            flush_files();
        } else if (std::holds_alternative<control::DrawProgress>(action)) {
            progress_.tick();
        } else if (std::holds_alternative<control::Reap>(action)) {
            // A SIGCHLD may have come while the signal descriptor was not looked at.
            reap_children();
        }
    }
}

ChildProcess* MatchLoop::program(std::optional<std::size_t> bot) {
    auto& process = bot ? bots_[*bot].process : server_;
    return process ? &*process : nullptr;
}

void MatchLoop::close_input(std::optional<std::size_t> bot) {
    touch(bot);
    // The server drains its input until it is closed; closing it is the answer to END.
    (bot ? bots_[*bot].outbox : server_inbox_) = Outbox{};
    if (auto* p = program(bot)) {
        p->stdin_fd().reset();
    } else if (!bot && engine_) {
        engine_->close_input();
    }
}

void MatchLoop::write_to_bot(std::size_t i, std::string_view bytes) {
    touch(i);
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
    close_input(i);
    control_.bot_input_closed(i, Clock::now());
}

void MatchLoop::on_frame(const std::string& frame) {
    replay_.write(frame, "\n");
    ++frames_;
    apply(control_.frame(Clock::now()));
    if (settings_.on_frame) {
        settings_.on_frame(frame);
        // The viewer may have paused the match here, for as long as its user liked.
        router_.held_until(Clock::now());
    }
    progress_.frame(frames_);
}

void MatchLoop::flush_files() {
    replay_.flush();
    server_log_.flush();
    for (auto& bot : bots_) {
        bot.io.flush();
        bot.log.flush();
    }
}

void MatchLoop::on_signals() {
    for (int sig : settings_.signals->take()) {
        // A closed terminal (SIGHUP) stops the match as Ctrl-C does.
        if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) {
            apply(control_.interrupt(Clock::now()));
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
            control_.bot_exited(i, *status, bot.cgroup ? bot.cgroup->cpu_time() : std::nullopt);
            // Streams may still hold data; they are read until closed by the loop.
            apply(router_.bot_exited(i, *status, Clock::now()));
        }
    }
    if (server_ && !server_->exit_status() && server_->poll_exit()) {
        touch(std::nullopt);
        // Read what is left of its output before deciding what its end means.
        while (server_->stdout_fd().valid() && on_server_stdout() == ReadResult::Data) {
        }
        while (server_->stderr_fd().valid() && on_server_stderr() == ReadResult::Data) {
        }
        apply(control_.server_exited(server_end_problem(), Clock::now()));
    }
}

void MatchLoop::drain_bot_streams(std::size_t i) {
    touch(i);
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
        control_.server_output_closed(Clock::now());
    } else if (r == ReadResult::Data) {
        server_output(data);
    }
    return r;
}

void MatchLoop::server_output(std::string_view data) {
    messages_.feed(data);
    while (auto m = messages_.next()) {
        apply(router_.server_message(std::move(*m), Clock::now()));
    }
    if (messages_.over_limit() && control_.phase() == MatchPhase::Running) {
        auto problem = fmt::format(
            "the server sent a message of more than {} MiB, which no match needs; the end of "
            "its log:\n{}",
            messages_.limit() >> 20, log_end());
        apply(control_.fail(std::move(problem), Clock::now()));
    }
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
    server_log(data);
    return r;
}

void MatchLoop::server_log(std::string_view data) {
    server_log_.write(data);
    server_log_tail_ += data;
    if (server_log_tail_.size() > 16384) {
        server_log_tail_.erase(0, server_log_tail_.size() - 8192);
    }
    server_lines_.feed(data);
    while (auto line = server_lines_.next_line()) {
        apply(router_.server_log_line(*line, Clock::now()));
    }
}

// The engine plays as far as the runner's replies take it. What it writes goes where the
// server program's output and log go, the log first: it was written before the message that
// ends the step. It plays once the runner has taken in everything that happened in a round of
// waiting, as a program would answer only after the runner had written its reply: a bot's log
// line and its answer that came together are both of the turn they were written in.
void MatchLoop::play_engine() {
    if (!engine_) {
        return;
    }
    for (;;) {
        engine_out_.clear();
        engine_log_.clear();
        const bool stepped = engine_->step(engine_out_, engine_log_);
        if (!engine_log_.empty()) {
            server_log(engine_log_);
        }
        if (!engine_out_.empty()) {
            server_output(engine_out_);
        }
        if (engine_->exit_status() && !engine_exit_seen_) {
            engine_exit_seen_ = true;
            apply(control_.server_exited(server_end_problem(), Clock::now()));
        }
        if (!stepped) {
            break;
        }
    }
}

std::optional<ExitStatus> MatchLoop::server_exit() const {
    if (engine_) {
        return engine_->exit_status();
    }
    return server_ ? server_->exit_status() : std::nullopt;
}

// What a server's exit means while the match is still on: the server names what stopped it in
// its last lines (the last of them may have no line end), or it simply ended too soon.
std::string MatchLoop::server_end_problem() const {
    if (engine_ && engine_->failure()) {
        return fmt::format("the server inside gridarena failed: {}; the end of its log:\n{}",
                           *engine_->failure(), log_end());
    }
    std::string status;
    if (const auto exit = server_exit()) {
        status = " (" + exit->describe() + ")";
    }
    std::string_view log = server_log_tail_;
    while (!log.empty()) {
        while (!log.empty() && log.back() == '\n') {
            log.remove_suffix(1);
        }
        const auto nl = log.rfind('\n');
        const auto line = nl == std::string_view::npos ? log : log.substr(nl + 1);
        if (classify_server_log_line(line).kind == ServerLogKind::Fatal) {
            return fmt::format("the server stopped with an error{}: \"{}\"", status, line);
        }
        log = nl == std::string_view::npos ? std::string_view{} : log.substr(0, nl);
    }
    return fmt::format("the server ended before the match was over{}; the end of its log:\n{}",
                       status, log_end());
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

void MatchLoop::flush_server_input() {
    touch(std::nullopt);
    if (server_ && server_->stdin_fd().valid() &&
        !server_inbox_.write_to(server_->stdin_fd().get())) {
        server_->stdin_fd().reset();
        server_inbox_ = Outbox{};
    }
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
    facts.interrupted = control_.interrupted();
    facts.problem = control_.problem();
    facts.end_received = router_.end_received();
    facts.scores_received = router_.scores_received();
    facts.server_started = server_.has_value() || engine_ != nullptr;
    facts.server_exit = server_exit();
    facts.server_log_end = log_end();
    facts.output_error = output_errors_.first;
    std::tie(o.end, o.problem) = match_end(facts);
    if (recording_mismatch_) {
        o.end = MatchOutcome::End::RecordingMismatch;
        o.problem = *recording_mismatch_;
    }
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
        if (const auto& over = control_.over_cpu_time(i);
            over && report.status == BotStatus::Crashed) {
            report.reason = over;
        } else if (report.status == BotStatus::Crashed && bot.cgroup &&
                   bot.cgroup->memory_kills().value_or(0) > 0 && match_.limits.memory_mb) {
            report.reason = memory_limit_reason(*match_.limits.memory_mb);
        }
        report.cut = output_cuts(records[i], bot.io, bot.log, match_.limits);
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
    for (const auto& record : records) {
        if (record.catch_up) {
            o.catch_up.emplace_back(record.name, *record.catch_up);
        }
    }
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
            plans.push_back({name, sandboxed->command});
        }
    }
    return plans;
}

MatchOutcome play_match(const MatchSpec& match_spec, const RunSettings& settings) {
    MatchLoop match(match_spec, settings);
    return match.play();
}

} // namespace gridarena
