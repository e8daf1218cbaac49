/*
 * Builds uploaded bots, checks them and plays their matches until told to stop. Each round of
 * run() first fills the free worker slots through start_work(), then collects what ended from
 * MatchRunner, or from Slurm when that backend is chosen, and hands it to finish_build() or
 * finish_match(). A C++ version goes from build to check match to current version; one in another
 * language starts at the check. The store holds the lasting state, while playing_ maps the id of a
 * running match to its details. claim_loop() keeps two processes from playing the same ladder's
 * matches.
 */
#include "ladder/ladder_loop.hpp"

#include "common/process.hpp"
#include "common/ready_set.hpp"
#include "ladder/db_row.hpp"
#include "ladder/slurm_matches.hpp"
#include "sandbox/sandbox.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <random>
#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace gridarena::ladder {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// What a match process printed, the end of it, to say why it failed.
constexpr std::size_t output_keep = 4096;
// A compiler's messages are kept to this much; a build's program to this much.
constexpr std::size_t build_log_keep = std::size_t{64} * 1024;
// 64 MiB, or 67,108,864 bytes. The message poll() gives for a program that is too large spells
// this size out, so the two have to change together.
constexpr std::size_t program_keep = std::size_t{64} << 20;
// How long running matches get to stop cleanly when the ladder stops.
constexpr auto stop_grace = 5s;
// A competition with too few bots to pair is looked at again after this long.
constexpr auto no_pairs_wait = 2s;
// Settings and competitions are cached between reads, so a change in the database can take about
// this long to be noticed.
constexpr auto settings_every = 1s;

// Trailing newlines and spaces go first, or output ending in a newline would give an empty line:
// "a\nb\n" gives "b". Text without a newline comes back whole.
std::string last_line(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    const auto nl = text.rfind('\n');
    return nl == std::string::npos ? text : text.substr(nl + 1);
}

// Appends what can be read from `fd` now, keeping at most `keep` bytes (the end when
// `keep_end`, else the start); false once the pipe is closed.
bool drain(UniqueFd& fd, std::string& into, std::size_t keep, bool keep_end) {
    // A pipe already at its end was reset below, so calling this again on it does nothing.
    if (!fd.valid()) {
        return false;
    }
    char buffer[16384];
    // Reads until the pipe is empty or closed. The descriptor has to be non-blocking: on a
    // blocking one the read after the last available byte would hold up the whole loop.
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            // Trimming after each read bounds the memory to `keep` plus one buffer. Reading goes
            // on even when the excess is thrown away, as a child facing a full pipe would block
            // and not exit.
            if (into.size() > keep) {
                if (keep_end) {
                    into.erase(0, into.size() - keep);
                } else {
                    into.resize(keep);
                }
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0) {
            fd.reset();
            return false;
        }
        return true; // EAGAIN: more later
    }
}

// The files a C++ version is built from: every .cpp file of its upload, in a fixed order.
std::vector<std::string> cpp_sources(const fs::path& src) {
    std::vector<std::string> files;
    // With an error code, a missing or unreadable folder gives an empty list instead of an
    // exception, and start_build() reports that as having no .cpp file.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(src, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (ec) {
            break;
        }
        if (it->is_regular_file(ec) && it->path().extension() == ".cpp") {
            files.push_back(fs::relative(it->path(), src, ec).string());
        }
    }
    // Directory iteration has no defined order; sorting makes the same upload give the same
    // compiler command.
    std::ranges::sort(files);
    return files;
}

std::int64_t milliseconds_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// How long a match may take at most before it is stopped as hung: every turn at its limit,
// three times over, and a minute besides.
std::chrono::seconds match_deadline(const Competition& competition, int turns) {
    // A limit that is absent or not an integer takes the fallback.
    const auto limit = [&](const char* key, int fallback) {
        const auto it = competition.limits.find(key);
        return it != competition.limits.end() && it->is_number_integer() ? it->get<int>()
                                                                         : fallback;
    };
    // With the fallbacks and 500 turns: 2000 + 500 * (200 + 20) = 112,000 ms, or 112 s; three
    // times that and the extra minute make a deadline of 396 s. The 20 ms is an allowance on top
    // of each turn's limit.
    const double seconds =
        (limit("init_ms", 2000) + static_cast<double>(turns) * (limit("turn_ms", 200) + 20)) /
        1000.0;
    return std::chrono::seconds(60 + static_cast<long>(3 * seconds));
}

} // namespace

