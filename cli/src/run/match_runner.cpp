/*
 * Plays one match between a server process and the bots by relaying text messages over their
 * pipes, with a poll() loop that does the waiting for all of them. Server bytes become messages
 * that are handled one at a time; when the server reads a bot that has not answered yet, the read
 * is parked in pending_read_ and later messages wait until it is settled. Bot bytes become answer
 * events, matched by order to the queue of messages sent to that bot. The phase goes from Running
 * to Ending on END, to Stopping when the children must leave, and to Done once each started child
 * has an exit status. The flags and problem_ collected on the way then decide the outcome.
 */
#include "run/match_runner.hpp"

#include "common/process.hpp"
#include "run/progress.hpp"
#include "run/run_output.hpp"
#include "run/wire.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <unistd.h>

namespace gridarena {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Counting starts at 1: a player "ann" with 2 bots gives ann_1 and ann_2, and a count of zero
// gives an empty list.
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
// Counted from the SIGTERM, so a bot that ignores both its closed input and the SIGTERM is killed
// 1500 ms after stopping began.
constexpr auto term_grace = std::chrono::milliseconds(1000);
// A server that does not exit after END and a closed input. It is generous because only a
// broken server waits for it, while a sound one may need a while to exit on a loaded machine
// (a sanitizer build checks its whole heap for leaks on the way out).
constexpr auto server_grace = std::chrono::seconds(10);
// Failed answers in a row after which a bot is stopped for good.
constexpr int failures_before_kill = 3;
// The most that one read_some call takes. The buffer lives on the stack, and a longer burst is
// picked up by later calls.
constexpr std::size_t read_chunk = 65536;

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The last line gets its newline too, and an empty list gives an empty string.
std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) {
        out += l;
        out.push_back('\n');
    }
    return out;
}

// Bytes waiting to go into a child's standard input, written as fast as the child reads.
struct Outbox {
    // The bytes before sent are written, the rest still waits. Written bytes stay in data until
    // the box is empty, which spares moving the remainder after each partial write.
    std::string data;
    std::size_t sent = 0;

    [[nodiscard]] bool empty() const { return sent == data.size(); }
    void add(std::string_view bytes) {
        // The buffer may only be dropped when nothing is waiting. Otherwise sent still points into
        // it, and the new bytes must go behind the unsent ones to keep the order.
        if (empty()) {
            data.clear();
            sent = 0;
        }
        data.append(bytes);
    }
    // False when the reader has gone away.
    bool write_to(int fd) {
        // Writes until the box is empty or the pipe is full. With 10 bytes waiting and 4 accepted,
        // sent becomes 4 and the next write offers the 6 bytes from offset 4.
        while (!empty()) {
            const ssize_t n = ::write(fd, data.data() + sent, data.size() - sent);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // The pipe is full, which is no failure. The rest stays here, so empty() is false
                // and build_poll_set asks for POLLOUT.
                return true;
            } else {
                // Other failures, such as EPIPE, count as a reader that has gone. The unsent bytes
                // are left in place, so callers close the descriptor and replace the box.
                return false;
            }
        }
        data.clear();
        sent = 0;
        return true;
    }
};

// Nothing means the stream is open but has no bytes right now. Closed stands for the end of the
// stream and for read errors alike, so callers give the descriptor up in both cases.
enum class ReadResult { Data, Nothing, Closed };

