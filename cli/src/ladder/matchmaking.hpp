#pragma once

#include "tournament/rating.hpp"
#include "tournament/schedule.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gridarena::ladder {

/// A bot that may be matched, as the matchmaker sees it at one moment.
struct Candidate {
    std::int64_t bot = 0;
    std::int64_t version = 0;
    Rating rating;
    int version_matches = 0;  // rated matches of this version so far
    int running = 0;          // its matches being played now
    int version_running = 0;  // of those, its current version's
    int matches_last_hour = 0;
    double seconds_last_hour = 0; // worker time its matches took in the last hour
    std::int64_t waiting_since = 0; // when this version became ready (seconds)
    std::int64_t last_match = 0;    // when its last match started (seconds, 0: never)
};

/// The last time two of the leaderboard's top bots met.
struct Meeting {
    std::int64_t a = 0; // bots
    std::int64_t b = 0;
    std::int64_t when = 0;
};

/// What the matchmaker aims for.
struct MatchmakingRules {
    std::size_t players = 2;
    int min_per_hour = 6;        // every active bot plays at least this many matches an hour
    std::size_t workers = 1;     // matches played at once
    std::size_t top = 10;        // the top of the leaderboard, which must meet itself
    int top_every = 5;           // one match in this many is between two of the top
    // A bot may take this many times its share of the workers' time before it waits for
    // others: a slow bot's matches take long, so it gets fewer of them.
    double time_share_factor = 1.5;
    RatingModel model;
};

/// The next match: its seats (indices into the candidates) and why it was chosen.
struct MatchPlan {
    std::vector<std::size_t> seats;
    std::string reason; // "first match of a new version", "fewest matches this hour", ...
};

/// Picks the next rated match from the candidates (in leaderboard order, best first), or none
/// when too few can play now. `count` is how many matches were made before this one; `random`
/// breaks ties and shuffles the seats.
[[nodiscard]] std::optional<MatchPlan> next_match(const std::vector<Candidate>& candidates,
                                                  const std::vector<Meeting>& top_meetings,
                                                  const MatchmakingRules& rules,
                                                  std::uint64_t count, ScheduleRandom& random);

/// How many matches one bot may be in at once: enough to keep every worker busy when there are
/// few bots, and one when there are many, so that no bot holds more than its share of them.
[[nodiscard]] int running_cap(std::size_t candidates, const MatchmakingRules& rules);

} // namespace gridarena::ladder