// The processes the loop has started: builds and local matches, each with what it printed.
class MatchRunner {
public:
    enum class Kind { Build, Match };
    // One running process. It owns the child and its pipes, so erasing a job from jobs_ gives
    // these up too; poll() therefore moves the output into a Finished first.
    struct Job {
        explicit Job(ChildProcess started) : child(std::move(started)) {}
        Kind kind = Kind::Match;
        std::int64_t id = 0; // version or match
        ChildProcess child;
        // Set for builds, which run in the sandbox. It is kept here so that it lives as long as
        // the build does.
        std::optional<BotCgroup> cgroup;
        std::string out; // a build's program; a match's last output
        std::string err;
        Clock::time_point started;
        Clock::time_point deadline;
        // Where a match writes its result; empty for a build, which stop_all() tests before it
        // removes anything.
        fs::path attempt;
        // These two flags record why poll() killed the job, since the exit status alone would just
        // show a SIGKILL. They also keep the signal from being sent again each round.
        bool timed_out = false;
        bool overflowed = false;
    };
    // What is left of a job once its process has ended. `problem` is empty when `ok` is true;
    // `out` and `err` hold at most what drain() kept.
    struct Finished {
        Kind kind = Kind::Match;
        std::int64_t id = 0;
        bool ok = false;
        std::string problem;
        std::string out;
        std::string err;
        fs::path attempt;
        std::int64_t duration_ms = 0;
    };

    // Builds and matches together, as both take up a worker slot.
    [[nodiscard]] std::size_t size() const { return jobs_.size(); }
    [[nodiscard]] std::size_t matches() const {
        return static_cast<std::size_t>(std::ranges::count(jobs_, Kind::Match, &Job::kind));
    }

    void add(Job job) {
        // Nothing is sent to these processes; with the pipe closed, one that reads its standard
        // input gets end-of-file instead of waiting forever.
        job.child.stdin_fd().reset();
        jobs_.push_back(std::move(job));
    }

