#pragma once

#include "common/signals.hpp"
#include "tournament/tournament_run.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gridarena {

/// What the cluster allows, as `scontrol show config` tells it.
struct SlurmLimits {
    std::size_t max_array_size = 1001; // task ids run from 0 to one less
    std::size_t max_job_count = 10000; // jobs the controller holds at once, everyone's
};

struct SlurmSettings {
    std::filesystem::path gridarena;
    std::optional<std::filesystem::path> server; // none: the engine inside gridarena
    std::vector<std::string> sbatch_args; // passed to sbatch before the script (partition, ...)
    BlockedSignals* signals = nullptr;
    std::optional<int> matches_per_task; // default: the matches over at most 1000 tasks
    std::optional<int> array_size;       // tasks per array; default from the cluster's limits
    std::optional<int> max_running;      // tasks of an array running at once (sbatch's %N)
    std::optional<int> mem_mb;           // memory per task (sbatch --mem)
    SlurmLimits limits;
};

/// Reads MaxArraySize and MaxJobCount from `scontrol show config` output; what it lacks keeps
/// Slurm's default.
[[nodiscard]] SlurmLimits parse_slurm_config(std::string_view text);
/// The limits of the cluster `scontrol` reaches; Slurm's defaults when it cannot tell.
[[nodiscard]] SlurmLimits read_slurm_limits();

/// How the pending matches are cut: tasks of `matches_per_task` matches, arrays of at most
/// `array_size` tasks, and at most `in_flight` tasks submitted and not yet ended at once.
struct SlurmPlan {
    std::size_t matches_per_task = 1;
    std::size_t array_size = 1000;
    std::size_t in_flight = 5000;
};

/// The plan for `pending` matches on a cluster with `limits`; an error names a setting the
/// cluster cannot take.
[[nodiscard]] std::expected<SlurmPlan, std::string>
plan_slurm(std::size_t pending, const SlurmSettings& settings, const SlurmLimits& limits);

/// Plays the pending matches as Slurm job arrays, each task playing one or more matches with
/// the same `gridarena run` as the local backend starts, into the tournament's folder (which
/// must be on a file system every node sees). Arrays are submitted as the cluster's limits
/// allow, the next one when enough of the earlier ones have ended. Matches whose task failed
/// are submitted once more. Returns false when a stop signal ended it early; the jobs are then
/// cancelled.
[[nodiscard]] std::expected<bool, std::string>
play_on_slurm(TournamentRun& run, const SlurmSettings& settings, ProgressDisplay& display);

/// Job arrays an earlier run of this tournament submitted that Slurm still runs or holds; none
/// when Slurm's client is not here to ask.
[[nodiscard]] std::vector<std::string> earlier_jobs_still_queued(const TournamentFolder& folder);

/// The shell script of one job array: task i plays the matches of `tasks[i]`, one after another.
[[nodiscard]] std::string slurm_script(const TournamentRun& run,
                                       const std::vector<std::vector<int>>& tasks,
                                       const SlurmSettings& settings);

} // namespace gridarena
