/*
 * Runs bot programs as child processes and carries bytes between their pipes and a router that
 * decides what those bytes mean. A message enters through `exchange`, the router turns it into
 * actions, and `apply` carries them out: bytes for a bot, a kill, or the reply that ends the wait.
 * Until that reply exists, `wait_once` polls the pipes and feeds output, closed pipes, exits and
 * elapsed deadlines back to the router, whose new actions go through `apply` again. A bot is known
 * by its index, which must mean the same bot in `bots_` and in the router.
 */
#include "program_seats.hpp"

#include "run/bot_environment.hpp"
#include "run/wire.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <sstream>
#include <unistd.h>

namespace gridarena::env {

namespace {

using Clock = std::chrono::steady_clock;

// What a bot keeps of its standard error: the end, for a message about why it failed.
constexpr std::size_t log_keep = 8192;

// A final newline adds no empty line, but empty lines in the middle are kept: "a\n\nb\n" gives
// "a", "" and "b".
std::vector<std::string> lines_of(const std::string& body) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < body.size()) {
        const std::size_t end = body.find('\n', start);
        // Without a further newline `end` is npos, and `substr` cuts the huge count down to what
        // remains.
        lines.push_back(body.substr(start, end - start));
        start = end == std::string::npos ? body.size() : end + 1;
    }
    return lines;
}

} // namespace

// On an early return the programs already started end with the local `bots`, so the caller never
// gets a partly started set.
std::expected<ProgramSeats, std::string>
ProgramSeats::start(const std::vector<ProgramSeat>& seats, const ProgramLimits& limits,
                    std::uint32_t turns, std::int32_t seed,
                    const std::map<std::string, std::uint32_t>& ids) {
    std::vector<std::string> names;
    std::vector<Bot> bots;
    MatchSpec match;
    match.turns = turns;
    for (const ProgramSeat& seat : seats) {
        if (seat.command.empty()) {
            return std::unexpected("bot " + seat.name + ": an empty command");
        }
        auto program = find_program(seat.command.front(), seat.base_dir);
        if (!program) {
            return std::unexpected("bot " + seat.name + ": " + program.error());
        }
        ProcessSpec spec;
        spec.program = *program;
        spec.argv = seat.command;
        spec.cwd = seat.base_dir;
        // What `gridarena run` gives every bot beside the runner's own environment.
        spec.env = bot_environment(seat.name, match, seed, ids);
        if (limits.memory_mb) {
            // The limit is in units of 1024 * 1024 bytes, so the default 1024 becomes
            // 1,073,741,824 bytes. An unset limit leaves the spec's own default.
            spec.address_space_bytes = *limits.memory_mb * 1024 * 1024;
        }
        auto process = ChildProcess::start(spec);
        if (!process) {
            return std::unexpected("bot " + seat.name + ": " + process.error());
        }
        // Bots and names are pushed together, in seat order, because the router's actions refer to
        // a bot by its index alone.
        bots.push_back(Bot{std::move(*process), {}, {}, true});
        names.push_back(seat.name);
    }
    Router router(names, limits.router);
    // The router opens the conversation with the configuration; the match has it already.
    (void)router.configure("", turns, seed, Clock::now());
    return ProgramSeats(std::move(router), std::move(bots));
}

bool ProgramSeats::owns(std::string_view runner_name) const {
    return router_.find_bot(runner_name).has_value();
}

arena::Reply ProgramSeats::exchange(const arena::Message& message) {
    // Must come before `apply`, which may already store the new reply; a leftover one would
    // otherwise end the loop at once.
    reply_.reset();
    apply(router_.server_message(classify_message(message.header, lines_of(message.body)),
                                 Clock::now()));
    while (!reply_) {
        wait_once();
    }
    std::istringstream bytes(*reply_);
    return arena::read_reply(bytes);
}

void ProgramSeats::log_line(const std::string& line) {
    apply(router_.server_log_line(line, Clock::now()));
}

// Can be re-entered: a failed write in `flush_input` reports to the router and applies the
// resulting actions before this loop goes on.
void ProgramSeats::apply(Actions actions) {
    for (Action& action : actions) {
        if (auto* to_server = std::get_if<route::ToServer>(&action)) {
            reply_ = std::move(to_server->bytes);
        } else if (auto* to_bot = std::get_if<route::ToBot>(&action)) {
            Bot& bot = bots_[to_bot->bot];
            // Once a bot's input is closed, bytes meant for it are dropped instead of piling up in
            // an outbox nobody drains.
            if (bot.process.stdin_fd().valid()) {
                bot.outbox += to_bot->bytes;
                flush_input(to_bot->bot);
            }
        } else if (auto* kill = std::get_if<route::KillBot>(&action)) {
            // Both at once: a bot that can no longer take part gets no grace here.
            stop(kill->bot);
        } else if (auto* release = std::get_if<route::ReleaseBot>(&action)) {
            stop(release->bot);
        }
    }
}

// Only sends the signal. The exit is collected later, when the closed output leads `read_output`
// to `reap`.
void ProgramSeats::stop(std::size_t i) {
    Bot& bot = bots_[i];
    if (!bot.process.exit_status()) {
        bot.process.signal_group(SIGKILL);
    }
}

