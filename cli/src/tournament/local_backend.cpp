#include "tournament/local_backend.hpp"

#include "common/process.hpp"
#include "common/ready_set.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <fmt/format.h>
#include <sched.h>
#include <span>
#include <unistd.h>

namespace gridarena {

namespace fs = std::filesystem;

namespace {

// The end of what a match process printed, kept to explain a failure.
constexpr std::size_t output_keep = 4096;

struct Running {
    int id = 0;
    fs::path attempt;
    ChildProcess child;
    std::string output;
    int slot = -1; // its share of the CPUs, or -1 when it may run on any
};

// The CPUs this process may run on, in order.
std::vector<int> allowed_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int c = 0; c < CPU_SETSIZE; ++c) {
            if (CPU_ISSET(c, &set)) {
                cpus.push_back(c);
            }
        }
    }
    return cpus;
}

cpu_set_t cpu_set_of(std::span<const int> cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus) {
        CPU_SET(c, &set);
    }
    return set;
}

// Runs `start` with this process on `cpus` alone, so that the child it starts (and everything
// that child starts) inherits them from its first instruction; this process gets all of `all`
// back afterwards.
template <typename F>
auto started_on(std::span<const int> cpus, const std::vector<int>& all, F&& start) {
    if (cpus.empty()) {
        return start();
    }
    const cpu_set_t share = cpu_set_of(cpus);
    (void)::sched_setaffinity(0, sizeof share, &share);
    auto result = start();
    const cpu_set_t every = cpu_set_of(all);
    (void)::sched_setaffinity(0, sizeof every, &every);
    return result;
}

// Reads until there is nothing more for now. The descriptor has to be non-blocking, or the read
// after the last available byte would hold up the whole loop; its EAGAIN leaves through the final
// return.
void drain(UniqueFd& fd, std::string& output) {
    if (!fd.valid()) {
        return;
    }
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, static_cast<std::size_t>(n));
            // Trimming waits until twice the kept size is passed, so the string is not shifted on
            // every read: 8192 bytes stay as they are, 8193 are cut to the last 4096.
            if (output.size() > 2 * output_keep) {
                output.erase(0, output.size() - output_keep);
            }
            continue;
        }
        if (n < 0 && (errno == EINTR)) {
            continue;
        }
        // End of file closes the descriptor, which takes it out of the next poll set. Left in, it
        // would be reported ready every time and the loop would spin.
        if (n == 0) {
            fd.reset();
        }
        return;
    }
}

// The last line of what the process said, which names the failure.
std::string last_line(std::string output) {
    while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) {
        output.pop_back();
    }
    const auto nl = output.rfind('\n');
    return nl == std::string::npos ? output : output.substr(nl + 1);
}

} // namespace

