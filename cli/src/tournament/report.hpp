#pragma once

#include "tournament/match_record.hpp"
#include "tournament/schedule.hpp"
#include "tournament/standings.hpp"
#include "tournament/tournament_spec.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace gridarena {

/// A scheduled match and what became of it.
struct MatchRow {
    ScheduledMatch match;
    std::string folder;                           // relative to the tournament's folder
    std::optional<std::vector<Placing>> placings; // in seat order; none when not played
    std::string problem;     // why a match failed; empty for a played or pending one
    std::string replay_page; // relative link to the match's viewer page, if there is one
};

[[nodiscard]] nlohmann::ordered_json leaderboard_json(const Standings& standings);

/// One row per match: id, map, seed, entrants, scores, ranks, statuses (lists in seat order,
/// separated by ';'), folder.
[[nodiscard]] std::string matches_csv(const TournamentSpec& tournament,
                                      const std::vector<MatchRow>& rows);

/// The leaderboard as a text table, at most `limit` entrants.
[[nodiscard]] std::string leaderboard_table(const Standings& standings,
                                            std::size_t limit = static_cast<std::size_t>(-1));

/// For two entrants: the first one's win rate with its 95 % interval, overall and per map.
/// Empty otherwise.
[[nodiscard]] std::string duel_summary(const TournamentSpec& tournament,
                                       const Standings& standings);

/// A self-contained page: the table, a chart of each rating over the matches, the head-to-head
/// matrix and every match with a link to its replay.
[[nodiscard]] std::string report_html(const TournamentSpec& tournament, const Standings& standings,
                                      const std::vector<MatchRow>& rows);

} // namespace gridarena