void ProgramSeats::flush_input(std::size_t i) {
    Bot& bot = bots_[i];
    while (!bot.outbox.empty() && bot.process.stdin_fd().valid()) {
        const ssize_t n =
            ::write(bot.process.stdin_fd().get(), bot.outbox.data(), bot.outbox.size());
        if (n > 0) {
            bot.outbox.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return; // the rest when the pipe has room
        }
        // Any other result means the pipe takes no more. The input is closed before the router is
        // told, so actions it returns for this bot find an invalid descriptor and do not write
        // again.
        bot.outbox.clear();
        bot.process.stdin_fd().reset();
        apply(router_.bot_input_closed(i, Clock::now()));
        return;
    }
}

void ProgramSeats::wait_once() {
    std::vector<pollfd> fds;
    // Runs parallel to `fds`: entry k names the bot and pipe behind `fds[k]`.
    std::vector<std::pair<std::size_t, int>> owners; // bot, 0 output / 1 log / 2 input
    for (std::size_t i = 0; i < bots_.size(); ++i) {
        Bot& bot = bots_[i];
        if (bot.output_open && bot.process.stdout_fd().valid()) {
            fds.push_back({bot.process.stdout_fd().get(), POLLIN, 0});
            owners.emplace_back(i, 0);
        }
        if (bot.process.stderr_fd().valid()) {
            fds.push_back({bot.process.stderr_fd().get(), POLLIN, 0});
            owners.emplace_back(i, 1);
        }
        // Asked for only with bytes pending, since a pipe with room is always writable and would
        // make every poll return at once.
        if (!bot.outbox.empty() && bot.process.stdin_fd().valid()) {
            fds.push_back({bot.process.stdin_fd().get(), POLLOUT, 0});
            owners.emplace_back(i, 2);
        }
    }
    int timeout = -1;
    if (const auto due = router_.next_deadline()) {
        // Rounded up so that poll does not wake just short of the deadline: 0.4 ms left waits 1
        // ms, where truncation would give 0 and spin. An overdue deadline clamps to 0, and one
        // over a minute away is reached through repeated calls.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now());
        timeout = static_cast<int>(std::clamp<long long>(wait.count(), 0, 60'000));
    }
    if (fds.empty() && timeout < 0) {
        // Nothing can answer and nothing will time out: every bot is gone. The router replies
        // for gone bots at once, so this only guards against waiting forever.
        timeout = 100;
    }
    const int ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno != EINTR) {
        return;
    }
    for (std::size_t k = 0; k < fds.size() && ready > 0; ++k) {
        // Hang-ups and errors count too, not just the requested events; the handler's read or
        // write then finds out what happened.
        if (fds[k].revents == 0) {
            continue;
        }
        const auto [bot, what] = owners[k];
        if (what == 0) {
            read_output(bot);
        } else if (what == 1) {
            read_log(bot);
        } else {
            flush_input(bot);
        }
    }
    // Runs after the pipes are read, so output that has already arrived reaches the router before
    // its deadlines are checked. An interrupted poll gets here as well.
    apply(router_.tick(Clock::now()));
}

void ProgramSeats::read_output(std::size_t i) {
    Bot& bot = bots_[i];
    std::array<char, 65536> buffer{};
    // One read per wake-up; whatever stays in the pipe makes the next poll return immediately.
    const ssize_t n = ::read(bot.process.stdout_fd().get(), buffer.data(), buffer.size());
    if (n > 0) {
        apply(router_.bot_output(i, std::string_view(buffer.data(), static_cast<std::size_t>(n)),
                                 Clock::now()));
        return;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
        return;
    }
    // Stops further polling of this pipe, which would report end of file forever.
    bot.output_open = false;
    apply(router_.bot_output_closed(i, Clock::now()));
    reap(i);
}

void ProgramSeats::read_log(std::size_t i) {
    Bot& bot = bots_[i];
    std::array<char, 16384> buffer{};
    const ssize_t n = ::read(bot.process.stderr_fd().get(), buffer.data(), buffer.size());
    if (n > 0) {
        bot.log.append(buffer.data(), static_cast<std::size_t>(n));
        if (bot.log.size() > log_keep) {
            // Drops the oldest bytes: 8000 kept plus 1000 new makes 9000, so the first 808 go.
            bot.log.erase(0, bot.log.size() - log_keep);
        }
        return;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
        return;
    }
    // Closing the log says nothing about the bot's fate; only its output closing leads to `reap`.
    bot.process.stderr_fd().reset();
}

// A bot whose output has closed is gone for good: it is killed if it lingers, and its end
// tells the router how it went.
void ProgramSeats::reap(std::size_t i) {
    Bot& bot = bots_[i];
    if (!bot.process.exit_status()) {
        bot.process.signal_group(SIGKILL);
    }
    // Waits for the process to end, which the kill above keeps short for a bot that closed its
    // output but kept running.
    const ExitStatus status = bot.process.wait();
    apply(router_.bot_exited(i, status, Clock::now()));
}

} // namespace gridarena::env