// Returns after the first read that yields bytes, so a child that writes without pause cannot keep
// the caller here. The string is replaced on Data and left alone otherwise.
ReadResult read_some(int fd, std::string& into) {
    char buf[read_chunk];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            into.assign(buf, static_cast<std::size_t>(n));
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

// One message sent to a bot whose answer has not been read yet. Answers come back in the
// order the messages went out.
struct Exchange {
    std::uint32_t turn = 0;
    bool init = false;
    // Start of the time limit and of the answer time in the transcript. It is taken after the
    // first write attempt, even if part of the message is still in the outbox.
    Clock::time_point sent;
    bool abandoned = false; // the server was already told (timeout or refusal)
    bool too_large = false; // the answer went over the limit before the server asked for it
};

// An answer that came before the server asked for it. It is held until read_player hands it over
// or the next message to the bot discards it.
struct ReadyAnswer {
    std::vector<std::string> lines;
    std::uint32_t turn = 0;
};

// State of one bot. It outlives the process, because the report is built from it after the bot has
// exited.
struct Bot {
    std::string name;
    std::size_t player = 0;
    std::optional<ChildProcess> process;
    Outbox outbox;
    // The zero is replaced by limits.answer_bytes in start_bots, before the bot's process is
    // started.
    AnswerReader answers{0};
    // Oldest first. The front is the message the bot's next answer belongs to; the back is the one
    // a server read waits for.
    std::deque<Exchange> exchanges;
    std::optional<ReadyAnswer> ready;
    CappedLog log;
    IoLog io;

    bool gone = false; // can take no further part: exited, stopped or lost its output
    bool killed_by_runner = false;
    // Set only while the match is Running or Ending, so bots that leave during the shutdown are
    // not marked.
    bool ended_early = false;
    bool answers_rejected = false;
    // Timeouts and refusals are totals for the match, while failures_in_a_row returns to zero with
    // each answer that was not already given up on.
    int timeouts = 0;
    int refused = 0;
    int failures_in_a_row = 0;
    std::optional<std::string> last_message;
    std::string unfinished_output; // printed before the output closed, without its "." line
    // When SIGKILL is due if the bot has not exited by itself. Its exit clears this.
    std::optional<Clock::time_point> kill_at;
};

// The match and settings are held by reference and must outlive the object. Call play() once per
// object, since start_bots appends to bots_.
class Match {
public:
    Match(const MatchSpec& match_spec, const RunSettings& settings)
        : spec_(match_spec), settings_(settings), progress_(settings.progress, match_spec.turns) {}

    MatchOutcome play();

private:
    std::optional<std::string> start_bots();
    std::optional<std::string> start_server();
    void open_outputs();

    void loop();
    void build_poll_set(std::vector<pollfd>& fds, std::vector<std::pair<int, int>>& owners);
    int poll_timeout() const;

    void on_signals();
    void reap_children();
    ReadResult on_server_stdout();
    ReadResult on_server_stderr();
    void on_server_gone();
    void on_bot_stdout(Bot& bot);
    void on_bot_stderr(Bot& bot);
    void on_timers();

    void pump_messages();
    void handle(const ServerMessage& m);
    void to_player(const ServerMessage& m);
    void read_player(const ServerMessage& m);
    void to_observer(const ServerMessage& m);
    void scores(const ServerMessage& m);
    void end();

    void answer_event(Bot& bot, AnswerEvent event);
    void reply_pending(std::string_view status, const std::vector<std::string>& body = {});
    void fail_answer(Bot& bot);
    void bot_gone(Bot& bot);
    void bot_exited(Bot& bot, const ExitStatus& status);
    void reply(std::string_view status, const std::vector<std::string>& body = {});
    void flush_server_input();
    void server_log_line(const std::string& line);

    void begin_stopping();
    bool all_stopped() const;
    void drain_bot_streams(Bot& bot);
    MatchOutcome outcome();
    std::optional<std::string> memory_limit_hint(Bot& bot);

    // The last lines of the server's log, for messages about its failure.
    std::string log_end() const {
        auto tail = text_tail(server_log_tail_, 15, 4000);
        // Trailing newlines go, so the text can stand at the end of a problem message.
        while (!tail.empty() && tail.back() == '\n') {
            tail.pop_back();
        }
        return tail;
    }
    Bot* find_bot(const std::string& name) {
        // The name comes from the server's text and may match no bot, so callers must expect null.
        // The pointer stays valid during the match because bots_ grows only in start_bots, before
        // the first message is handled.
        const auto it = by_name_.find(name);
        return it == by_name_.end() ? nullptr : &bots_[it->second];
    }
    std::uint32_t current_turn() const { return current_turn_; }

    // Running handles server messages. Ending has seen END and waits for the server to exit.
    // Stopping has closed the children's inputs and reaps them. Done ends the loop.
    enum class Phase { Running, Ending, Stopping, Done };

    const MatchSpec& spec_;
    const RunSettings& settings_;
    ProgressBar progress_;
    Phase phase_ = Phase::Running;

    std::vector<Bot> bots_;
    // Holds indexes and not pointers, because bots_ may move its elements while it is being
    // filled.
    std::map<std::string, std::size_t> by_name_;

    std::optional<ChildProcess> server_;
    MessageReader messages_;
    LineSplitter server_lines_;
    Outbox server_inbox_;
    std::ofstream server_log_;
    std::string server_log_tail_;
    // The bot named by the latest "Spawning bot" line. An "Invalid bot class" line does not name
    // its bot, so this tells whose choice it was.
    std::string spawning_bot_;
    std::optional<Clock::time_point> server_kill_at_;

    std::ofstream replay_;
    std::uint32_t frames_ = 0;
    // Turn of the latest message to a bot. It labels transcript entries that belong to no
    // particular exchange.
    std::uint32_t current_turn_ = 0;
    std::map<std::string, std::int64_t> scores_;
    bool scores_received_ = false;
    bool end_received_ = false;
    bool interrupted_ = false;
    // Text for the outcome. If it is set, the match counts as failed even when END was received.
    std::string problem_;

    // The one server read still waiting for its bot. While it is set, pump_messages handles
    // nothing further.
    struct PendingRead {
        std::size_t bot;
        // With nullopt the read has no time limit and ends only with an answer, a refusal, the
        // loss of the bot or the shutdown.
        std::optional<Clock::time_point> deadline;
        int limit_ms = 0;
    };
    std::optional<PendingRead> pending_read_;

    // SIGTERM to the bots is due at the first time, SIGKILL to bots and server at the second.
    std::optional<Clock::time_point> term_at_;
    std::optional<Clock::time_point> final_kill_at_;
};

std::optional<std::string> Match::start_bots() {
    for (std::size_t p = 0; p < spec_.players.size(); ++p) {
        const auto& player = spec_.players[p];
        for (const auto& name : bot_names(player)) {
            Bot bot;
            bot.name = name;
            bot.player = p;
            bot.answers = AnswerReader(spec_.limits.answer_bytes);
            ProcessSpec ps;
            ps.program = player.program;
            ps.argv = player.command;
            ps.cwd = player.base_dir;
            ps.env = {{"GRIDARENA_BOT", name}};
            if (spec_.limits.memory_mb) {
                // From MiB to bytes: 256 gives 268435456. The limit is set on each process, so two
                // bots of one player do not share it.
                ps.address_space_bytes = *spec_.limits.memory_mb * 1024 * 1024;
            }
            auto child = ChildProcess::start(ps);
            if (!child) {
                // Without a match file there is no path to point at, so the message names the
                // command line option instead.
                const std::string source =
                    spec_.file.empty() ? std::string("--player") : spec_.file.string();
                return fmt::format("{}: players[{}].command: cannot be started: {}", source, p,
                                   child.error());
            }
            bot.process = std::move(*child);
            // Taken before push_back, so the current size is the index this bot is about to get.
            // Names must be unique over all players: a repeated one would replace the earlier
            // index here, and both bots would get the same log path.
            by_name_[name] = bots_.size();
            bots_.push_back(std::move(bot));
        }
    }
    return std::nullopt;
}

// Runs after start_bots because the file names come from the bots. What a bot writes before this
// waits in its pipe, as nothing is read until the loop starts.
void Match::open_outputs() {
    const auto& out = settings_.out_dir;
    fs::create_directories(out / "bots");
    replay_.open(out / "replay.jsonl", std::ios::binary | std::ios::trunc);
    server_log_.open(out / "server.log", std::ios::binary | std::ios::trunc);
    for (auto& bot : bots_) {
        bot.log = CappedLog(out / "bots" / (bot.name + ".log"), spec_.limits.log_bytes);
        bot.io = IoLog(out / "bots" / (bot.name + ".io"));
    }
}

std::optional<std::string> Match::start_server() {
    ProcessSpec ps;
    ps.program = settings_.server;
    ps.argv = {settings_.server.string()};
    auto child = ChildProcess::start(ps);
    if (!child) {
        return child.error();
    }
    server_ = std::move(*child);
    // The configuration reply: runner names, then map, turn limit and seed.
    std::vector<std::string> names;
    for (const auto& bot : bots_) {
        names.push_back(bot.name);
    }
    // Sent without waiting for a message, so it is the first thing in the server's input. Players
    // ann with 2 bots and bob with 1 give "ann_1 ann_2 bob_1"; map m.txt, 200 turns and seed 7
    // give "m.txt 200 7".
    reply("OK", {fmt::format("{}", fmt::join(names, " ")),
                 fmt::format("{} {} {}", spec_.map.string(), spec_.turns, settings_.seed)});
    return std::nullopt;
}

MatchOutcome Match::play() {
    if (auto failed = start_bots()) {
        MatchOutcome o;
        o.end = MatchOutcome::End::BotStartFailed;
        o.problem = *failed;
        return o; // the bots already started are killed and reaped by their destructors
    }
    open_outputs();
    if (auto failed = start_server()) {
        // The bots are already running at this point, so the loop is still entered, in the
        // Stopping phase, to end and reap them.
        problem_ = "cannot start the server: " + *failed;
        begin_stopping();
    }
    loop();
    progress_.finish();
    return outcome();
}

// The poll set is rebuilt each round, because handlers close descriptors and fill or empty
// outboxes. Timers run after every poll, whether or not a descriptor was ready.
void Match::loop() {
    std::vector<pollfd> fds;
    // For each poll entry: which stream it is (-1 server, else bot index) and its role.
    std::vector<std::pair<int, int>> owners;
    while (phase_ != Phase::Done) {
        build_poll_set(fds, owners);
        const int rc = ::poll(fds.data(), fds.size(), poll_timeout());
        if (rc < 0 && errno != EINTR) {
            problem_ = fmt::format("poll failed: {}", std::strerror(errno));
            // Makes the outcome Interrupted, with the poll error as its text. The loop goes on,
            // since the children must still be reaped.
            interrupted_ = true;
            begin_stopping();
        }
        // A handler may close a descriptor that a later entry of this round refers to, so the
        // handlers test validity again before they read or write.
        for (std::size_t i = 0; rc > 0 && i < fds.size(); ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            const auto [who, role] = owners[i];
            if (who == -2) {
                on_signals();
                continue;
            }
            if (who == -1) {
                if (role == 0) {
                    flush_server_input();
                } else if (role == 1) {
                    on_server_stdout();
                } else {
                    on_server_stderr();
                }
                continue;
            }
            Bot& bot = bots_[static_cast<std::size_t>(who)];
            if (role == 0) {
                if (bot.process && bot.process->stdin_fd().valid() &&
                    !bot.outbox.write_to(bot.process->stdin_fd().get())) {
                    // Only the input is given up. The bot's output is still read, and its end
                    // shows there or in its exit.
                    bot.process->stdin_fd().reset();
                    bot.outbox = Outbox{};
                }
            } else if (role == 1) {
                on_bot_stdout(bot);
            } else {
                on_bot_stderr(bot);
            }
        }
        on_timers();
        // Tested after the timers, which reap in this phase, so the last exit ends the loop
        // without another poll.
        if (phase_ == Phase::Stopping && all_stopped()) {
            phase_ = Phase::Done;
        }
    }
}

// Entry i of owners describes entry i of fds, so both are filled together. The owner is -2 for the
// signal descriptor; the role is 0 for standard input, 1 for output and 2 for error.
void Match::build_poll_set(std::vector<pollfd>& fds, std::vector<std::pair<int, int>>& owners) {
    fds.clear();
    owners.clear();
    auto add = [&](int fd, short events, int who, int role) {
        fds.push_back(pollfd{fd, events, 0});
        owners.emplace_back(who, role);
    };
    add(settings_.signals->fd(), POLLIN, -2, 0);
    if (server_) {
        // POLLOUT is asked for only when bytes are waiting. A pipe with room is always writable,
        // so poll would otherwise return at once every time and the loop would spin.
        if (server_->stdin_fd().valid() && !server_inbox_.empty()) {
            add(server_->stdin_fd().get(), POLLOUT, -1, 0);
        }
        // Read even while a bot's answer is awaited: the messages wait in the reader.
        if (server_->stdout_fd().valid()) {
            add(server_->stdout_fd().get(), POLLIN, -1, 1);
        }
        if (server_->stderr_fd().valid()) {
            add(server_->stderr_fd().get(), POLLIN, -1, 2);
        }
    }
    for (std::size_t i = 0; i < bots_.size(); ++i) {
        auto& bot = bots_[i];
        if (!bot.process) {
            continue;
        }
        const int who = static_cast<int>(i);
        if (bot.process->stdin_fd().valid() && !bot.outbox.empty()) {
            add(bot.process->stdin_fd().get(), POLLOUT, who, 0);
        }
        if (bot.process->stdout_fd().valid()) {
            add(bot.process->stdout_fd().get(), POLLIN, who, 1);
        }
        if (bot.process->stderr_fd().valid()) {
            add(bot.process->stderr_fd().get(), POLLIN, who, 2);
        }
    }
}

// Finds the nearest of all deadlines. With none set it gives -1, and poll sleeps until a
// descriptor is ready.
int Match::poll_timeout() const {
    std::optional<Clock::time_point> next;
    auto consider = [&](const std::optional<Clock::time_point>& t) {
        if (t && (!next || *t < *next)) {
            next = t;
        }
    };
    if (pending_read_) {
        consider(pending_read_->deadline);
    }
    for (const auto& bot : bots_) {
        consider(bot.kill_at);
    }
    consider(server_kill_at_);
    consider(term_at_);
    consider(final_kill_at_);
    if (settings_.progress) {
        // Keeps the loop waking about four times a second, so the progress bar moves even when
        // nothing is sent.
        consider(Clock::now() + std::chrono::milliseconds(250));
    }
    if (!next) {
        return -1;
    }
    // Rounded up, because 0.4 ms cut down to 0 would make the loop spin until the deadline. A
    // deadline already past gives 0, and one more than a minute away only causes an early wake-up
    // that recomputes the wait.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(wait, 0, 60'000));
}

void Match::on_signals() {
    for (int sig : settings_.signals->take()) {
        // A closed terminal (SIGHUP) stops the match as Ctrl-C does.
        const bool stop = sig == SIGINT || sig == SIGTERM || sig == SIGHUP;
        if (stop && interrupted_) {
            // A second interrupt does not wait for anyone.
            final_kill_at_ = Clock::now();
        } else if (stop) {
            interrupted_ = true;
            // During Stopping a first interrupt changes only the kind of outcome; the problem that
            // started the shutdown keeps its text.
            if (phase_ == Phase::Running || phase_ == Phase::Ending) {
                problem_ = "interrupted";
                begin_stopping();
            }
        }
    }
    // Several exits can merge into one SIGCHLD, so every child is checked, not just one per
    // signal.
    reap_children();
}

void Match::reap_children() {
    for (auto& bot : bots_) {
        if (!bot.process || bot.process->exit_status()) {
            continue;
        }
        // What the bot wrote before it ended still counts.
        drain_bot_streams(bot);
        if (auto status = bot.process->poll_exit()) {
            bot_exited(bot, *status);
        }
    }
    if (server_ && !server_->exit_status()) {
        if (server_->poll_exit()) {
            // Read what is left of its output before deciding what its end means.
            while (server_->stdout_fd().valid() && on_server_stdout() == ReadResult::Data) {
            }
            while (server_->stderr_fd().valid() && on_server_stderr() == ReadResult::Data) {
            }
            // The reads above must come first. An END still in the pipe moves the phase to Ending,
            // and this call then does nothing; without them a normal finish could pass for a
            // server that died early.
            on_server_gone();
            // The server has left after END, so the bots can be told to leave as well.
            if (phase_ == Phase::Ending) {
                begin_stopping();
            }
        }
    }
}

// Takes what the pipes hold now, without waiting for more. The guard stops after 64 reads, at most
// 64 * 65536 bytes or 4 MiB per stream, so a bot that keeps writing cannot hold the loop.
void Match::drain_bot_streams(Bot& bot) {
    for (int guard = 0; guard < 64 && bot.process && bot.process->stdout_fd().valid(); ++guard) {
        std::string data;
        const auto r = read_some(bot.process->stdout_fd().get(), data);
        if (r == ReadResult::Nothing) {
            break;
        }
        if (r == ReadResult::Closed) {
            // on_bot_stdout reads the same end again and does the closing work, so that work stays
            // in one place.
            on_bot_stdout(bot);
            break;
        }
        bot.answers.feed(data);
        while (auto e = bot.answers.next()) {
            answer_event(bot, std::move(*e));
        }
    }
    for (int guard = 0; guard < 64 && bot.process && bot.process->stderr_fd().valid(); ++guard) {
        std::string data;
        const auto r = read_some(bot.process->stderr_fd().get(), data);
        if (r == ReadResult::Nothing) {
            break;
        }
        if (r == ReadResult::Closed) {
            bot.process->stderr_fd().reset();
            break;
        }
        bot.log.write(data);
    }
}

// The result lets reap_children read on while data keeps coming. A stream shut earlier reports
// Closed, which ends such a loop.
ReadResult Match::on_server_stdout() {
    if (!server_->stdout_fd().valid()) {
        return ReadResult::Closed;
    }
    std::string data;
    const auto r = read_some(server_->stdout_fd().get(), data);
    if (r == ReadResult::Closed) {
        server_->stdout_fd().reset();
        // Its exit decides what this means; one that lingers without output is stopped.
        if (!end_received_ && !server_kill_at_) {
            server_kill_at_ = Clock::now() + server_grace;
        }
    } else if (r == ReadResult::Data) {
        messages_.feed(data);
        pump_messages();
    }
    return r;
}

ReadResult Match::on_server_stderr() {
    if (!server_->stderr_fd().valid()) {
        return ReadResult::Closed;
    }
    std::string data;
    const auto r = read_some(server_->stderr_fd().get(), data);
    if (r != ReadResult::Data) {
        if (r == ReadResult::Closed) {
            server_->stderr_fd().reset();
        }
        return r;
    }
    server_log_.write(data.data(), static_cast<std::streamsize>(data.size()));
    server_log_tail_ += data;
    // Only the end of the log is needed for messages. Cutting to half the threshold avoids moving
    // the text with each chunk: at 16500 bytes the first 8308 go, and trimming waits until the
    // limit is passed again.
    if (server_log_tail_.size() > 16384) {
        server_log_tail_.erase(0, server_log_tail_.size() - 8192);
    }
    server_lines_.feed(data);
    while (auto line = server_lines_.next_line()) {
        server_log_line(*line);
    }
    return r;
}

// The server logs, in fixed words, when it could not use a bot's class choice; the bot is out
// of the match from then on, which its results should say.
void Match::server_log_line(const std::string& line) {
    constexpr std::string_view spawning = "Spawning bot ";
    constexpr std::string_view unreadable = "Error in reading bot_class_id from player ";
    constexpr std::string_view invalid = "Invalid bot class : ";
    Bot* rejected = nullptr;
    if (line.starts_with(spawning)) {
        const auto rest = line.substr(spawning.size());
        // The name ends at the next space. Without one, find gives npos and substr takes the whole
        // rest.
        spawning_bot_ = rest.substr(0, rest.find(' '));
    } else if (line.starts_with(unreadable)) {
        // Here the whole rest of the line must be the name; if it matches no bot, nothing is
        // recorded.
        rejected = find_bot(line.substr(unreadable.size()));
    } else if (line.starts_with(invalid)) {
        rejected = find_bot(spawning_bot_);
    }
    if (rejected != nullptr) {
        // This affects only the report. The bot's process is left running and is not marked gone.
        rejected->answers_rejected = true;
        rejected->io.header(fmt::format("turn {} class choice not accepted by the server: {}",
                                        current_turn(), line));
    }
}

// An exit after END or during the shutdown is expected and sets no problem. Otherwise the match
// cannot go on.
void Match::on_server_gone() {
    if (end_received_ || phase_ != Phase::Running) {
        return;
    }
    std::string status;
    if (server_->exit_status()) {
        status = " (" + server_->exit_status()->describe() + ")";
    }
    problem_ = fmt::format("the server ended before the match was over{}; the end of its log:\n{}",
                           status, log_end());
    begin_stopping();
}

void Match::on_bot_stdout(Bot& bot) {
    // A stream closed earlier in the same round of poll results has nothing more to give.
    if (!bot.process || !bot.process->stdout_fd().valid()) {
        return;
    }
    std::string data;
    const auto r = read_some(bot.process->stdout_fd().get(), data);
    if (r == ReadResult::Nothing) {
        return;
    }
    if (r == ReadResult::Closed) {
        bot.process->stdout_fd().reset();
        // What a program prints as it fails (some runtimes report on standard output) is
        // the author's best clue, even though it was never a whole answer.
        if (auto lines = bot.answers.unfinished(); !lines.empty()) {
            bot.io.header(
                fmt::format("turn {} output without a \".\" line, not an answer", current_turn()));
            bot.io.content(lines);
            bot.unfinished_output = join_lines(lines);
        }
        if (!bot.gone) {
            // A bot without output can never answer again. If it lingers, it is stopped.
            bot_gone(bot);
            if (phase_ == Phase::Running || phase_ == Phase::Ending) {
                bot.ended_early = true;
                // The bot gets one second to exit by itself, and bot_exited then clears this time.
                // If it stays, on_timers sends SIGKILL.
                bot.kill_at = Clock::now() + std::chrono::seconds(1);
            }
        }
        return;
    }
    bot.answers.feed(data);
    // One chunk can complete several answers or none, so events are taken until the reader has no
    // more.
    while (auto e = bot.answers.next()) {
        answer_event(bot, std::move(*e));
    }
}

void Match::on_bot_stderr(Bot& bot) {
    if (!bot.process || !bot.process->stderr_fd().valid()) {
        return;
    }
    std::string data;
    const auto r = read_some(bot.process->stderr_fd().get(), data);
    if (r == ReadResult::Closed) {
        bot.process->stderr_fd().reset();
    } else if (r == ReadResult::Data) {
        bot.log.write(data);
    }
}

// Compares the deadlines with a single time taken at the start. Each is cleared when it fires, so
// it acts once.
void Match::on_timers() {
    const auto now = Clock::now();
    if (pending_read_ && pending_read_->deadline && now >= *pending_read_->deadline) {
        Bot& bot = bots_[pending_read_->bot];
        const int limit = pending_read_->limit_ms;
        // The back is the message the read waits for, since no newer one can be sent while a read
        // is pending. It stays queued, marked, so that the late answer is matched to it and not to
        // the next turn.
        bot.exchanges.back().abandoned = true;
        ++bot.timeouts;
        bot.io.header(fmt::format("turn {} timeout after {} ms", bot.exchanges.back().turn, limit));
        // The reply goes first: fail_answer may call bot_gone, which would answer a read still
        // pending with DIED. pump_messages goes last, so the next messages see the bot's new
        // state.
        reply_pending("TIMEOUT");
        fail_answer(bot);
        pump_messages();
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
    // Bots only; a server still running got its SIGTERM in begin_stopping.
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
    progress_.tick();
    // A SIGCHLD may have come while the signal descriptor was not looked at; exits are also
    // checked here so that none is missed.
    if (phase_ == Phase::Stopping) {
        reap_children();
    }
}

// Handles buffered server messages until one has to wait or the match leaves Running. Code that
// settles a pending read must call this afterwards: messages already in the reader raise no poll
// event and would otherwise sit there.
void Match::pump_messages() {
    while (!pending_read_ && phase_ == Phase::Running) {
        auto m = messages_.next();
        if (!m) {
            return;
        }
        handle(*m);
    }
}

void Match::handle(const ServerMessage& m) {
    switch (m.kind) {
    case MessageKind::ToPlayer:
        to_player(m);
        break;
    case MessageKind::ReadPlayer:
        read_player(m);
        break;
    case MessageKind::ToObserver:
        to_observer(m);
        break;
    case MessageKind::Scores:
        scores(m);
        break;
    case MessageKind::End:
        end();
        break;
    // Not fatal: the message is reported and answered, and the next one is handled as usual.
    case MessageKind::Unknown:
        fmt::print(stderr, "gridarena: the server sent a message with an unknown header \"{}\"\n",
                   m.header);
        reply("UNKNOWN MESSAGE");
        break;
    }
}

// OK means the message was written or queued, not that the bot has read it, so a slow bot does not
// delay this reply.
void Match::to_player(const ServerMessage& m) {
    Bot* bot = find_bot(m.player);
    if (bot == nullptr || bot->gone || !bot->process || !bot->process->stdin_fd().valid()) {
        reply("DIED");
        return;
    }
    // Decides whether read_player applies the init or the turn time limit.
    const bool init = !m.body.empty() && m.body.front().starts_with("INIT");
    // A body without a usable turn number keeps the turn of the message before it.
    const auto turn = message_turn(m.body).value_or(current_turn_);
    current_turn_ = turn;
    // An answer the server never asked for must not pass for the answer to this message.
    if (bot->ready) {
        bot->io.header(fmt::format("turn {} unread answer discarded", bot->ready->turn));
        bot->ready.reset();
    }
    bot->io.header(fmt::format("turn {} received {}", turn, init ? "INIT" : "TURN"));
    bot->io.content(m.body);
    bot->last_message = join_lines(m.body);
    bot->outbox.add(format_bot_message(m.body));
    // Tries to write at once. A full pipe still counts as success, and the rest goes out on
    // POLLOUT.
    if (!bot->outbox.write_to(bot->process->stdin_fd().get())) {
        bot->process->stdin_fd().reset();
        bot->outbox = Outbox{};
        reply("DIED");
        return;
    }
    // Added only after the write did not fail, so an undeliverable message leaves no exchange
    // waiting for an answer.
    bot->exchanges.push_back(Exchange{turn, init, Clock::now()});
    // Output that went over the limit before this message was sent is the start of its answer.
    if (bot->exchanges.size() == 1 && bot->answers.in_refused_answer()) {
        // With just this exchange in the queue, no older message can own the output. The refusal
        // is recorded now and told to the server when it reads.
        bot->exchanges.back().too_large = true;
        ++bot->refused;
        bot->io.header(
            fmt::format("turn {} answer refused: over {} bytes", turn, spec_.limits.answer_bytes));
    }
    reply("OK");
}

// Settles the read at once if it can: a stored answer first, then a lost bot, no open message, or
// an oversized answer. Otherwise it sends no reply and leaves pending_read_ set for a later event
// to settle.
void Match::read_player(const ServerMessage& m) {
    Bot* bot = find_bot(m.player);
    // An answer given just before the bot exited is still its answer.
    if (bot != nullptr && bot->ready) {
        auto answer = std::move(*bot->ready);
        bot->ready.reset();
        reply("OK", answer.lines);
        return;
    }
    if (bot == nullptr || bot->gone) {
        reply("DIED");
        return;
    }
    // An abandoned back means the server already got TIMEOUT or REFUSED for it. Waiting again
    // would tie a second read to the same message.
    if (bot->exchanges.empty() || bot->exchanges.back().abandoned) {
        // Nothing was sent that this read could be the answer to.
        reply("NO MESSAGE");
        return;
    }
    auto& current = bot->exchanges.back();
    if (current.too_large) {
        current.abandoned = true;
        reply("REFUSED");
        fail_answer(*bot);
        return;
    }
    const auto limit = current.init ? spec_.limits.init_ms : spec_.limits.turn_ms;
    // find_bot points into bots_, so the difference of the pointers is the bot's index.
    PendingRead pending{static_cast<std::size_t>(bot - bots_.data()), std::nullopt, 0};
    if (limit) {
        // Counted from the sending, not from this read: with a limit of 100 ms and a read 30 ms
        // after the message went out, 70 ms are left.
        pending.deadline = current.sent + std::chrono::milliseconds(*limit);
        pending.limit_ms = *limit;
    }
    pending_read_ = pending;
}

// Assigns an event to the bot's oldest open exchange. An oversized answer gives TooLarge, which
// leaves the exchange queued, and later Ended, which removes it, so the rest of that output is not
// taken for the next answer.
void Match::answer_event(Bot& bot, AnswerEvent event) {
    const auto now = Clock::now();
    if (bot.exchanges.empty()) {
        // Ended is passed over because the start of that output was already noted.
        if (event.kind != AnswerEvent::Kind::Ended) {
            bot.io.header(
                fmt::format("turn {} unrequested {} discarded", current_turn(),
                            event.kind == AnswerEvent::Kind::Answer ? "answer" : "output"));
        }
        return;
    }
    Exchange& front = bot.exchanges.front();
    // The read waits for the newest message, so this event can settle it only if the oldest is
    // also the newest. With a timed-out turn 4 still queued before turn 5, the next answer belongs
    // to turn 4.
    const bool is_pending_read =
        pending_read_ && &bots_[pending_read_->bot] == &bot && bot.exchanges.size() == 1;
    switch (event.kind) {
    case AnswerEvent::Kind::TooLarge:
        // The server was already told about this exchange, so the output is not counted as a
        // second failure.
        if (front.abandoned) {
            return;
        }
        ++bot.refused;
        bot.io.header(fmt::format("turn {} answer refused: over {} bytes", front.turn,
                                  spec_.limits.answer_bytes));
        if (is_pending_read) {
            front.abandoned = true;
            reply_pending("REFUSED");
            fail_answer(bot);
            pump_messages();
        } else {
            // No read waits for this exchange yet. If it is still the newest when the server asks,
            // read_player answers REFUSED.
            front.too_large = true;
        }
        return;
    case AnswerEvent::Kind::Ended:
        bot.exchanges.pop_front();
        return;
    case AnswerEvent::Kind::Answer:
        break;
    }
    // A copy, because pop_front destroys the element front refers to. The exchange must be gone
    // before pump_messages runs, or the next read could take it for an open one.
    const Exchange done = front;
    bot.exchanges.pop_front();
    const double elapsed = ms_between(done.sent, now);
    // Returns before failures_in_a_row is reset, so a bot that answers late every turn is still
    // stopped.
    if (done.abandoned) {
        bot.io.header(
            fmt::format("turn {} late answer discarded after {:.1f} ms", done.turn, elapsed));
        return;
    }
    bot.failures_in_a_row = 0;
    bot.io.header(fmt::format("turn {} answered in {:.1f} ms", done.turn, elapsed));
    bot.io.content(event.lines);
    if (is_pending_read) {
        reply_pending("OK", event.lines);
        pump_messages();
    } else {
        bot.ready = ReadyAnswer{std::move(event.lines), done.turn};
    }
}

// Clears the wait along with the reply, so a read gets one answer only. Callers go on to
// pump_messages for the messages held back meanwhile.
void Match::reply_pending(std::string_view status, const std::vector<std::string>& body) {
    pending_read_.reset();
    reply(status, body);
}

// After too many failed answers in a row the bot is stopped: it is either stuck or flooding,
// and waiting for it would only slow every later turn.
void Match::fail_answer(Bot& bot) {
    // With a threshold of 3, the first and second failure return here and the third goes on. A bot
    // already gone is not stopped again.
    if (++bot.failures_in_a_row < failures_before_kill || bot.gone) {
        return;
    }
    bot.io.header(fmt::format("turn {} stopped after {} failed answers in a row", current_turn(),
                              failures_before_kill));
    bot.killed_by_runner = true;
    // Marked gone before the kill, so bot_exited does not take the death for the bot's own early
    // end.
    bot_gone(bot);
    if (bot.process) {
        bot.process->signal_group(SIGKILL);
    }
}

// Lost output, an exit and a stop by the runner all lead here, and only the first has an effect.
// The mark is set before messages are pumped, so the server's next message to this bot gets DIED.
void Match::bot_gone(Bot& bot) {
    if (bot.gone) {
        return;
    }
    bot.gone = true;
    if (pending_read_ && &bots_[pending_read_->bot] == &bot) {
        reply_pending("DIED");
        pump_messages();
    }
}

void Match::bot_exited(Bot& bot, const ExitStatus& status) {
    bot.io.header(fmt::format("turn {} exited: {}", current_turn(), status.describe()));
    // Must be tested before bot_gone sets the mark, or no exit would count as early.
    if (!bot.gone && (phase_ == Phase::Running || phase_ == Phase::Ending)) {
        bot.ended_early = true;
    }
    bot.kill_at.reset();
    bot_gone(bot);
    // Streams may still hold data; they are read until closed by the loop.
}

void Match::to_observer(const ServerMessage& m) {
    // The frame is one line; the message adds an empty line after it.
    std::size_t n = m.body.size();
    // A body of one frame line and one empty line gives just the frame line; empty lines further
    // up are kept.
    while (n > 0 && m.body[n - 1].empty()) {
        --n;
    }
    std::string frame;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) {
            frame.push_back('\n');
        }
        frame += m.body[i];
    }
    replay_ << frame << '\n';
    // Hands each frame to the file as it comes, so a match cut short still leaves the frames
    // received so far.
    replay_.flush();
    ++frames_;
    if (settings_.on_frame) {
        // A live viewer reads the log and the transcripts while the match runs: hand it what
        // the turn wrote so far, not what a file buffer happens to have let through.
        server_log_.flush();
        for (auto& bot : bots_) {
            bot.io.flush();
        }
        // Runs inside the loop. Until it returns no pipe is read, no deadline is acted on and this
        // message has no reply, so the callback should be quick.
        settings_.on_frame(frame);
    }
    progress_.frame(frames_);
    reply("OK");
}