    // Waits up to `timeout` for output or an end, and returns what ended.
    std::vector<Finished> poll(std::chrono::milliseconds timeout) {
        // A set of its own every round: the jobs come and go, and what they print is all read
        // below, whatever was ready.
        ReadySet set;
        std::size_t key = 0;
        for (auto& job : jobs_) {
            for (UniqueFd* fd : {&job.child.stdout_fd(), &job.child.stderr_fd()}) {
                if (fd->valid()) {
                    set.want(key++, fd->get(), Interest::Read);
                }
            }
        }
        // Either there are no jobs, or those left have closed their output without having been
        // seen to exit. With nothing to wait on, a short sleep of at most 50 ms keeps the loop
        // from spinning and still notices an exit soon.
        if (key == 0) {
            std::this_thread::sleep_for(std::min(timeout, std::chrono::milliseconds(50)));
        } else if (!set.wait(Clock::now() + timeout, ready_)) {
            throw std::runtime_error(
                fmt::format("waiting for the builds and matches failed: {}", std::strerror(errno)));
        }
        std::vector<Finished> done;
        const auto now = Clock::now();
        for (std::size_t i = 0; i < jobs_.size();) {
            auto& job = jobs_[i];
            const bool build = job.kind == Kind::Build;
            // A build keeps the start of its output and a match the end. The limit here is one
            // byte above program_keep so that a program of exactly 64 MiB passes, while one byte
            // more shows up as an overflow below.
            drain(job.child.stdout_fd(), job.out, build ? program_keep + 1 : output_keep, !build);
            drain(job.child.stderr_fd(), job.err, build ? build_log_keep : output_keep, !build);
            if (build && job.out.size() > program_keep && !job.overflowed) {
                job.overflowed = true;
                job.child.signal_group(SIGKILL);
            }
            // Deadlines are looked at once per round, so a job can run over by up to the poll
            // timeout. The group is signalled rather than the one process, to reach what it
            // started as well.
            if (now > job.deadline && !job.timed_out) {
                job.timed_out = true;
                job.child.signal_group(SIGKILL);
            }
            const auto status = job.child.poll_exit();
            if (!status) {
                ++i;
                continue;
            }
            // The process may have written more between the first drain and its exit. Without this
            // second read the end of a program or of an error message could be lost.
            drain(job.child.stdout_fd(), job.out, build ? program_keep + 1 : output_keep, !build);
            drain(job.child.stderr_fd(), job.err, build ? build_log_keep : output_keep, !build);
            Finished f{job.kind, job.id, *status == ExitStatus{}, "", std::move(job.out),
                       std::move(job.err), job.attempt, milliseconds_since(job.started)};
            // The reasons the loop itself had for killing a job come before the general ones,
            // which would just describe the signal. A timed-out job counts as failed even if it
            // managed to end well in the meantime.
            if (job.timed_out) {
                f.ok = false;
                f.problem = build ? "the build took too long and was stopped"
                                  : "the match took far longer than its turns allow and was "
                                    "stopped";
            } else if (job.overflowed) {
                f.ok = false;
                f.problem = "the build made a program larger than 64 MiB";
            } else if (!f.ok && build) {
                f.problem = fmt::format("the build ended with {}", status->describe());
            } else if (!f.ok) {
                // Standard output comes last, so its last line is the one quoted. When it is
                // empty, last_line() strips the joining newline and the last line of standard
                // error is quoted instead.
                const std::string said = last_line(f.err + "\n" + f.out);
                f.problem = fmt::format("gridarena run ended with {}{}", status->describe(),
                                        said.empty() ? "" : ": " + said);
            }
            done.push_back(std::move(f));
            // `i` stays as it is, because the next job moves into this place. `job` refers to
            // another element, or to none, from here on.
            jobs_.erase(jobs_.begin() + static_cast<long>(i));
        }
        return done;
    }

    // Stops every job: matches get SIGTERM and a moment to stop cleanly, then everything goes.
    void stop_all() {
        for (auto& job : jobs_) {
            job.child.signal_group(job.kind == Kind::Match ? SIGTERM : SIGKILL);
        }
        // One grace period is shared by all jobs, so stopping does not take longer with more of
        // them. Those that end within it are reaped and dropped here.
        const auto until = Clock::now() + stop_grace;
        while (!jobs_.empty() && Clock::now() < until) {
            std::erase_if(jobs_, [](Job& job) { return job.child.poll_exit().has_value(); });
            std::this_thread::sleep_for(20ms);
        }
        // SIGKILL cannot be ignored, so the wait is expected to be short. It comes before the
        // folders are removed, as a process still running could write into them again.
        for (auto& job : jobs_) {
            job.child.signal_group(SIGKILL);
            job.child.wait();
        }
        for (auto& job : jobs_) {
            std::error_code ec;
            if (!job.attempt.empty()) {
                fs::remove_all(job.attempt, ec);
            }
        }
        jobs_.clear();
    }

private:
    std::vector<Job> jobs_;
    std::vector<Ready> ready_;
};

LadderLoop::LadderLoop(Store& store, LadderFolder folder, LoopSettings settings)
    : store_(store), folder_(std::move(folder)), settings_(std::move(settings)),
      runner_(std::make_unique<MatchRunner>()), random_(std::random_device{}()) {
    // With zero workers start_work() would not enter its loop, and nothing would ever be built or
    // played.
    settings_.workers = std::max<std::size_t>(1, settings_.workers);
    if (settings_.backend == Backend::Slurm) {
        slurm_ = std::make_unique<SlurmMatches>(folder_, settings_.gridarena, settings_.server,
                                                settings_.sbatch_args, settings_.log);
    }
}

std::size_t LadderLoop::in_flight() const {
    return runner_->size() + (slurm_ ? slurm_->in_flight() : 0);
}

// Defined here because MatchRunner is a complete type only in this file, and destroying the
// unique_ptr that holds it needs the complete type.
LadderLoop::~LadderLoop() = default;

