#include "tournament/slurm_backend.hpp"

#include "common/process.hpp"
#include "common/ready_set.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fmt/format.h>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace gridarena {

namespace fs = std::filesystem;

namespace {

// Slurm's default MaxArraySize is 1001: task ids 0 to 1000.
constexpr std::size_t tasks_per_array = 1000;
constexpr auto poll_interval = std::chrono::seconds(2);

// Stands for the attempt folder in a match's command; the script puts its own there.
constexpr std::string_view attempt_placeholder = "/@ATTEMPT@";

std::string shell_quoted(std::string_view word) {
    std::string out = "'";
    for (char c : word) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

struct Captured {
    ExitStatus status;
    std::string out;
    std::string err;
};

// Runs a Slurm client to its end and keeps what it printed.
std::expected<Captured, std::string> capture(const std::vector<std::string>& argv) {
    auto program = find_program(argv.front(), fs::current_path());
    if (!program) {
        return std::unexpected(fmt::format("{}: {} (is Slurm's client installed and in PATH?)",
                                           argv.front(), program.error()));
    }
    ProcessSpec launch;
    launch.program = *program;
    launch.argv = argv;
    auto child = ChildProcess::start(launch);
    if (!child) {
        return std::unexpected(child.error());
    }
    child->stdin_fd().reset();
    Captured result;
    const std::pair<UniqueFd*, std::string*> targets[] = {{&child->stdout_fd(), &result.out},
                                                          {&child->stderr_fd(), &result.err}};
    ReadySet set;
    std::vector<Ready> ready;
    while (child->stdout_fd().valid() || child->stderr_fd().valid()) {
        for (std::size_t key = 0; key < 2; ++key) {
            set.want(key, targets[key].first->get(), Interest::Read);
        }
        if (!set.wait(std::chrono::steady_clock::now() + std::chrono::seconds(1), ready)) {
            break;
        }
        for (auto [fd, text] : targets) {
            if (!fd->valid()) {
                continue;
            }
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(fd->get(), buffer, sizeof buffer)) > 0) {
                text->append(buffer, static_cast<std::size_t>(n));
            }
            if (n == 0) {
                fd->reset();
            }
        }
    }
    result.status = child->wait();
    return result;
}

std::string first_line(const std::string& text) {
    const auto nl = text.find('\n');
    return nl == std::string::npos ? text : text.substr(0, nl);
}

std::string last_line(const fs::path& path) {
    std::ifstream in(path);
    std::string line, last;
    while (std::getline(in, line)) {
        if (!line.empty()) {
            last = line;
        }
    }
    return last;
}

struct Submission {
    std::string job;      // the array's job id
    std::vector<int> ids; // task i plays ids[i]
};

std::expected<Submission, std::string> submit(const TournamentRun& run, const std::vector<int>& ids,
                                              const SlurmSettings& settings, int number) {
    const fs::path dir = run.folder().root() / "slurm";
    std::error_code ec;
    fs::create_directories(dir, ec);
    const fs::path script = dir / fmt::format("array-{}.sh", number);
    write_text_file(script, slurm_script(run, ids, settings));
    ::chmod(script.c_str(), 0755);
    std::vector<std::string> argv = {
        "sbatch", "--parsable", fmt::format("--array=0-{}", ids.size() - 1),
        "--job-name=gridarena-tournament", "--output=" + (dir / "%A_%a.out").string()};
    argv.insert(argv.end(), settings.sbatch_args.begin(), settings.sbatch_args.end());
    argv.push_back(script.string());
    auto done = capture(argv);
    if (!done) {
        return std::unexpected(done.error());
    }
    if (!(done->status == ExitStatus{false, 0})) {
        return std::unexpected(
            fmt::format("sbatch failed ({}): {}", done->status.describe(), first_line(done->err)));
    }
    // "123" or "123;cluster"
    std::string job = first_line(done->out);
    job = job.substr(0, job.find(';'));
    if (job.empty() || job.find_first_not_of("0123456789") != std::string::npos) {
        return std::unexpected(fmt::format("sbatch gave no job id: \"{}\"", done->out));
    }
    // Remembered, so that a later run of the tournament does not play these matches twice.
    std::ofstream jobs(dir / "jobs", std::ios::app);
    jobs << job << '\n';
    return Submission{job, ids};
}

// Whether any task of the jobs is still pending or running. A job Slurm no longer knows has
// ended.
std::expected<bool, std::string> still_queued(const std::vector<Submission>& jobs) {
    std::string list;
    for (const auto& j : jobs) {
        list += (list.empty() ? "" : ",") + j.job;
    }
    auto done = capture({"squeue", "--noheader", "--jobs=" + list, "--format=%i"});
    if (!done) {
        return std::unexpected(done.error());
    }
    if (!(done->status == ExitStatus{false, 0})) {
        if (done->err.find("Invalid job id") != std::string::npos) {
            return false;
        }
        return std::unexpected(
            fmt::format("squeue failed ({}): {}", done->status.describe(), first_line(done->err)));
    }
    return done->out.find_first_not_of(" \n") != std::string::npos;
}

void cancel(const std::vector<Submission>& jobs) {
    std::vector<std::string> argv = {"scancel"};
    for (const auto& j : jobs) {
        argv.push_back(j.job);
    }
    (void)capture(argv);
}

} // namespace