void Match::scores(const ServerMessage& m) {
    for (const auto& line : m.body) {
        // Splits at the last space, so a name may contain spaces: "red fox 12" gives "red fox" and
        // 12. A line without a space is passed over.
        const auto space = line.rfind(' ');
        if (space == std::string::npos) {
            continue;
        }
        try {
            // The right side is evaluated first, so a number that cannot be parsed adds no entry,
            // and the remaining lines still count. A repeated name keeps its last value.
            scores_[line.substr(0, space)] = std::stoll(line.substr(space + 1));
        } catch (const std::exception&) {
            fmt::print(stderr, "gridarena: unreadable score line from the server: \"{}\"\n", line);
        }
    }
    // Records that the message came, even if none of its lines could be used.
    scores_received_ = true;
    reply("OK");
}

void Match::end() {
    end_received_ = true;
    // Leaving Running stops pump_messages, so a message that follows END is not handled.
    phase_ = Phase::Ending;
    // The server drains its input until it is closed; closing it is the answer to END.
    server_inbox_ = Outbox{};
    server_->stdin_fd().reset();
    server_kill_at_ = Clock::now() + server_grace;
}

// Does nothing when the server's input is closed or no server runs, so handlers need not check
// that themselves.
void Match::reply(std::string_view status, const std::vector<std::string>& body) {
    if (!server_ || !server_->stdin_fd().valid()) {
        return;
    }
    server_inbox_.add(format_reply(status, body));
    flush_server_input();
}

