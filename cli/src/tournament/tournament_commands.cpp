#include "tournament/tournament_commands.hpp"

#include "common/fail.hpp"
#include "common/own_program.hpp"
#include "common/process.hpp"
#include "common/signals.hpp"
#include "sandbox/sandbox.hpp"
#include "tournament/local_backend.hpp"
#include "tournament/schedule.hpp"
#include "tournament/slurm_backend.hpp"
#include "tournament/tournament_folder.hpp"
#include "tournament/tournament_run.hpp"
#include "tournament/tournament_spec.hpp"

#include <CLI/CLI.hpp>
#include <csignal>
#include <fmt/format.h>
#include <memory>
#include <random>
#include <sched.h>
#include <thread>
#include <unistd.h>

namespace gridarena {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

struct CommandFlags {
    TournamentFlags tournament;
    std::optional<int> jobs;
    std::string out;
    std::string backend = "local";
    std::optional<std::string> server;
    std::vector<std::string> sbatch_args;
    bool trust_bots = false;
    std::optional<int> matches_per_task;
    std::optional<int> array_size;
    std::optional<int> max_running;
    std::optional<int> mem_mb;
    std::string keep = "all";
    bool compress = false;
    bool no_pin = false;
};

// Counts the cores this process may use, not those of the machine: bound to 4 of 64, it gives 4.
// The fallback may report 0 when the number is unknown, hence the lower bound.
int cores() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
    return static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
}

// The same command must find the same folder again to resume, so the default is derived from
// what was asked, never from the clock.
fs::path default_out(const TournamentSpec& tournament) {
    if (!tournament.file.empty()) {
        // cups/spring.json gives tournaments/spring; without a file, entrants red and blue give
        // tournaments/red-vs-blue.
        return fs::path("tournaments") / tournament.file.stem();
    }
    std::string name;
    for (const auto& e : tournament.entrants) {
        name += (name.empty() ? "" : "-vs-") + e.name;
    }
    if (name.size() > 80) {
        name = name.substr(0, 80);
    }
    return fs::path("tournaments") / name;
}

std::int32_t draw_seed() {
    std::random_device device;
    std::uniform_int_distribution<std::int32_t> pick(0, std::numeric_limits<std::int32_t>::max());
    return pick(device);
}

// Without a seed given, a folder that holds the same tournament lends it its seed, so that
// running the same command again resumes instead of refusing.
std::int32_t choose_seed(const TournamentSpec& tournament, const TournamentFolder& folder) {
    if (tournament.seed) {
        return *tournament.seed;
    }
    auto existing = read_tournament_record(folder);
    if (existing && *existing && (**existing)["seed"].is_number_integer()) {
        json recorded = **existing;
        TournamentSpec same = tournament;
        same.seed = recorded["seed"].get<std::int32_t>();
        if (tournament_record(same) == recorded || grows_into(recorded, tournament_record(same))) {
            return *same.seed;
        }
    }
    return draw_seed();
}

// The tournament the flags and the file describe, with flags that cannot be used refused.
TournamentSpec tournament_or_fail(const CommandFlags& flags) {
    auto resolved = resolve_tournament(flags.tournament, fs::current_path());
    if (!resolved) {
        fail(2, resolved.error().message());
    }
    if (flags.backend != "local" && flags.backend != "slurm") {
        fail(2, fmt::format("--backend: must be local or slurm, not \"{}\"", flags.backend));
    }
    if (flags.jobs && *flags.jobs < 1) {
        fail(2, "--jobs: must be at least 1");
    }
    for (const auto& [value, name] :
         {std::pair{flags.matches_per_task, "--matches-per-task"},
          std::pair{flags.array_size, "--array-size"},
          std::pair{flags.max_running, "--max-running"}, std::pair{flags.mem_mb, "--mem"}}) {
        if (value && flags.backend != "slurm") {
            fail(2, fmt::format("{}: only with --backend slurm", name));
        }
        if (value && *value < 1) {
            fail(2, fmt::format("{}: must be at least 1", name));
        }
    }
    if (flags.keep != "all" && flags.keep != "failures" && flags.keep != "results") {
        fail(2, fmt::format("--keep: must be all, failures or results, not \"{}\"", flags.keep));
    }
    resolved->keep = flags.keep;
    resolved->compress = flags.compress;
    return std::move(*resolved);
}

