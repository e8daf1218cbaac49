/*
 * Plays a tournament's pending matches through Slurm's command-line clients and learns the outcome
 * from files in the tournament folder. play_on_slurm cuts the pending ids into tasks with
 * plan_slurm, submit writes a script for a slice of them and hands it to sbatch, and a polling
 * loop asks squeue how many tasks are left while it collects the match folders that have appeared.
 * The scripts and this process share no channel but the folder: a match folder under its final
 * name means success, and a task's output file explains a failure. Job ids are also appended to
 * slurm/jobs, where earlier_jobs_still_queued finds them in a later process.
 */
#include "tournament/slurm_backend.hpp"

#include "common/process.hpp"
#include "common/ready_set.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace gridarena {

namespace fs = std::filesystem;

namespace {

// Arrays never hold more tasks than this, nor a tournament more tasks by default: a task per
// match of a few seconds costs the controller more than the match.
constexpr std::size_t most_tasks = 1000;
// Limits how often squeue is asked; the loop in play_on_slurm itself wakes more often, for signals
// and the display.
constexpr auto poll_interval = std::chrono::seconds(2);

// Stands for the attempt folder in a match's command; the script puts its own there.
constexpr std::string_view attempt_placeholder = "/@ATTEMPT@";

// Within single quotes the shell expands nothing. A quote in the word closes the string, adds an
// escaped quote and opens it again, so it's becomes 'it'\''s'. An empty word becomes '' and still
// counts as an argument.
std::string shell_quoted(std::string_view word) {
    std::string out = "'";
    for (char c : word) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// The streams are kept apart because ids and states are parsed from out, while error messages
// quote err.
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
    // The clients are given no input, so with this end closed a read of standard input meets end
    // of file instead of waiting.
    child->stdin_fd().reset();
    Captured result;
    const std::pair<UniqueFd*, std::string*> targets[] = {{&child->stdout_fd(), &result.out},
                                                          {&child->stderr_fd(), &result.err}};
    ReadySet set;
    std::vector<Ready> ready;
    // Both pipes are drained together, and before wait: a child blocked on a full pipe that nobody
    // reads would not end.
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
            // Only 0, the end of the stream, closes the descriptor and so lets the outer loop
            // finish; a negative result leaves it open for the next round.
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

// Gives an empty string when the file cannot be opened or has only empty lines; play_on_slurm then
// reports the failure without a reason.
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

// The position in tasks is the Slurm task id. It ties together the script's branch i, the output
// file of task i and the matches to report when that task fails.
struct Submission {
    std::string job;                     // the array's job id
    std::vector<std::vector<int>> tasks; // task i plays tasks[i]
};

// The tasks are moved through into the returned Submission, so the caller can later trace a
// missing match to its job and task. number keeps the script names of one play_on_slurm call
// apart.
std::expected<Submission, std::string> submit(const TournamentRun& run,
                                              std::vector<std::vector<int>> tasks,
                                              const SlurmSettings& settings, int number) {
    const fs::path dir = run.folder().root() / "slurm";
    std::error_code ec;
    fs::create_directories(dir, ec);
    const fs::path script = dir / fmt::format("array-{}.sh", number);
    write_text_file(script, slurm_script(run, tasks, settings));
    ::chmod(script.c_str(), 0755);
    // Both ends of the range are included, so 3 tasks give 0-2. tasks must not be empty, or size()
    // - 1 would wrap around; play_on_slurm submits only while tasks are left.
    std::string array = fmt::format("--array=0-{}", tasks.size() - 1);
    if (settings.max_running) {
        array += fmt::format("%{}", *settings.max_running);
    }
    // sbatch fills in the array's job id for %A and the task id for %a. play_on_slurm rebuilds the
    // same name to read a failed task's output, so the two must change together.
    std::vector<std::string> argv = {"sbatch", "--parsable", array,
                                     "--job-name=gridarena-tournament",
                                     "--output=" + (dir / "%A_%a.out").string()};
    if (settings.mem_mb) {
        argv.push_back(fmt::format("--mem={}M", *settings.mem_mb));
    }
    // These have to come before the script, since sbatch passes whatever follows the script's name
    // on to the script.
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
    // Without a semicolon find gives npos, and substr then keeps the whole line.
    job = job.substr(0, job.find(';'));
    // The id becomes part of a file name, an argument of scancel and a line of the jobs file,
    // whose reader skips lines that are not all digits.
    if (job.empty() || job.find_first_not_of("0123456789") != std::string::npos) {
        return std::unexpected(fmt::format("sbatch gave no job id: \"{}\"", done->out));
    }
    // Remembered, so that a later run of the tournament does not play these matches twice.
    std::ofstream jobs(dir / "jobs", std::ios::app);
    jobs << job << '\n';
    return Submission{job, std::move(tasks)};
}

// What the controller holds: every job record, everyone's, ended ones it has not yet forgotten
// included (they count against MaxJobCount too), and how many tasks of each of ours have not
// ended.
struct ControllerQueue {
    std::size_t records = 0;
    // Keyed by the array's job id. A job with no live task has no entry, so the sum over the map
    // is the number of our tasks still in flight.
    std::map<std::string, std::size_t> ours;
};

std::expected<ControllerQueue, std::string> controller_queue(const std::set<std::string>& ours) {
    // States of a job that has ended; every other one still waits or runs.
    static constexpr std::array<std::string_view, 10> ended = {
        "COMPLETED", "CANCELLED", "FAILED",   "TIMEOUT",       "NODE_FAIL",
        "PREEMPTED", "BOOT_FAIL", "DEADLINE", "OUT_OF_MEMORY", "REVOKED"};
    // With --array each task has a line of its own even while pending, so lines can be counted as
    // records. %F prints the array's job id, which matches what sbatch returned, and %T the long
    // state names listed above.
    auto done = capture({"squeue", "--noheader", "--array", "--states=all", "--format=%F %T"});
    if (!done) {
        return std::unexpected(done.error());
    }
    if (!(done->status == ExitStatus{false, 0})) {
        return std::unexpected(
            fmt::format("squeue failed ({}): {}", done->status.describe(), first_line(done->err)));
    }
    ControllerQueue queue;
    std::istringstream lines(done->out);
    std::string job, state;
    // With ours holding only 70, the lines "70 RUNNING", "70 COMPLETED" and "71 PENDING" give 3
    // records and ours[70] = 1.
    while (lines >> job >> state) {
        ++queue.records;
        if (ours.contains(job) && std::ranges::find(ended, state) == ended.end()) {
            ++queue.ours[job];
        }
    }
    return queue;
}

// Whether any task of the jobs is still pending or running. A job Slurm no longer knows has
// ended.
std::expected<bool, std::string> still_queued(const std::vector<Submission>& jobs) {
    // squeue takes the ids separated by commas: jobs 12 and 15 become --jobs=12,15.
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
    // Without --states squeue leaves ended jobs out, and without a header any other character
    // means a task that is still there.
    return done->out.find_first_not_of(" \n") != std::string::npos;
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
    // A folder without a jobs file, or with no usable id in it, ends here without a call to
    // squeue.
    if (jobs.empty() || !find_program("squeue", fs::current_path())) {
        return {};
    }
    std::vector<std::string> queued;
    for (const auto& job : jobs) {
        // Asked one at a time because still_queued gives a single answer for its whole list, and
        // the caller needs the ids to name in its message.
        if (auto q = still_queued({job}); q && *q) {
            queued.push_back(job.job);
        }
    }
    return queued;
}

SlurmLimits parse_slurm_config(std::string_view text) {
    SlurmLimits limits;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string key, equals;
        std::size_t value = 0;
        // Expects lines such as "MaxArraySize = 1001", split at blanks. A line whose third word is
        // not a number is passed over, and so is a zero, which leaves that limit at its default.
        if (!(words >> key >> equals >> value) || equals != "=" || value == 0) {
            continue;
        }
        if (key == "MaxArraySize") {
            limits.max_array_size = value;
        } else if (key == "MaxJobCount") {
            limits.max_job_count = value;
        }
    }
    return limits;
}

SlurmLimits read_slurm_limits() {
    if (auto config = capture({"scontrol", "show", "config"});
        config && config->status == ExitStatus{false, 0}) {
        return parse_slurm_config(config->out);
    }
    return {};
}

// Called by play_matches to refuse a bad setting before anything is submitted, then again in each
// pass of play_on_slurm with the matches pending at that point, so a retry pass gets its own task
// size.
std::expected<SlurmPlan, std::string> plan_slurm(std::size_t pending, const SlurmSettings& settings,
                                                 const SlurmLimits& limits) {
    SlurmPlan plan;
    // The division rounds up: 2500 pending matches give 3499 / 1000 = 3 a task, hence 834 tasks.
    // With nothing pending it gives 0, raised to 1 because play_on_slurm steps through the matches
    // by this number.
    plan.matches_per_task = settings.matches_per_task
                                ? static_cast<std::size_t>(*settings.matches_per_task)
                                : std::max<std::size_t>(1, (pending + most_tasks - 1) / most_tasks);
    // Half the jobs the controller holds: the cluster is shared, and sbatch waits (for minutes)
    // rather than fail when the controller is full.
    plan.in_flight = std::max<std::size_t>(1, limits.max_job_count / 2);
    // Task ids run from 0 to one less than MaxArraySize.
    const std::size_t largest = limits.max_array_size;
    if (settings.array_size) {
        const auto asked = static_cast<std::size_t>(*settings.array_size);
        // With MaxArraySize=1001 the last id is 1000, so an array of 1001 tasks still fits.
        if (asked > largest) {
            return std::unexpected(fmt::format(
                "--array-size: the cluster takes arrays of at most {} tasks (MaxArraySize={})",
                largest, limits.max_array_size));
        }
        // play_on_slurm submits an array only when it fits under in_flight as a whole. A larger
        // one would not fit even with nothing else queued, and the loop would wait for ever.
        if (asked > plan.in_flight) {
            return std::unexpected(fmt::format(
                "--array-size: {} tasks is more than half the jobs the cluster holds at once "
                "(MaxJobCount={}); at most {}",
                asked, limits.max_job_count, plan.in_flight));
        }
        plan.array_size = asked;
    } else {
        // The default limits give min(1000, 1001, 5000) = 1000; with MaxJobCount=600, in_flight is
        // 300 and so is the array.
        plan.array_size = std::min({most_tasks, largest, plan.in_flight});
    }
    return plan;
}

std::string slurm_script(const TournamentRun& run, const std::vector<std::vector<int>>& tasks,
                         const SlurmSettings& settings) {
    const fs::path matches = run.folder().root() / "matches";
    std::string script = "#!/bin/sh\n"
                         "# Written by gridarena tournament. Task i of the job array plays the "
                         "matches of branch i\n"
                         "# below, one after another, each into an attempt folder of its own "
                         "that gets the match's\n# name once the match is complete.\n";
    script += "matches=" + shell_quoted(matches.string()) + "\n";
    // The subshell keeps cd and exec from touching the script, so the next match still runs. The
    // rename to the final name happens only after the command succeeds, and -T makes mv fail on a
    // filled folder of that name instead of moving the attempt inside it. A failure is remembered
    // in status without stopping the later matches, and rm clears what an unsuccessful attempt
    // left.
    script += "status=0\n"
              "play() {\n"
              "    name=$1; cwd=$2; shift 2\n"
              "    if (cd \"$cwd\" && exec \"$@\"); then\n"
              "        mv -T \"$attempt\" \"$matches/$name\" || status=1\n"
              "    else\n"
              "        status=1\n"
              "    fi\n"
              "    rm -rf \"$attempt\"\n"
              "}\n";
    script += "case \"${SLURM_ARRAY_TASK_ID:-}\" in\n";
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        script += fmt::format("{})\n", i);
        // Each match becomes two lines: attempt is set first, because both the arguments of play
        // and its body expand it.
        for (const int id : tasks[i]) {
            const MatchCommand command =
                match_command(run.folder(), run.tournament(), run.match(id),
                              fs::path(attempt_placeholder), settings.gridarena, settings.server);
            std::string words;
            for (const auto& word : command.argv) {
                words += " ";
                // Only a word that is the placeholder as a whole is swapped. It gets double quotes
                // so that the shell expands the variable when the task runs; the other words are
                // taken literally.
                words +=
                    word == attempt_placeholder ? std::string("\"$attempt\"") : shell_quoted(word);
            }
            const std::string name = run.folder().match_name(id);
            // The job and task ids in the name keep a retry from writing into an earlier attempt's
            // folder: task 2 of job 70 uses a suffix of .attempt-70-2. The doubled braces are
            // fmt's escape for single ones.
            script += fmt::format(
                "    attempt=\"$matches/{}.attempt-${{SLURM_ARRAY_JOB_ID:-0}}-${{SLURM_ARRAY_TASK_"
                "ID:-0}}\"\n    play {} {}{}\n",
                name, name, shell_quoted(command.cwd.string()), words);
        }
        script += "    ;;\n";
    }
    // A task id without a branch, or none at all, ends with 2. Otherwise the exit status is 1 as
    // soon as one match of the task failed, even if later ones succeeded.
    script += "*) echo \"no match for task ${SLURM_ARRAY_TASK_ID:-}\" >&2; exit 2 ;;\nesac\n"
              "exit \"$status\"\n";
    return script;
}

