#pragma once

#include "common/signals.hpp"
#include "ladder/match_files.hpp"
#include "ladder/store.hpp"

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace gridarena::ladder {

/// The ladder's matches played on a Slurm cluster by the tournament's Slurm backend: the matches
/// waiting when a batch starts become one small tournament of their own (one job array), played
/// in the ladder's folder (which every node must see), and come back as the local ones do.
class SlurmMatches {
public:
    struct Finished {
        std::int64_t id = 0;
        bool ok = false;
        std::string problem;
        std::filesystem::path attempt;
        std::int64_t duration_ms = 0;
    };

    /// Made on the thread that starts all others, before any: the signal that stops a batch is
    /// blocked in every thread from here on.
    SlurmMatches(LadderFolder folder, std::filesystem::path gridarena, std::filesystem::path server,
                 std::vector<std::string> sbatch_args, std::function<void(const std::string&)> log);
    ~SlurmMatches();
    SlurmMatches(const SlurmMatches&) = delete;
    SlurmMatches& operator=(const SlurmMatches&) = delete;

    /// A match to play into `attempt`, with its competition's settings.
    void submit(const MatchToPlay& match, const Competition& competition,
                const std::filesystem::path& attempt);
    [[nodiscard]] std::size_t in_flight();
    [[nodiscard]] std::vector<Finished> take_finished();
    /// Cancels the batch being played (its jobs too) and forgets the waiting matches.
    void stop();

private:
    struct Pending {
        MatchToPlay match;
        Competition competition;
        std::filesystem::path attempt;
    };
    void work();
    void play_batch(std::vector<Pending> batch);

    LadderFolder folder_;
    std::filesystem::path gridarena_;
    std::filesystem::path server_;
    std::vector<std::string> sbatch_args_;
    std::function<void(const std::string&)> log_;
    BlockedSignals signals_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Pending> pending_;
    std::vector<Finished> finished_;
    std::size_t playing_ = 0;
    bool stopping_ = false;
    int batches_ = 0;
    std::thread thread_;
};

} // namespace gridarena::ladder
