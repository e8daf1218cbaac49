#pragma once

#include "tournament/report.hpp"
#include "tournament/result_digests.hpp"
#include "tournament/standings.hpp"
#include "tournament/tournament_folder.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace gridarena {

/// A tournament being played: which matches are done, which failed, and the outputs written
/// from them. The backends (local processes, a Slurm job array) only play attempts and report
/// how they ended.
class TournamentRun {
public:
    TournamentRun(TournamentSpec tournament, std::vector<ScheduledMatch> schedule,
                  TournamentFolder folder);

    /// Counts the matches whose folders are complete already. A match whose results.json is
    /// not the one this tournament accepted (its digest differs) is set aside and played
    /// again; what was set aside is said in the notes returned.
    [[nodiscard]] std::vector<std::string> load_finished();

    [[nodiscard]] const TournamentSpec& tournament() const { return tournament_; }
    [[nodiscard]] const TournamentFolder& folder() const { return folder_; }
    [[nodiscard]] const ScheduledMatch& match(int id) const { return schedule_[id - 1]; }
    [[nodiscard]] std::size_t size() const { return schedule_.size(); }
    /// Matches neither finished nor given up on, in schedule order.
    [[nodiscard]] std::vector<int> pending() const;
    [[nodiscard]] std::size_t finished() const { return placings_.size(); }
    [[nodiscard]] std::size_t failed() const { return problems_.size(); }

    /// After an attempt that ended well: moves it into place and counts it. False when the
    /// attempt was not complete after all (then `failed_attempt` follows).
    [[nodiscard]] std::expected<void, std::string> accept(int id,
                                                          const std::filesystem::path& attempt);
    /// Counts a match whose folder a backend put in place itself.
    [[nodiscard]] std::expected<void, std::string> collect(int id);

    enum class Next { Retry, GiveUp };
    /// An attempt failed for a reason no entrant caused: played once more, then given up on.
    Next failed_attempt(int id, const std::string& problem);

    /// The standings of every finished match, rated in the order of their ids.
    [[nodiscard]] Standings standings() const;
    /// The standings kept as matches finish: every match up to the first one still to play
    /// (or being played), so that each result is rated once, in the order of the ids.
    [[nodiscard]] const Standings& live_standings() const { return live_; }
    /// leaderboard.json, matches.csv and report.html from every finished match.
    void write_outputs() const;
    /// "match 3 of 40 (duel.bmp, seed 77): keeper 4305 (1), random 120 (2)"
    [[nodiscard]] std::string describe(int id) const;

private:
    [[nodiscard]] Standings empty_standings() const;
    void write_outputs(const Standings& standings) const;
    /// Rates the matches that follow the last one rated, as far as they are settled.
    void advance();
    /// The outputs written while the tournament goes: after the first match, then at most as
    /// often as keeps writing them a small share of the time.
    void write_outputs_now_and_then();

    TournamentSpec tournament_;
    std::vector<ScheduledMatch> schedule_;
    TournamentFolder folder_;
    ResultDigests digests_;
    std::map<int, std::vector<Placing>> placings_;
    std::map<int, int> failures_;
    std::map<int, std::string> problems_; // given up on in this run
    Standings live_;
    std::size_t rated_ = 0; // schedule_[0, rated_) is in live_
    std::chrono::steady_clock::time_point next_write_{};
};

/// The progress line (done, running, left, time left) and the live leaderboard, redrawn in
/// place on a terminal; elsewhere one line per finished match.
class ProgressDisplay {
public:
    ProgressDisplay(bool terminal, std::size_t already_done);
    void update(const TournamentRun& run, std::size_t running, bool force = false);
    /// A line of its own on standard error, above the live part.
    void note(const std::string& line);
    /// A finished match on standard output, where there is no live part to show it.
    void result(const std::string& line);
    void finish();

private:
    void erase();

    bool terminal_;
    std::size_t already_done_;
    std::size_t drawn_lines_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_draw_;
};

} // namespace gridarena