// The server program --server names (found as a command is); none: every match is played by
// the engine inside gridarena, as `gridarena run` plays it.
std::optional<fs::path> server_or_fail(const std::optional<std::string>& flag) {
    if (!flag) {
        return std::nullopt;
    }
    auto found = find_program(*flag, fs::current_path());
    if (!found) {
        fail(2, fmt::format("--server: cannot be started: {}", found.error()));
    }
    return fs::absolute(*found);
}

// Sandboxed, the folder where every match is played must be out of every bot's sight; not,
// the bots must be trusted (as root) or warned of.
void bots_risk_or_fail(const TournamentSpec& tournament, const CommandFlags& flags,
                       const fs::path& out) {
    if (tournament.sandbox) {
        for (const auto& entrant : tournament.entrants) {
            const auto visible = entrant.folder
                                     ? entrant.folder
                                     : program_folder(entrant.command, tournament.base_dir);
            if (auto problem = visible ? within_bots_reach(out, *visible,
                                                           "entrant " + entrant.name + "'s bots")
                                       : std::nullopt) {
                fail(2, fmt::format("--out: the tournament folder {}", *problem));
            }
        }
        return;
    }
    const auto risk = unsandboxed_risk(
        flags.trust_bots || (tournament.sandbox_written && !tournament.sandbox), "tournament");
    if (risk.refusal) {
        fail(2, *risk.refusal);
    }
    if (risk.warning) {
        fmt::print(stderr, "gridarena: {}\n", *risk.warning);
    }
}

// The schedule of the tournament's matches, its seed chosen first. The folder's name only
// depends on the match count, known once the schedule is made.
std::vector<ScheduledMatch> schedule_or_fail(TournamentSpec& tournament, const fs::path& out) {
    tournament.seed = choose_seed(tournament, TournamentFolder(out, 1));
    ScheduleRequest request{tournament.entrants.size(),
                            tournament.maps.size(),
                            static_cast<std::size_t>(tournament.players_per_match),
                            tournament.matches.value_or(0),
                            tournament.rounds.value_or(0),
                            *tournament.seed};
    // A folder of this tournament, or of one it grows from, keeps the matches it recorded:
    // they were played, or are being resumed, as they were scheduled then.
    std::vector<ScheduledMatch> recorded;
    if (auto existing = read_tournament_record(TournamentFolder(out, 1)); existing && *existing) {
        const json record = tournament_record(tournament);
        if (**existing == record || grows_into(**existing, record)) {
            recorded = read_recorded_schedule(TournamentFolder(out, 1), tournament)
                           .value_or(std::vector<ScheduledMatch>{});
        }
    }
    const std::size_t already = recorded.size();
    auto schedule = extend_schedule(std::move(recorded), request, max_tournament_matches);
    if (!schedule) {
        fail(2, schedule.error());
    }
    if (already > 0 && schedule->size() > already) {
        fmt::print(stderr,
                   "gridarena: the tournament grows from {} to {} matches; the {} "
                   "scheduled before are kept\n",
                   already, schedule->size(), already);
    }
    return std::move(*schedule);
}

// The tournament's folder, made, locked against a second run and holding the tournament. The
// lock holds as long as the returned value lives.
UniqueFd folder_or_fail(const TournamentFolder& folder, const TournamentSpec& tournament,
                        const std::vector<ScheduledMatch>& schedule) {
    std::error_code ec;
    fs::create_directories(folder.root(), ec);
    if (ec) {
        fail(2, fmt::format("--out: cannot create {}: {}", folder.root().string(), ec.message()));
    }
    if (tournament.sandbox && ::geteuid() == 0) {
        // Bots that run as another user do not even get to see what the folder holds.
        fs::permissions(folder.root(), fs::perms::owner_all, ec);
    }
    auto lock = lock_folder(folder);
    if (!lock) {
        fail(2, lock.error());
    }
    // Their tasks would still write into the folder what this run plays again.
    if (const auto queued = earlier_jobs_still_queued(folder); !queued.empty()) {
        fail(2, fmt::format("Slurm still holds job(s) {0} of an earlier run of this tournament; "
                            "wait for them to end (squeue --jobs={0}) or cancel them (scancel "
                            "{1}), then run the command again",
                            fmt::join(queued, ","), fmt::join(queued, " ")));
    }
    auto prepared = prepare_folder(folder, tournament, schedule);
    if (!prepared) {
        fail(2, prepared.error());
    }
    for (const auto& note : *prepared) {
        fmt::print(stderr, "gridarena: {}\n", note);
    }
    return std::move(*lock);
}