void LadderLoop::note(const std::string& line) const {
    if (settings_.log) {
        settings_.log(line);
    }
}

// Has to run before matches start: it removes every attempt folder it finds under matches/, and
// would take those of running matches too.
void LadderLoop::recover() {
    const auto requeued = store_.requeue_interrupted();
    std::error_code ec;
    for (const auto id : requeued) {
        // What the attempt left, under any name, goes; the match is played again.
        fs::remove_all(folder_.match_dir(id), ec);
    }
    if (!requeued.empty()) {
        note(fmt::format("{} match(es) interrupted when the ladder stopped are played again",
                         requeued.size()));
    }
    const fs::path matches = folder_.root() / "matches";
    // A ladder that has not played yet may have no such folder. The folders lie one level down, in
    // shard directories, hence the two nested loops.
    if (fs::is_directory(matches, ec)) {
        for (const auto& shard : fs::directory_iterator(matches, ec)) {
            if (!shard.is_directory(ec)) {
                continue;
            }
            for (const auto& entry : fs::directory_iterator(shard.path(), ec)) {
                const auto name = entry.path().filename().string();
                if (name.find(".attempt-") != std::string::npos) {
                    fs::remove_all(entry.path(), ec);
                }
            }
        }
    }
    // Staged uploads older than a few minutes were left by an upload cut short.
    if (fs::is_directory(folder_.uploads(), ec)) {
        // The ten minutes leave alone an upload that may still be arriving.
        const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(10);
        for (const auto& entry : fs::directory_iterator(folder_.uploads(), ec)) {
            if (entry.last_write_time(ec) < old) {
                fs::remove_all(entry.path(), ec);
            }
        }
    }
}

// `stop` is read once per round, so a round under way is finished first. Database errors are
// caught inside the loop and retried after a second; other exceptions leave run().
void LadderLoop::run(const std::atomic<bool>& stop) {
    while (!stop.load()) {
        try {
            start_work();
            if (slurm_) {
                for (auto& f : slurm_->take_finished()) {
                    // The details are moved out before the entry is erased, since finish_match()
                    // still needs them. A result whose id is not in playing_ is dropped.
                    const auto match = playing_.find(f.id);
                    if (match != playing_.end()) {
                        const MatchToPlay played = std::move(match->second);
                        playing_.erase(match);
                        finish_match(played, f.attempt,
                                     f.ok ? std::nullopt : std::optional<std::string>(f.problem),
                                     f.duration_ms);
                    }
                }
            }
            // This wait paces the loop: up to 200 ms when nothing happens, less when a process
            // prints or closes its output.
            for (auto& f : runner_->poll(200ms)) {
                if (f.kind == MatchRunner::Kind::Build) {
                    // The job carries just the version's id, so the version is read again; if it
                    // no longer exists, the result is dropped.
                    const auto version = store_.version(f.id);
                    if (version) {
                        // A build that exits well but prints no program counts as failed too. A
                        // failure passes on the reason, a blank line and then the compiler's
                        // messages; a success passes the program's bytes.
                        finish_build(*version, f.ok && !f.out.empty(),
                                     f.ok && !f.out.empty()
                                         ? f.out
                                         : (f.problem.empty() ? "" : f.problem + "\n\n") + f.err);
                    }
                    continue;
                }
                const auto match = playing_.find(f.id);
                if (match != playing_.end()) {
                    const MatchToPlay played = std::move(match->second);
                    playing_.erase(match);
                    finish_match(played, f.attempt,
                                 f.ok ? std::nullopt : std::optional<std::string>(f.problem),
                                 f.duration_ms);
                }
            }
        } catch (const soci::soci_error& e) {
            // The database is away for a moment (a restart, a full disk); the loop tries again.
            note(fmt::format("database: {}", e.get_error_message()));
            std::this_thread::sleep_for(1s);
        }
    }
    // The processes are stopped before the store is told that their matches were interrupted. The
    // other way round, a match could be handed out again while its first run was still going.
    runner_->stop_all();
    if (slurm_) {
        slurm_->stop();
    }
    playing_.clear();
    (void)store_.requeue_interrupted();
}