std::vector<std::string> earlier_jobs_still_queued(const TournamentFolder& folder) {
    std::ifstream in(folder.root() / "slurm" / "jobs");
    std::vector<Submission> jobs;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
            jobs.push_back({line, {}});
        }
    }
    if (jobs.empty() || !find_program("squeue", fs::current_path())) {
        return {};
    }
    std::vector<std::string> queued;
    for (const auto& job : jobs) {
        if (auto q = still_queued({job}); q && *q) {
            queued.push_back(job.job);
        }
    }
    return queued;
}

std::string slurm_script(const TournamentRun& run, const std::vector<int>& ids,
                         const SlurmSettings& settings) {
    const fs::path matches = run.folder().root() / "matches";
    std::string script = "#!/bin/sh\n"
                         "# Written by gridarena tournament. Task i of the job array plays the "
                         "i-th match below\n"
                         "# into an attempt folder of its own and gives the folder the match's "
                         "name once the\n# match is complete.\n";
    script += "matches=" + shell_quoted(matches.string()) + "\n";
    script +=
        "attempt=\"$matches/task.attempt-${SLURM_ARRAY_JOB_ID:-0}-${SLURM_ARRAY_TASK_ID:-0}\"\n";
    script += "case \"${SLURM_ARRAY_TASK_ID:-}\" in\n";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const int id = ids[i];
        const MatchCommand command =
            match_command(run.folder(), run.tournament(), run.match(id),
                          fs::path(attempt_placeholder), settings.gridarena, settings.server);
        std::string words;
        for (const auto& word : command.argv) {
            words += " ";
            words += word == attempt_placeholder ? std::string("\"$attempt\"") : shell_quoted(word);
        }
        script += fmt::format("{}) name={}; cwd={}; set --{} ;;\n", i, run.folder().match_name(id),
                              shell_quoted(command.cwd.string()), words);
    }
    script += "*) echo \"no match for task ${SLURM_ARRAY_TASK_ID:-}\" >&2; exit 2 ;;\nesac\n";
    script += "cd \"$cwd\" || exit 1\n"
              "\"$@\"\n"
              "status=$?\n"
              "if [ \"$status\" -eq 0 ]; then\n"
              "    mv -T \"$attempt\" \"$matches/$name\" || status=1\n"
              "fi\n"
              "rm -rf \"$attempt\"\n"
              "exit \"$status\"\n";
    return script;
}

std::expected<bool, std::string> play_on_slurm(TournamentRun& run, const SlurmSettings& settings,
                                               ProgressDisplay& display) {
    int number = 0;
    for (int pass = 0; pass < 2; ++pass) {
        const std::vector<int> pending = run.pending();
        if (pending.empty()) {
            break;
        }
        std::vector<Submission> jobs;
        for (std::size_t start = 0; start < pending.size(); start += tasks_per_array) {
            const std::vector<int> ids(
                pending.begin() + static_cast<long>(start),
                pending.begin() +
                    static_cast<long>(std::min(pending.size(), start + tasks_per_array)));
            auto job = submit(run, ids, settings, ++number);
            if (!job) {
                cancel(jobs);
                return std::unexpected(job.error());
            }
            display.note(
                fmt::format("Submitted {} match(es) as Slurm job array {}", ids.size(), job->job));
            jobs.push_back(std::move(*job));
        }
        std::set<int> waiting(pending.begin(), pending.end());
        auto collect_finished = [&] {
            for (auto it = waiting.begin(); it != waiting.end();) {
                std::error_code ec;
                if (fs::exists(run.folder().match_dir(*it), ec) && run.collect(*it)) {
                    display.result(run.describe(*it));
                    it = waiting.erase(it);
                } else {
                    ++it;
                }
            }
        };
        auto next_check = std::chrono::steady_clock::now();
        while (true) {
            if (std::chrono::steady_clock::now() >= next_check) {
                auto queued = still_queued(jobs);
                if (!queued) {
                    cancel(jobs);
                    return std::unexpected(queued.error());
                }
                collect_finished();
                if (!*queued) {
                    break;
                }
                next_check = std::chrono::steady_clock::now() + poll_interval;
            }
            display.update(run, waiting.size());
            if (!wait_ready(settings.signals->fd(), Interest::Read,
                            std::chrono::steady_clock::now() + std::chrono::milliseconds(250))) {
                continue;
            }
            for (int sig : settings.signals->take()) {
                if (sig != SIGCHLD && sig != SIGPIPE) {
                    cancel(jobs);
                    return false;
                }
            }
        }
        collect_finished();
        // What did not arrive failed; its task's output says why.
        for (const auto& job : jobs) {
            for (std::size_t i = 0; i < job.ids.size(); ++i) {
                const int id = job.ids[i];
                if (!waiting.contains(id)) {
                    continue;
                }
                std::error_code ec;
                fs::remove_all(run.folder().match_dir(id), ec);
                const fs::path log =
                    run.folder().root() / "slurm" / fmt::format("{}_{}.out", job.job, i);
                std::string why = last_line(log);
                const std::string problem =
                    fmt::format("Slurm task {}_{} did not complete the match{}", job.job, i,
                                why.empty() ? "" : ": " + why);
                const bool retry = run.failed_attempt(id, problem) == TournamentRun::Next::Retry;
                display.note(
                    fmt::format("{}: {}{}", run.describe(id), problem,
                                retry ? "; playing it again" : "; failed twice, given up"));
            }
        }
    }
    return true;
}

} // namespace gridarena
