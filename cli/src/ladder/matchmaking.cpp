#include "ladder/matchmaking.hpp"

#include "ladder/ladder_rating.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace gridarena::ladder {

namespace {

// A bot counts as short of matches a little above the least it must play in an hour: the
// matchmaker looks at the last hour as it goes, and every clock hour must hold the least too.
constexpr int per_hour_margin = 2;

// How much a match between two candidates would teach: close ratings (quality) and large
// uncertainties.
double value_of(const Candidate& a, const Candidate& b, const RatingModel& model) {
    const double uncertainty =
        (a.rating.sigma * a.rating.sigma + b.rating.sigma * b.rating.sigma) /
        (2.0 * model.sigma * model.sigma);
    return match_quality(a.rating, b.rating, model) * (0.25 + uncertainty);
}

} // namespace

int running_cap(std::size_t candidates, const MatchmakingRules& rules) {
    if (candidates == 0) {
        return 1;
    }
    const auto seats = rules.workers * rules.players;
    return static_cast<int>(std::max<std::size_t>(1, (seats + candidates - 1) / candidates));
}

std::optional<MatchPlan> next_match(const std::vector<Candidate>& candidates,
                                    const std::vector<Meeting>& top_meetings,
                                    const MatchmakingRules& rules, std::uint64_t count,
                                    ScheduleRandom& random) {
    if (rules.players < 2 || candidates.size() < rules.players) {
        return std::nullopt;
    }
    const int cap = running_cap(candidates.size(), rules);
    // Each bot's fair share of the workers' time over the last hour.
    const double share = 3600.0 * static_cast<double>(rules.workers * rules.players) /
                         static_cast<double>(candidates.size());
    std::vector<std::size_t> free;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto& c = candidates[i];
        const bool starved =
            c.matches_last_hour < rules.min_per_hour + per_hour_margin || c.version_matches == 0;
        const bool over_time = c.seconds_last_hour > rules.time_share_factor * share;
        // A new version does not wait for its old one's matches to end.
        const bool new_version = c.version_matches == 0 && c.version_running == 0;
        const int own_cap = new_version ? cap + 1 : cap;
        if (c.running < own_cap && (starved || !over_time)) {
            free.push_back(i);
        }
    }
    if (free.size() < rules.players) {
        return std::nullopt;
    }
    const auto pick_tie = [&](std::vector<std::size_t>& tied) {
        return tied[random.below(tied.size())];
    };

    MatchPlan plan;
    std::optional<std::size_t> anchor;
    // A new version first, the one that has waited longest.
    for (const auto i : free) {
        const auto& c = candidates[i];
        if (c.version_matches == 0 && c.version_running == 0 &&
            (!anchor || c.waiting_since < candidates[*anchor].waiting_since)) {
            anchor = i;
        }
    }
    if (anchor) {
        plan.reason = "first matches of a new version";
    }
    // Then a bot short of its matches this hour, the one furthest behind.
    if (!anchor) {
        std::vector<std::size_t> behind;
        const int short_of = rules.min_per_hour + per_hour_margin;
        int fewest = short_of;
        for (const auto i : free) {
            const int m = candidates[i].matches_last_hour;
            if (m < fewest) {
                fewest = m;
                behind.clear();
            }
            if (m == fewest && m < short_of) {
                behind.push_back(i);
            }
        }
        if (!behind.empty()) {
            // Among those, the one that waited longest since its last match.
            std::ranges::sort(behind, [&](auto x, auto y) {
                return candidates[x].last_match < candidates[y].last_match;
            });
            anchor = behind.front();
            plan.reason = "fewest matches this hour";
        }
    }
    // Now and then two of the top that met least recently, so the top of the table is decided
    // by its own matches.
    if (!anchor && rules.players == 2 && rules.top_every > 0 &&
        count % static_cast<std::uint64_t>(rules.top_every) == 0) {
        const std::size_t top = std::min(rules.top, candidates.size());
        std::optional<std::pair<std::size_t, std::size_t>> pair;
        std::int64_t oldest = 0;
        const auto is_free = [&](std::size_t i) { return std::ranges::find(free, i) != free.end(); };
        for (std::size_t i = 0; i < top; ++i) {
            for (std::size_t j = i + 1; j < top; ++j) {
                if (!is_free(i) || !is_free(j)) {
                    continue;
                }
                std::int64_t when = 0;
                for (const auto& m : top_meetings) {
                    if ((m.a == candidates[i].bot && m.b == candidates[j].bot) ||
                        (m.a == candidates[j].bot && m.b == candidates[i].bot)) {
                        when = std::max(when, m.when);
                    }
                }
                if (!pair || when < oldest) {
                    pair = std::pair{i, j};
                    oldest = when;
                }
            }
        }
        if (pair) {
            plan.seats = {pair->first, pair->second};
            plan.reason = "top of the leaderboard";
        }
    }
    if (plan.seats.empty()) {
        if (!anchor) {
            // Otherwise the bot that has had the least of the workers' time this hour.
            std::vector<std::size_t> least;
            double lowest = 0;
            for (const auto i : free) {
                const double s = candidates[i].seconds_last_hour;
                if (least.empty() || s < lowest - 1e-9) {
                    least = {i};
                    lowest = s;
                } else if (std::abs(s - lowest) <= 1e-9) {
                    least.push_back(i);
                }
            }
            anchor = pick_tie(least);
            plan.reason = "most to learn";
        }
        plan.seats = {*anchor};
        // Opponents that teach the most about the seats chosen so far; one of the best three
        // at random, so that the same pair does not meet over and over.
        while (plan.seats.size() < rules.players) {
            std::vector<std::pair<double, std::size_t>> options;
            for (const auto i : free) {
                if (std::ranges::find(plan.seats, i) != plan.seats.end()) {
                    continue;
                }
                double value = 0;
                for (const auto s : plan.seats) {
                    value += value_of(candidates[s], candidates[i], rules.model);
                }
                options.emplace_back(value / static_cast<double>(plan.seats.size()), i);
            }
            std::ranges::sort(options, [](const auto& x, const auto& y) {
                return x.first > y.first || (x.first == y.first && x.second < y.second);
            });
            const std::size_t best = std::min<std::size_t>(3, options.size());
            plan.seats.push_back(options[random.below(best)].second);
        }
    }
    // Seats in a random order: a map's spawn points are not all alike.
    for (std::size_t i = plan.seats.size(); i > 1; --i) {
        std::swap(plan.seats[i - 1], plan.seats[random.below(i)]);
    }
    return plan;
}

} // namespace gridarena::ladder