void LadderLoop::start_work() {
    if (Clock::now() - settings_read_ > settings_every) {
        ladder_ = store_.settings();
        competitions_ = store_.competitions();
        settings_read_ = Clock::now();
    }
    // The number in flight is counted anew for each item, because a check that is merely queued or
    // a build that fails to start takes no slot.
    while (in_flight() < settings_.workers) {
        // New versions first: their authors wait for them.
        if (auto version = store_.claim_version()) {
            // Only C++ needs compiling; versions in other languages go straight to their check
            // match, which claim_match() can then hand out like any queued match.
            if (version->language == language_name(Language::Cpp)) {
                if (!start_build(*version)) {
                    continue;
                }
            } else {
                queue_check(*version);
            }
            continue;
        }
        // Queued matches go before new rated ones, so rated matches fill just the slots nobody
        // else is waiting for.
        auto match = store_.claim_match();
        if (!match) {
            match = plan_rated();
        }
        if (!match) {
            return;
        }
        start_match(*match);
    }
}

// True means the runner now has the build and run() will finish it. False means that
// finish_build() has already recorded the failure, so the caller has nothing left to do.
bool LadderLoop::start_build(const Version& version) {
    const fs::path dir = folder_.version_dir(version.folder);
    const auto source = cpp_sources(dir / "src");
    if (settings_.sandbox == nullptr || source.empty()) {
        finish_build(version, false,
                     source.empty() ? "no .cpp file to compile" : "no sandbox to build in");
        return false;
    }
    note(fmt::format("building {} version {}", version.folder, version.number));
    // The compiler writes its program into the sandbox's own /tmp, and it comes out on
    // standard output: the source folder stays read-only, and nothing the build does can
    // reach the ladder's files.
    BotLaunch launch;
    launch.name = fmt::format("build-{}", version.id);
    // The word after the script becomes the shell's $0 and the rest its "$@", so file names reach
    // the compiler as separate words without being parsed by the shell. The compiler's own output
    // goes to standard error, leaving standard output to the program alone, and && sends that only
    // if compiling succeeded.
    launch.command = {"sh", "-c", "\"$@\" >&2 && cat /tmp/bot", "sh", "c++", "-std=c++20",
                      "-O2", "-pipe", "-I", ".", "-o", "/tmp/bot"};
    launch.command.insert(launch.command.end(), source.begin(), source.end());
    launch.base_dir = dir / "src";
    launch.folder = dir / "src";
    launch.memory_bytes = settings_.build_memory;
    launch.cpu_seconds = settings_.build_cpu_seconds;
    auto sandboxed = settings_.sandbox->launch(launch);
    if (!sandboxed) {
        finish_build(version, false, "the sandbox could not start the build: " + sandboxed.error());
        return false;
    }
    auto child = ChildProcess::start(sandboxed->process);
    if (!child) {
        finish_build(version, false, "the build could not start: " + child.error());
        return false;
    }
    MatchRunner::Job job(std::move(*child));
    job.kind = MatchRunner::Kind::Build;
    job.id = version.id;
    job.cgroup = std::move(sandboxed->cgroup);
    job.started = Clock::now();
    job.deadline = job.started + settings_.build_time;
    runner_->add(std::move(job));
    return true;
}

// `binary_or_log` is the program itself when `ok` is true, and otherwise the text shown to the
// author.
void LadderLoop::finish_build(const Version& version, bool ok, const std::string& binary_or_log) {
    if (!ok) {
        note(fmt::format("{} version {} did not build", version.folder, version.number));
        // The compiler names the files by their place on this machine; the author knows them
        // by their place in the upload.
        std::string log = binary_or_log;
        // The slash belongs to the prefix, so that a path ending in src/util/a.cpp:3:1 becomes
        // util/a.cpp:3:1 and does not start with a slash.
        const std::string prefix = (folder_.version_dir(version.folder) / "src").string() + "/";
        for (auto at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at)) {
            log.erase(at, prefix.size());
        }
        store_.set_version_state(version.id, version_state::failed,
                                 log.empty() ? "the build failed and said nothing" : log);
        return;
    }
    const fs::path build = folder_.version_dir(version.folder) / "build";
    std::error_code ec;
    fs::create_directories(build, ec);
    // The program is written under another name and renamed once it is complete and executable, so
    // that a stop halfway does not leave part of a program as build/bot.
    const fs::path partial = build / "bot.partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(binary_or_log.data(), static_cast<std::streamsize>(binary_or_log.size()));
        // Closing flushes what is still buffered, so a full disk shows in the test below and not
        // after it.
        out.close();
        if (!out) {
            store_.set_version_state(version.id, version_state::failed,
                                     "the built program could not be written: " +
                                         std::string(std::strerror(errno)));
            return;
        }
    }
    ::chmod(partial.c_str(), 0755);
    fs::rename(partial, build / "bot", ec);
    queue_check(version);
}

