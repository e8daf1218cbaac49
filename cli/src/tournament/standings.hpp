#pragma once

#include "tournament/match_record.hpp"
#include "tournament/rating.hpp"
#include "tournament/schedule.hpp"

#include <string>
#include <vector>

namespace gridarena {

/// One entrant's record over the matches counted so far.
struct EntrantStanding {
    std::string name;
    Rating rating;
    int matches = 0;
    int wins = 0;   // first place alone
    int draws = 0;  // first place shared
    int losses = 0; // any other place
    double score_sum = 0;
    Faults faults;
    /// The rating after each of its matches.
    struct Point {
        int match = 0;
        Rating rating;
    };
    std::vector<Point> history;
    [[nodiscard]] double mean_score() const { return matches == 0 ? 0.0 : score_sum / matches; }
};

/// How often one entrant finished ahead of another in the matches they both played.
struct HeadToHead {
    int met = 0;
    double won = 0; // a tie counts half
};

/// The first entrant against the second in the matches they both played.
struct Duel {
    int matches = 0;
    int wins = 0;
    int draws = 0;
    int losses = 0;
    [[nodiscard]] Proportion win_rate() const {
        return wilson_interval(wins + 0.5 * draws, matches);
    }
};

/// The leaderboard built from match placings. Matches must be added in the order of their ids,
/// whatever order they finished in, so that the same results always give the same ratings.
class Standings {
public:
    Standings(std::vector<std::string> entrants, std::size_t maps, RatingModel model = {});

    /// `placings` in the seat order of `match`.
    void add(const ScheduledMatch& match, const std::vector<Placing>& placings);

    [[nodiscard]] const std::vector<EntrantStanding>& entrants() const { return entrants_; }
    /// Entrant indices, best first: by conservative rating, then by name.
    [[nodiscard]] std::vector<std::size_t> order() const;
    [[nodiscard]] const HeadToHead& head_to_head(std::size_t a, std::size_t b) const {
        return h2h_[a * entrants_.size() + b];
    }
    [[nodiscard]] const Duel& duel_on_map(std::size_t map) const { return duels_[map]; }
    [[nodiscard]] Duel duel_overall() const;
    [[nodiscard]] int matches_counted() const { return counted_; }
    /// Matches in which every entrant forfeited: nobody played them to the end.
    [[nodiscard]] int matches_without_healthy() const { return without_healthy_; }

private:
    RatingModel model_;
    std::vector<EntrantStanding> entrants_;
    std::vector<HeadToHead> h2h_;
    std::vector<Duel> duels_;
    int counted_ = 0;
    int without_healthy_ = 0;
};

} // namespace gridarena