void Match::flush_server_input() {
    if (server_ && server_->stdin_fd().valid() &&
        !server_inbox_.write_to(server_->stdin_fd().get())) {
        // Only the input is given up; what the server's end means is decided when its exit is
        // seen.
        server_->stdin_fd().reset();
        server_inbox_ = Outbox{};
    }
}

void Match::begin_stopping() {
    // Only the first call counts. A later one must not push the kill deadlines back.
    if (phase_ == Phase::Stopping || phase_ == Phase::Done) {
        return;
    }
    phase_ = Phase::Stopping;
    // Dropped without a reply, because the server's input is closed just below.
    pending_read_.reset();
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
    // Bots that do not leave get SIGTERM after 500 ms; whatever remains, server included, gets
    // SIGKILL after 1500 ms.
    term_at_ = now + close_grace;
    final_kill_at_ = now + close_grace + term_grace;
}

// Sanitizers and some language runtimes reserve a huge address range at start; under the
// address space limit that fails before the bot's own code runs, with words that do not name
// the limit. The bot's log and the results table say which limit it was.
std::optional<std::string> Match::memory_limit_hint(Bot& bot) {
    if (!spec_.limits.memory_mb) {
        return std::nullopt;
    }
    constexpr std::string_view reservation_failures[] = {
        "ReserveShadowMemoryRange failed", // AddressSanitizer, ThreadSanitizer, MemorySanitizer
        "Perhaps you're using ulimit -v",
        "Could not reserve enough space", // a Java virtual machine
        "Failed to reserve memory",
    };
    // Looks in the bot's log and in output it printed without finishing an answer, as a failing
    // runtime may report on either stream.
    if (std::ranges::none_of(reservation_failures, [&](std::string_view text) {
            return bot.log.tail_holds(text) ||
                   bot.unfinished_output.find(text) != std::string::npos;
        })) {
        return std::nullopt;
    }
    // Doubled braces are fmt's way to print single ones, so the log shows {"memory_mb": null}.
    bot.log.note(fmt::format(
        "the program could not reserve its memory: its address space is limited to "
        "limits.memory_mb = {} MiB. Programs built with a sanitizer (e.g. -fsanitize=address) "
        "and some virtual machines reserve far more; give them \"limits\": {{\"memory_mb\": null}} "
        "or --memory-mb none",
        *spec_.limits.memory_mb));
    return fmt::format("needs more address space than limits.memory_mb = {}",
                       *spec_.limits.memory_mb);
}

