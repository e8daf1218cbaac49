#pragma once

#include "tournament/rating.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace gridarena::ladder {

/// Where a new version's rating starts.
enum class NewVersions {
    Inherit, // from the bot's previous rated version, its sigma widened
    Fresh,   // from the model's first belief
};

/// The rating model of a competition: the tournament's, with a dynamics term.
struct LadderModel {
    RatingModel model;
    /// Added (as a variance) to each sigma before every match, so that a rating keeps moving
    /// as bots change; 0 treats skill as fixed.
    double tau = 25.0 / 300.0;
    NewVersions new_versions = NewVersions::Inherit;
    /// Added (as a variance) to an inherited sigma, never beyond the first belief's.
    double widen = 25.0 / 6.0;
};

/// One version's rating and record in a competition.
struct VersionRating {
    Rating rating;
    int matches = 0;
    int wins = 0;   // first place alone
    int draws = 0;  // first place shared
    int losses = 0; // any other place
    std::int64_t last_seq = 0;
    // Exactly equal, bit for bit: a recomputation must give the very same numbers.
    friend bool operator==(const VersionRating& a, const VersionRating& b) {
        return a.rating.mu == b.rating.mu && a.rating.sigma == b.rating.sigma &&
               a.matches == b.matches && a.wins == b.wins && a.draws == b.draws &&
               a.losses == b.losses && a.last_seq == b.last_seq;
    }
};

/// A version as the ratings need to know it: whose it is and its number.
struct VersionKey {
    std::int64_t bot = 0;
    int number = 0;
};

/// One seat of a rated match and where it finished (1 best, equal places tie).
struct RatedSeat {
    std::int64_t version = 0;
    int place = 1;
};

/// A seat's rating before and after its match.
struct SeatChange {
    Rating before;
    Rating after;
};

/// The ratings of a competition's versions, built from its rated matches in the order they were
/// recorded. The ladder keeps them in the database as each match is recorded; building them again
/// from the match table gives the same numbers, bit for bit, because both go through `apply`.
class LadderRatings {
public:
    LadderRatings(LadderModel model, std::map<std::int64_t, VersionKey> versions);

    /// Ratings already known (from the database) before the next match.
    void set(std::int64_t version, const VersionRating& rating);
    /// The rating a version has, or would start from if it played now.
    [[nodiscard]] Rating current(std::int64_t version) const;
    /// Rates one match (the sequence number is its place in the recorded order).
    std::vector<SeatChange> apply(std::int64_t seq, const std::vector<RatedSeat>& seats);

    [[nodiscard]] const std::map<std::int64_t, VersionRating>& ratings() const { return rated_; }

private:
    [[nodiscard]] Rating start_of(std::int64_t version) const;

    LadderModel model_;
    std::map<std::int64_t, VersionKey> versions_;
    std::map<std::int64_t, VersionRating> rated_;
};

/// How much two players' match would tell, as rating systems measure a match's quality: near 1
/// for equal, certain players, less the further apart their means.
[[nodiscard]] double match_quality(const Rating& a, const Rating& b, const RatingModel& model);

} // namespace gridarena::ladder
