#pragma once

#include "common/signals.hpp"
#include "tournament/tournament_run.hpp"

#include <filesystem>

namespace gridarena {

struct LocalSettings {
    int jobs = 1;
    std::filesystem::path gridarena;
    std::filesystem::path server;
    BlockedSignals* signals = nullptr; // SIGCHLD and the stop signals
};

/// Plays the pending matches, `jobs` at a time, each as a `gridarena run` process. Returns
/// false when a stop signal ended it early; the matches then running are stopped and their
/// attempts removed.
[[nodiscard]] bool play_locally(TournamentRun& run, const LocalSettings& settings,
                                ProgressDisplay& display);

} // namespace gridarena