// Plays the matches not played yet, here or on Slurm; whether all of them were.
bool play_matches(TournamentRun& run, const CommandFlags& flags,
                  const std::optional<fs::path>& server,
                  BlockedSignals& signals) {
    ProgressDisplay display(::isatty(STDERR_FILENO) == 1, run.finished());
    bool completed = true;
    if (flags.backend == "local") {
        LocalSettings settings{flags.jobs.value_or(cores()), own_directory() / "gridarena", server,
                               &signals, !flags.no_pin};
        completed = play_locally(run, settings, display);
    } else {
        SlurmSettings settings{own_directory() / "gridarena",
                               server,
                               flags.sbatch_args,
                               &signals,
                               flags.matches_per_task,
                               flags.array_size,
                               flags.max_running,
                               flags.mem_mb,
                               read_slurm_limits()};
        // A setting the cluster cannot take is refused before anything is submitted.
        if (auto plan = plan_slurm(run.pending().size(), settings, settings.limits); !plan) {
            display.finish();
            fail(2, plan.error());
        }
        auto played = play_on_slurm(run, settings, display);
        if (!played) {
            display.finish();
            run.write_outputs();
            fail(1, played.error());
        }
        completed = *played;
    }
    display.finish();
    run.write_outputs();
    return completed;
}

// The leaderboard, where to find the rest, and how the run ended.
void report(const TournamentRun& run, const TournamentSpec& tournament, const fs::path& out,
            bool completed) {
    const Standings standings = run.standings();
    fmt::print("\n{}", leaderboard_table(standings));
    if (const auto duel = duel_summary(tournament, standings); !duel.empty()) {
        fmt::print("\n{}", duel);
    }
    fmt::print("\nTournament folder: {}\nReport: {}\n", out.string(),
               (out / "report.html").string());
    std::fflush(stdout);
    if (!completed) {
        fmt::print(stderr,
                   "gridarena: interrupted after {} of {} matches; run the same command "
                   "again to go on\n",
                   run.finished(), run.size());
        throw CLI::RuntimeError(130);
    }
    // Nothing was learnt from a match nobody played to its end; when that is every match, the
    // tournament as a whole failed, however well it ran.
    if (const int none = standings.matches_without_healthy(); none > 0) {
        fmt::print(stderr,
                   "gridarena: warning: in {} of {} matches no entrant was healthy (every one "
                   "crashed, timed out or stopped playing; see the counts in the leaderboard)\n",
                   none, standings.matches_counted());
        if (none == standings.matches_counted() && completed && run.failed() == 0) {
            throw CLI::RuntimeError(1);
        }
    }
    if (run.failed() > 0) {
        fmt::print(stderr,
                   "gridarena: {} match(es) failed twice for reasons no entrant caused (see "
                   "matches.csv); run the same command again to try them once more\n",
                   run.failed());
        throw CLI::RuntimeError(1);
    }
}

void tournament_command(const CommandFlags& flags) {
    TournamentSpec tournament = tournament_or_fail(flags);
    const std::optional<fs::path> server = server_or_fail(flags.server);
    const fs::path out =
        fs::absolute(flags.out.empty() ? default_out(tournament) : fs::path(flags.out))
            .lexically_normal();
    bots_risk_or_fail(tournament, flags, out);
    auto schedule = schedule_or_fail(tournament, out);
    const TournamentFolder folder(out, schedule.size());
    // Blocked before the folder is first written and before any child exists, so that Ctrl-C
    // from here on ends the run the way it can be resumed, and every child inherits the mask.
    BlockedSignals signals{SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGPIPE};
    const UniqueFd lock = folder_or_fail(folder, tournament, schedule);

    TournamentRun run(tournament, std::move(schedule), folder);
    for (const auto& note : run.load_finished()) {
        fmt::print(stderr, "gridarena: {}\n", note);
    }
    fmt::print("Tournament of {} entrants: {} matches, {} played already, seed {}; folder {}\n",
               tournament.entrants.size(), run.size(), run.finished(), *tournament.seed,
               out.string());
    std::fflush(stdout);
    const bool completed = play_matches(run, flags, server, signals);
    report(run, tournament, out, completed);
}

} // namespace