// A server that was never started counts as stopped; otherwise a failed start would keep the loop
// running for good.
bool Match::all_stopped() const {
    for (const auto& bot : bots_) {
        if (bot.process && !bot.process->exit_status()) {
            return false;
        }
    }
    return !server_ || server_->exit_status().has_value();
}

MatchOutcome Match::outcome() {
    // Whatever the children still had in their pipes belongs in the logs.
    for (auto& bot : bots_) {
        if (bot.process) {
            // This can still produce answer events that write to the transcript, so both files are
            // flushed afterwards.
            drain_bot_streams(bot);
        }
        bot.log.flush();
        bot.io.flush();
    }
    if (server_) {
        while (server_->stderr_fd().valid() && on_server_stderr() == ReadResult::Data) {
        }
    }
    server_log_.flush();
    replay_.flush();

    MatchOutcome o;
    o.frames = frames_;
    // Any status that differs from a default ExitStatus counts as a failure of the server, even
    // after END.
    const bool server_ok =
        server_ && server_->exit_status() && *server_->exit_status() == ExitStatus{};
    // The first case that fits wins. An interrupt comes first because the shutdown it starts also
    // ends the server, which would otherwise be blamed for it.
    if (interrupted_) {
        o.end = MatchOutcome::End::Interrupted;
        o.problem = problem_.empty() ? "interrupted" : problem_;
    } else if (!end_received_ || !problem_.empty()) {
        o.end = MatchOutcome::End::ServerFailed;
        o.problem = problem_.empty() ? "the server ended before the match was over" : problem_;
    } else if (!server_ok) {
        o.end = MatchOutcome::End::ServerFailed;
        o.problem = fmt::format(
            "the server ended with {} after the match; the end of its log:\n{}",
            server_->exit_status() ? server_->exit_status()->describe() : "no status", log_end());
    } else if (!scores_received_) {
        o.end = MatchOutcome::End::ServerFailed;
        o.problem = "the server ended the match without sending scores";
    }
    // Same order as spec_.players, because bot.player is used as an index into this list below.
    for (const auto& player : spec_.players) {
        o.players.push_back(PlayerReport{player.name, std::nullopt, std::nullopt, {}});
    }
    for (auto& bot : bots_) {
        BotReport r;
        r.name = bot.name;
        // An oversized answer and a class choice the server did not accept are passed on as the
        // same fact.
        r.status = bot_status(BotFacts{bot.killed_by_runner, bot.ended_early,
                                       bot.answers_rejected || bot.refused > 0, bot.timeouts});
        r.timeouts = bot.timeouts;
        r.refused = bot.refused;
        if (bot.process) {
            r.exit = bot.process->exit_status();
        }
        // Comes before the log's tail is taken, since the hint also writes a note to that log.
        if (r.status == "crashed") {
            r.hint = memory_limit_hint(bot);
        }
        if (r.status != "ok") {
            r.last_message = bot.last_message;
            if (!bot.log.empty()) {
                r.log_tail = bot.log.tail();
            }
        }
        o.players[bot.player].bots.push_back(std::move(r));
    }
    rank_players(o.players, scores_received_ ? scores_ : std::map<std::string, std::int64_t>{});
    return o;
}

} // namespace

// settings.signals must not be null, because the loop polls its descriptor in every round. Both
// arguments outlive the Match, which keeps only references to them.
MatchOutcome play_match(const MatchSpec& match_spec, const RunSettings& settings) {
    Match match(match_spec, settings);
    return match.play();
}

} // namespace gridarena
