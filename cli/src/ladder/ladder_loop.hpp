#pragma once

#include "ladder/match_files.hpp"
#include "ladder/store.hpp"
#include "tournament/schedule.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace gridarena {
class Sandbox;
}

namespace gridarena::ladder {

/// Where the matches are played.
enum class Backend { Local, Slurm };

/// What the match loop needs from the command line.
struct LoopSettings {
    std::filesystem::path gridarena; // the program that plays each match (`gridarena run`)
    std::filesystem::path server;
    std::size_t workers = 1;          // matches and builds at once
    const Sandbox* sandbox = nullptr; // builds C++ bots; the matches sandbox their own bots
    std::chrono::seconds build_time{180};
    std::uint64_t build_memory = std::uint64_t{1} << 30;
    std::uint64_t build_cpu_seconds = 120;
    Backend backend = Backend::Local;
    std::vector<std::string> sbatch_args;
    /// Lines of what the loop does (builds, matches, recoveries), for the organiser's log.
    std::function<void(const std::string&)> log;
};

class MatchRunner;
class SlurmMatches;

/// The ladder's match loop: builds and checks new versions, plays test matches and rated
/// matches chosen by the matchmaker, and records each result in one transaction. Only one runs
/// per database at a time (see `claim_loop`).
class LadderLoop {
public:
    LadderLoop(Store& store, LadderFolder folder, LoopSettings settings);
    ~LadderLoop();
    LadderLoop(const LadderLoop&) = delete;
    LadderLoop& operator=(const LadderLoop&) = delete;

    /// What a ladder that stopped at any moment left: matches and builds half done are queued
    /// again and their folders removed.
    void recover();
    /// Runs until `stop` becomes true; the matches then running are stopped and queued again.
    /// With the Slurm backend the loop must be made on the thread that starts every other.
    void run(const std::atomic<bool>& stop);

private:
    void start_work();
    bool start_build(const Version& version);
    void finish_build(const Version& version, bool ok, const std::string& binary_or_log);
    void queue_check(const Version& version);
    std::optional<MatchToPlay> plan_rated();
    void start_match(const MatchToPlay& match);
    void finish_match(const MatchToPlay& match, const std::filesystem::path& attempt,
                      const std::optional<std::string>& problem, std::int64_t duration_ms);
    void note(const std::string& line) const;

    Store& store_;
    LadderFolder folder_;
    LoopSettings settings_;
    [[nodiscard]] std::size_t in_flight() const;

    std::unique_ptr<MatchRunner> runner_;
    std::unique_ptr<SlurmMatches> slurm_; // with the Slurm backend
    std::map<std::int64_t, MatchToPlay> playing_;
    LadderSettings ladder_;
    std::vector<Competition> competitions_; // read again with the settings
    std::chrono::steady_clock::time_point settings_read_{};
    ScheduleRandom random_;
    std::uint64_t planned_ = 0;
    std::size_t next_competition_ = 0;
    std::chrono::steady_clock::time_point no_pairs_until_{};
};

/// Holds the match loop of a ladder for this process: a lock on the SQLite file's folder, or
/// PostgreSQL's advisory lock on a connection of its own (released when the process dies, so
/// a ladder killed with -9 can start again at once). An error says who holds it.
class LoopClaim {
public:
    virtual ~LoopClaim() = default;
};
[[nodiscard]] std::expected<std::unique_ptr<LoopClaim>, std::string>
claim_loop(Database& db, const LadderFolder& folder);

} // namespace gridarena::ladder