std::expected<bool, std::string> play_on_slurm(TournamentRun& run, const SlurmSettings& settings,
                                               ProgressDisplay& display) {
    const SlurmLimits& limits = settings.limits;
    // Counts on across both passes, so the retry's scripts do not take the names of the first
    // pass's.
    int number = 0;
    // The second pass plays what is still pending after the first one's failures were recorded;
    // with nothing pending the loop ends early.
    for (int pass = 0; pass < 2; ++pass) {
        const std::vector<int> pending = run.pending();
        if (pending.empty()) {
            break;
        }
        auto plan = plan_slurm(pending.size(), settings, limits);
        if (!plan) {
            return std::unexpected(plan.error());
        }
        std::vector<std::vector<int>> tasks;
        // Seven matches at 3 a task are cut into [0, 3), [3, 6) and [6, 7); min keeps the last
        // range inside the list.
        for (std::size_t start = 0; start < pending.size(); start += plan->matches_per_task) {
            tasks.emplace_back(
                pending.begin() + static_cast<long>(start),
                pending.begin() +
                    static_cast<long>(std::min(pending.size(), start + plan->matches_per_task)));
        }
        std::size_t submitted = 0; // tasks[0, submitted) are in arrays
        std::vector<Submission> jobs;
        // The matches without a collected result. Whatever remains here once the pass's tasks have
        // ended is treated as failed.
        std::set<int> waiting(pending.begin(), pending.end());
        auto collect_finished = [&] {
            for (auto it = waiting.begin(); it != waiting.end();) {
                std::error_code ec;
                // The script gives a folder this name only after the match succeeded, so its
                // existence is the signal to collect. A match that collect turns down stays in
                // waiting and is tried again at the next poll.
                if (fs::exists(run.folder().match_dir(*it), ec) && run.collect(*it)) {
                    display.result(run.describe(*it));
                    it = waiting.erase(it);
                } else {
                    ++it;
                }
            }
        };
        // Covers this pass's jobs only, which is enough: a second pass starts after the first has
        // nothing in flight. The result is ignored because the run is already ending.
        auto cancel_all = [&] {
            if (!jobs.empty()) {
                std::vector<std::string> argv = {"scancel"};
                for (const auto& j : jobs) {
                    argv.push_back(j.job);
                }
                (void)capture(argv);
            }
        };
        // Already due, so the first round submits without waiting for an interval to pass.
        auto next_check = std::chrono::steady_clock::now();
        std::set<std::string> ours;
        while (true) {
            if (std::chrono::steady_clock::now() >= next_check) {
                auto queue = controller_queue(ours);
                if (!queue) {
                    cancel_all();
                    return std::unexpected(queue.error());
                }
                collect_finished();
                std::size_t in_flight = 0;
                for (const auto& [job, count] : queue->ours) {
                    in_flight += count;
                }
                std::size_t records = queue->records;
                // The next array once the earlier ones have room left for it, and the
                // controller too: sbatch would wait minutes for room rather than fail.
                while (submitted < tasks.size()) {
                    const std::size_t size = std::min(plan->array_size, tasks.size() - submitted);
                    // With in_flight at 5000 and arrays of 1000, up to five arrays go out at once,
                    // and a sixth waits until 4000 or fewer tasks remain. The second test also
                    // counts other users' jobs and keeps the total below MaxJobCount.
                    if (in_flight + size > plan->in_flight ||
                        records + size >= limits.max_job_count) {
                        break;
                    }
                    std::vector<std::vector<int>> part(tasks.begin() + static_cast<long>(submitted),
                                                       tasks.begin() +
                                                           static_cast<long>(submitted + size));
                    // Counted before the move below, which hands part's contents to submit.
                    std::size_t count = 0;
                    for (const auto& t : part) {
                        count += t.size();
                    }
                    auto job = submit(run, std::move(part), settings, ++number);
                    if (!job) {
                        cancel_all();
                        return std::unexpected(job.error());
                    }
                    display.note(plan->matches_per_task == 1
                                     ? fmt::format("Submitted {} match(es) as Slurm job array {}",
                                                   count, job->job)
                                     : fmt::format("Submitted {} match(es), {} a task, as Slurm "
                                                   "job array {}",
                                                   count, plan->matches_per_task, job->job));
                    ours.insert(job->job);
                    jobs.push_back(std::move(*job));
                    submitted += size;
                    // The squeue answer is older than this array, so both sums are carried forward
                    // by hand for the next turn of the inner loop; the next poll counts afresh.
                    in_flight += size;
                    records += size;
                }
                // The end is judged by Slurm's queue and not by waiting, which would stay filled
                // when a task fails.
                if (submitted == tasks.size() && in_flight == 0) {
                    break;
                }
                // Measured from the end of the round, so slow client calls do not lead to polls
                // back to back.
                next_check = std::chrono::steady_clock::now() + poll_interval;
            }
            display.update(run, waiting.size());
            // Doubles as the loop's pause: a signal ends it early, and otherwise it lasts a
            // quarter of a second.
            if (!wait_ready(settings.signals->fd(), Interest::Read,
                            std::chrono::steady_clock::now() + std::chrono::milliseconds(250))) {
                continue;
            }
            for (int sig : settings.signals->take()) {
                // SIGCHLD arrives whenever one of the clients started here ends, so it must not
                // count as a request to stop.
                if (sig != SIGCHLD && sig != SIGPIPE) {
                    cancel_all();
                    return false;
                }
            }
        }
        // One more look for folders that were not there at the last poll, before the rest count as
        // failures.
        collect_finished();
        // What did not arrive failed; its task's output says why.
        for (const auto& job : jobs) {
            for (std::size_t i = 0; i < job.tasks.size(); ++i) {
                for (const int id : job.tasks[i]) {
                    if (!waiting.contains(id)) {
                        continue;
                    }
                    std::error_code ec;
                    // A folder that is there but was not collected would make the retry's mv -T
                    // fail, so it is cleared first.
                    fs::remove_all(run.folder().match_dir(id), ec);
                    const fs::path log =
                        run.folder().root() / "slurm" / fmt::format("{}_{}.out", job.job, i);
                    // The matches of one task share its output file, so several missing ones may
                    // quote the same line.
                    std::string why = last_line(log);
                    const std::string problem =
                        fmt::format("Slurm task {}_{} did not complete the match{}", job.job, i,
                                    why.empty() ? "" : ": " + why);
                    const bool retry =
                        run.failed_attempt(id, problem) == TournamentRun::Next::Retry;
                    display.note(
                        fmt::format("{}: {}{}", run.describe(id), problem,
                                    retry ? "; playing it again" : "; failed twice, given up"));
                }
            }
        }
    }
    // True means only that no stop signal came; matches given up after two failures do not change
    // it.
    return true;
}

} // namespace gridarena