void LadderLoop::queue_check(const Version& version) {
    const auto bot = store_.bot(version.bot);
    // A missing bot leaves the competition empty as well, so the test below covers both, and
    // bot->name can be used after it. The check is played on the competition's first map.
    const auto competition = bot ? store_.competition(bot->competition) : std::nullopt;
    if (!competition || competition->maps.empty()) {
        store_.set_version_state(version.id, version_state::broken,
                                 "its competition has no map to check it on");
        return;
    }
    store_.set_version_state(version.id, version_state::checking, "");
    (void)store_.enqueue_match(competition->id, match_kind::check, competition->maps.front(),
                               static_cast<std::int32_t>(random_.below(1U << 31)),
                               ladder_.check_turns, std::nullopt,
                               {Seat{version.id, version.bot, bot->name, version.folder}});
}

std::optional<MatchToPlay> LadderLoop::plan_rated() {
    if (ladder_.paused || Clock::now() < no_pairs_until_) {
        return std::nullopt;
    }
    const auto& competitions = competitions_;
    const auto now = unix_now();
    // Starts at the competition after the one served last and goes round once, so that one with
    // many bots does not crowd out the others.
    for (std::size_t tried = 0; tried < competitions.size(); ++tried) {
        const auto& competition = competitions[(next_competition_ + tried) % competitions.size()];
        if (competition.maps.empty() || competition.players < 2) {
            continue;
        }
        const auto candidates = store_.candidates(competition, now);
        MatchmakingRules rules;
        rules.players = static_cast<std::size_t>(competition.players);
        rules.min_per_hour = ladder_.min_per_hour;
        rules.workers = settings_.workers;
        rules.model = competition.model.model;
        std::vector<std::int64_t> top;
        // Takes the first entries as the top, and so relies on the order in which candidates()
        // returns them.
        for (std::size_t i = 0; i < candidates.size() && i < rules.top; ++i) {
            top.push_back(candidates[i].bot);
        }
        // With top_every at 4, this holds when planned_ is 0, 4, 8 and so on. Testing for a
        // positive value first avoids a division by zero, and the meetings are queried just on
        // these turns.
        const bool top_turn = rules.top_every > 0 &&
                              planned_ % static_cast<std::uint64_t>(rules.top_every) == 0;
        const auto plan = next_match(candidates, top_turn ? store_.meetings(top) : std::vector<Meeting>{},
                                     rules, planned_, random_);
        if (!plan) {
            continue;
        }
        // Counted only when a match was found, so a competition that cannot be paired does not use
        // up a top turn.
        ++planned_;
        // With three competitions, next_competition_ at 1 and tried at 1, the one just served is
        // number 2, and the next search starts at (1 + 1 + 1) % 3 = 0.
        next_competition_ = (next_competition_ + tried + 1) % competitions.size();
        std::vector<Seat> seats;
        for (const auto i : plan->seats) {
            seats.push_back(Seat{candidates[i].version, candidates[i].bot, "", ""});
        }
        // The number drawn below is less than 2^31, so it fits a signed 32-bit integer without
        // turning negative.
        const auto& map = competition.maps[random_.below(competition.maps.size())];
        return store_.start_match_now(competition.id, match_kind::rated, map,
                                      static_cast<std::int32_t>(random_.below(1U << 31)),
                                      competition.turns, seats);
    }
    // Reached when no competition gave a match. The pause spares the database the same candidate
    // queries on every round.
    no_pairs_until_ = Clock::now() + no_pairs_wait;
    return std::nullopt;
}