bool play_locally(TournamentRun& run, const LocalSettings& settings, ProgressDisplay& display) {
    std::deque<int> queue;
    for (int id : run.pending()) {
        queue.push_back(id);
    }
    std::vector<Running> running;
    std::vector<Ready> ready;
    bool stopping = false;
    int attempt_number = 0;
    const std::string tag = std::to_string(::getpid());
    // Each of the `jobs` matches at a time gets a share of the CPUs of its own, as many as
    // divide evenly: one each when there are as many jobs as CPUs. A single job may use all.
    const std::vector<int> cpus = allowed_cpus();
    const int share =
        settings.pin && settings.jobs > 1 ? static_cast<int>(cpus.size()) / settings.jobs : 0;
    auto free_slot = [&] {
        for (int slot = 0; share > 0 && slot < settings.jobs; ++slot) {
            if (std::ranges::none_of(running,
                                     [slot](const Running& r) { return r.slot == slot; })) {
                return slot;
            }
        }
        return -1;
    };

    auto start_next = [&] {
        const int id = queue.front();
        queue.pop_front();
        const fs::path attempt =
            run.folder().attempt_dir(id, fmt::format("{}-{}", tag, ++attempt_number));
        const MatchCommand command = match_command(run.folder(), run.tournament(), run.match(id),
                                                   attempt, settings.gridarena, settings.server);
        ProcessSpec launch;
        launch.program = command.argv.front();
        launch.argv = command.argv;
        launch.cwd = command.cwd;
        const int slot = free_slot();
        const auto slot_cpus =
            slot < 0 ? std::span<const int>()
                     : std::span<const int>(cpus).subspan(static_cast<std::size_t>(slot) *
                                                              static_cast<std::size_t>(share),
                                                          static_cast<std::size_t>(share));
        auto child = started_on(slot_cpus, cpus, [&] { return ChildProcess::start(launch); });
        if (!child) {
            if (run.failed_attempt(id, child.error()) == TournamentRun::Next::Retry) {
                queue.push_back(id);
            }
            display.note(fmt::format("{}: {}", run.describe(id), child.error()));
            return;
        }
        // The match reads nothing; its input is closed at once.
        child->stdin_fd().reset();
        running.push_back(Running{id, attempt, std::move(*child), {}, slot});
    };

    auto ended = [&](Running& r, const ExitStatus& status) {
        drain(r.child.stdout_fd(), r.output);
        drain(r.child.stderr_fd(), r.output);
        std::error_code ec;
        std::string problem;
        // A match that completed just as the stop came still counts.
        if (status == ExitStatus{false, 0}) {
            if (auto ok = run.accept(r.id, r.attempt)) {
                display.result(run.describe(r.id));
                return;
            } else {
                problem = ok.error();
            }
        } else if (stopping) {
            fs::remove_all(r.attempt, ec);
            return;
        } else {
            const std::string said = last_line(r.output);
            problem = fmt::format("gridarena run ended with {}{}", status.describe(),
                                  said.empty() ? "" : ": " + said);
        }
        fs::remove_all(r.attempt, ec);
        if (stopping) {
            return;
        }
        if (run.failed_attempt(r.id, problem) == TournamentRun::Next::Retry) {
            display.note(fmt::format("{}: {}; playing it again", run.describe(r.id), problem));
            queue.push_back(r.id);
        } else {
            display.note(
                fmt::format("{}: {}; failed twice, given up", run.describe(r.id), problem));
        }
    };

    while (!running.empty() || (!queue.empty() && !stopping)) {
        while (!stopping && !queue.empty() && static_cast<int>(running.size()) < settings.jobs) {
            start_next();
        }
        display.update(run, running.size());
        if (running.empty()) {
            continue;
        }
        // A set of its own every round: the matches come and go, and what they print is all
        // read below whatever was ready.
        ReadySet set;
        std::size_t key = 0;
        set.want(key++, settings.signals->fd(), Interest::Read);
        for (auto& r : running) {
            for (UniqueFd* fd : {&r.child.stdout_fd(), &r.child.stderr_fd()}) {
                set.want(key++, fd->get(), Interest::Read);
            }
        }
        // The display is redrawn at least twice a second.
        if (!set.wait(std::chrono::steady_clock::now() + std::chrono::milliseconds(500), ready)) {
            throw std::runtime_error(
                fmt::format("waiting for the matches failed: {}", std::strerror(errno)));
        }
        for (int sig : settings.signals->take()) {
            if (sig != SIGCHLD && sig != SIGPIPE && !stopping) {
                stopping = true;
                // Each match stops cleanly on this and leaves what it recorded.
                for (auto& r : running) {
                    r.child.signal_group(SIGTERM);
                }
            }
        }
        for (auto& r : running) {
            drain(r.child.stdout_fd(), r.output);
            drain(r.child.stderr_fd(), r.output);
        }
        for (std::size_t i = 0; i < running.size();) {
            if (auto status = running[i].child.poll_exit()) {
                Running finished = std::move(running[i]);
                running.erase(running.begin() + static_cast<long>(i));
                ended(finished, *status);
                display.update(run, running.size(), true);
            } else {
                ++i;
            }
        }
    }
    return !stopping;
}

} // namespace gridarena