void register_tournament_commands(CLI::App& app) {
    auto flags = std::make_shared<CommandFlags>();
    auto* cmd = app.add_subcommand(
        "tournament", "Play many matches between entrants, in parallel, and rate them");
    auto& t = flags->tournament;
    cmd->add_option("tournament", t.file, "Tournament file (JSON)");
    cmd->add_option("--entrant", t.entrants,
                    "NAME=COMMAND, repeatable; replaces the file's entrant NAME")
        ->allow_extra_args(false);
    cmd->add_option("--map", t.maps, "Map file, repeatable (replaces the file's maps)")
        ->allow_extra_args(false);
    cmd->add_option("--matches", t.matches, "Number of matches");
    cmd->add_option("--rounds", t.rounds,
                    "Rounds of every grouping on every map, seats rotated (instead of --matches)");
    cmd->add_option("--turns", t.turns, "Turns per match");
    cmd->add_option("--bots", t.bots, "Bots of each entrant in a match");
    cmd->add_option("--players-per-match", t.players_per_match, "Entrants per match, 2 to 8");
    cmd->add_option("--seed", t.seed, "Seed of the schedule (drawn and recorded when not given)");
    cmd->add_option("--tau", t.tau,
                    "How far a rating may drift per match (default 0: skill stays fixed)");
    cmd->add_option("--jobs", flags->jobs, "Matches at a time (default: the number of cores)");
    cmd->add_option("--out", flags->out,
                    "Tournament folder (default tournaments/<file name> or "
                    "tournaments/<entrants>)");
    cmd->add_option("--backend", flags->backend,
                    "local (default) or slurm (a job array; the folder must be shared)");
    cmd->add_option("--sbatch-arg", flags->sbatch_args,
                    "An option for sbatch, e.g. --sbatch-arg=--partition=long; repeatable")
        ->allow_extra_args(false);
    cmd->add_flag("--sandbox", t.sandbox,
                  "Play every match with --sandbox: each bot under bubblewrap, limited per bot");
    cmd->add_flag("--trust-bots", flags->trust_bots,
                  "Play without the sandbox, the bots as you, knowing what they do (needed as "
                  "root)");
    cmd->add_option("--matches-per-task", flags->matches_per_task,
                    "With slurm: matches one task plays, one after another (default: as many "
                    "as keep the tasks to 1000)");
    cmd->add_option("--array-size", flags->array_size,
                    "With slurm: tasks per job array (default: what the cluster's MaxArraySize "
                    "and MaxJobCount allow, at most 1000)");
    cmd->add_option("--max-running", flags->max_running,
                    "With slurm: tasks of an array running at once (sbatch --array=...%N)");
    cmd->add_option("--mem", flags->mem_mb, "With slurm: memory per task in MiB (sbatch --mem)");
    cmd->add_option("--keep", flags->keep,
                    "What each finished match keeps: all (default), failures (all only when a "
                    "bot failed, else its results) or results (match.json and results.json)");
    cmd->add_flag("--no-pin", flags->no_pin,
                  "Let each match's programs run on any CPU (by default, with several jobs "
                  "and no more of them than CPUs, each match runs on CPUs of its own)");
    cmd->add_flag("--compress", flags->compress,
                  "Compress each finished match's replay and transcripts (gzip)");
    cmd->add_option("--server", flags->server,
                    "Play every match through this server program (an arena-server); default: "
                    "the engine inside gridarena");
    cmd->callback([flags] { reporting_failures([&] { tournament_command(*flags); }); });
}

} // namespace gridarena