void LadderLoop::start_match(const MatchToPlay& match) {
    const auto competition = store_.competition(match.competition);
    const fs::path attempt = folder_.attempt_dir(match.id, match.attempts);
    if (!competition) {
        store_.fail_attempt(match.id, "its competition is gone");
        return;
    }
    std::error_code ec;
    fs::create_directories(attempt.parent_path(), ec);
    // An earlier try may have left a folder under this same name, and its files must not be taken
    // for this match's result.
    fs::remove_all(attempt, ec);
    std::vector<MatchPlayer> players;
    players.reserve(match.seats.size() + 1);
    for (const auto& seat : match.seats) {
        players.push_back({seat.name, folder_.version_dir(seat.folder) / "launch"});
    }
    // A check match has one seat in the store; its opponent is added here. Players are told apart
    // by name, so a bot that bears the checker's name meets "checker-2". finish_match() has to
    // pick the name by the same rule to read the outcome.
    if (match.kind == match_kind::check) {
        const std::string opponent =
            match.seats.front().name == checker_name ? "checker-2" : std::string(checker_name);
        players.push_back({opponent, folder_.checker() / "launch"});
    }
    // Check matches run locally even with Slurm, so a new version does not wait in the cluster's
    // queue.
    if (slurm_ && match.kind != match_kind::check) {
        playing_[match.id] = match;
        slurm_->submit(match, *competition, attempt);
        return;
    }
    const fs::path file = folder_.match_file(match.id);
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << match_file_json(match, *competition, players).dump(2) << "\n";
    }
    ProcessSpec launch;
    launch.program = settings_.gridarena;
    launch.argv = {settings_.gridarena.string(), "run",      file.string(),
                   "--out",                      attempt.string(), "--server",
                   settings_.server.string()};
    launch.cwd = folder_.root();
    auto child = ChildProcess::start(launch);
    if (!child) {
        // Goes through finish_match() like any other failure, so the attempt is recorded as failed
        // and its folder removed in one place.
        finish_match(match, attempt, "gridarena run could not start: " + child.error(), 0);
        return;
    }
    MatchRunner::Job job(std::move(*child));
    job.kind = MatchRunner::Kind::Match;
    job.id = match.id;
    job.started = Clock::now();
    job.deadline = job.started + match_deadline(*competition, match.turns);
    job.attempt = attempt;
    runner_->add(std::move(job));
    // run() finds the match here by its id when the process ends; without the entry its result
    // would be dropped.
    playing_[match.id] = match;
}

void LadderLoop::finish_match(const MatchToPlay& match, const fs::path& attempt,
                              const std::optional<std::string>& problem, std::int64_t duration_ms) {
    std::error_code ec;
    // Has to hold the same names in the same order as the players start_match() listed: the seats
    // first, then the checker.
    std::vector<std::string> names;
    names.reserve(match.seats.size() + 1);
    for (const auto& seat : match.seats) {
        names.push_back(seat.name);
    }
    std::optional<std::string> why = problem;
    std::optional<MatchOutcomeRecord> outcome;
    std::optional<std::string> broken;
    // Both readings are taken from the attempt folder before it is renamed. `broken` says that the
    // bot failed its check, `why` that the match gave no usable result; a match can be played
    // properly and still show a broken bot.
    if (!why) {
        if (match.kind == match_kind::check) {
            broken = check_failure(attempt, names.front());
            names.push_back(match.seats.front().name == checker_name ? "checker-2"
                                                                     : std::string(checker_name));
        }
        auto read = read_outcome(attempt, names);
        if (read) {
            outcome = std::move(*read);
            outcome->duration_ms = duration_ms;
        } else {
            why = read.error();
        }
    }
    if (why) {
        fs::remove_all(attempt, ec);
        note(fmt::format("match {} ({}): {}", match.id, match.kind, *why));
        store_.fail_attempt(match.id, *why);
        // The version is given up once its check has failed on a second attempt. Before that its
        // state stays as it is, since the fault may lie with the machine and not the bot.
        if (match.kind == match_kind::check && match.attempts >= 2) {
            store_.set_version_state(match.seats.front().version, version_state::broken,
                                     "its check match could not be played: " + *why);
        }
        return;
    }
    // The folder gets the match's name before the result is recorded: a ladder stopped in
    // between finds the match still running, removes the folder and plays the match again.
    const fs::path final_dir = folder_.match_dir(match.id);
    // Renaming onto a folder that is not empty fails, so whatever an earlier play left under this
    // name has to go first.
    fs::remove_all(final_dir, ec);
    fs::rename(attempt, final_dir, ec);
    if (ec) {
        // The message is made before the next call, which overwrites `ec`.
        const std::string failure = fmt::format("cannot keep the match's folder: {}", ec.message());
        fs::remove_all(attempt, ec);
        store_.fail_attempt(match.id, failure);
        return;
    }
    // `outcome` is set here: each path that leaves it empty also sets `why` and has returned
    // above.
    store_.record_match(match.id, *outcome, ladder_.suspend_after);
    if (match.kind == match_kind::check) {
        const auto& version = match.seats.front().version;
        if (broken) {
            // The log gets the first line alone; the full text is stored with the version for its
            // author.
            note(fmt::format("{} failed its check: {}", match.seats.front().name,
                             last_line(broken->substr(0, broken->find('\n')))));
            store_.set_version_state(version, version_state::broken, *broken);
        } else {
            store_.make_current(version);
        }
    }
}

