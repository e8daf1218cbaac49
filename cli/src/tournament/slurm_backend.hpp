#pragma once

#include "common/signals.hpp"
#include "tournament/tournament_run.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace gridarena {

struct SlurmSettings {
    std::filesystem::path gridarena;
    std::filesystem::path server;
    std::vector<std::string> sbatch_args; // passed to sbatch before the script (partition, ...)
    BlockedSignals* signals = nullptr;
};

/// Plays the pending matches as Slurm job arrays, one task per match, each task the same
/// `gridarena run` as the local backend starts, into the tournament's folder (which must be on
/// a file system every node sees). Matches whose task failed are submitted once more. Returns
/// false when a stop signal ended it early; the jobs are then cancelled.
[[nodiscard]] std::expected<bool, std::string>
play_on_slurm(TournamentRun& run, const SlurmSettings& settings, ProgressDisplay& display);

/// Job arrays an earlier run of this tournament submitted that Slurm still runs or holds; none
/// when Slurm's client is not here to ask.
[[nodiscard]] std::vector<std::string> earlier_jobs_still_queued(const TournamentFolder& folder);

/// The shell script of one job array: task i plays the i-th of `ids`.
[[nodiscard]] std::string slurm_script(const TournamentRun& run, const std::vector<int>& ids,
                                       const SlurmSettings& settings);

} // namespace gridarena
