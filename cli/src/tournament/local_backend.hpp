#pragma once

#include "common/signals.hpp"
#include "tournament/tournament_run.hpp"

#include <filesystem>
#include <optional>

namespace gridarena {

struct LocalSettings {
    int jobs = 1;
    std::filesystem::path gridarena;
    std::optional<std::filesystem::path> server; // none: the engine inside gridarena
    BlockedSignals* signals = nullptr; // SIGCHLD and the stop signals
    bool pin = true;                   // each match on CPUs of its own, when there are CPUs enough
};

/// Plays the pending matches, `jobs` at a time, each as a `gridarena run` process. With `pin`,
/// several jobs and no more of them than CPUs this process may use, each match (runner, server
/// and bots) runs on a share of the CPUs of its own, one CPU when there are as many jobs as
/// CPUs: a message then goes from one program to the next on a CPU that is awake, and matches
/// do not take each other's. Returns false when a stop signal ended it early; the matches then
/// running are stopped and their attempts removed.
[[nodiscard]] bool play_locally(TournamentRun& run, const LocalSettings& settings,
                                ProgressDisplay& display);

} // namespace gridarena