namespace {

// Holds the lock by keeping the descriptor open. The kernel drops the lock when it is closed, also
// when the process crashes, so a leftover lock file blocks nobody.
class FileClaim final : public LoopClaim {
public:
    explicit FileClaim(UniqueFd fd) : fd_(std::move(fd)) {}

private:
    UniqueFd fd_;
};

// Holds the advisory lock by keeping its connection open; PostgreSQL releases such a lock when the
// session ends.
class PostgresClaim final : public LoopClaim {
public:
    explicit PostgresClaim(std::unique_ptr<soci::session> session)
        : session_(std::move(session)) {}

private:
    std::unique_ptr<soci::session> session_;
};

} // namespace

// The caller has to keep the returned claim for as long as the loop runs, since destroying it lets
// another process in. An error comes back as text meant for the user.
std::expected<std::unique_ptr<LoopClaim>, std::string> claim_loop(Database& db,
                                                                  const LadderFolder& folder) {
    const fs::path path = folder.root() / ".matches.lock";
    // O_CLOEXEC keeps the programs the ladder starts from inheriting the descriptor. One that
    // outlived the ladder would otherwise go on holding the lock.
    UniqueFd fd{::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)};
    if (!fd.valid()) {
        return std::unexpected(
            fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return std::unexpected(fmt::format(
            "another gridarena ladder serve plays the matches of {}; stop it first, or start this "
            "one with --no-matches",
            folder.root().string()));
    }
    // SQLite keeps the file lock as its claim. With PostgreSQL the descriptor is closed on return,
    // and the database's lock is the one that stays.
    if (db.kind() == DbKind::Sqlite) {
        return std::make_unique<FileClaim>(std::move(fd));
    }
    // On PostgreSQL the loop may run on another machine: the database itself holds the claim,
    // on a connection kept for it alone.
    try {
        auto session = std::make_unique<soci::session>();
        session->open(*soci::factory_postgresql(), db.location().connect);
        // The query turns PostgreSQL's boolean into 1 or 0 to fit this int. The lock is tried
        // without waiting, and each ladder must ask for the same key, or two of them could both
        // succeed.
        int taken = 0;
        *session << "SELECT CASE WHEN pg_try_advisory_lock(7406) THEN 1 ELSE 0 END",
            soci::into(taken);
        if (taken == 0) {
            return std::unexpected(
                fmt::format("another gridarena ladder serve plays the matches of {}; stop it "
                            "first, or start this one with --no-matches",
                            db.location().shown));
        }
        return std::make_unique<PostgresClaim>(std::move(session));
    } catch (const soci::soci_error& e) {
        return std::unexpected(fmt::format("cannot claim the match loop on {}: {}",
                                           db.location().shown, e.get_error_message()));
    }
}

} // namespace gridarena::ladder
