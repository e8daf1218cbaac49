#include "tournament/schedule.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <limits>
#include <map>
#include <numeric>
#include <optional>

namespace gridarena {

std::uint64_t ScheduleRandom::next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

std::uint64_t ScheduleRandom::below(std::uint64_t n) {
    const std::uint64_t limit =
        std::numeric_limits<std::uint64_t>::max() - std::numeric_limits<std::uint64_t>::max() % n;
    std::uint64_t x = next();
    while (x >= limit) {
        x = next();
    }
    return x % n;
}

namespace {

// Match seeds are non-negative so that they read the same wherever they are printed.
std::int32_t match_seed(ScheduleRandom& random) {
    return static_cast<std::int32_t>(random.below(std::uint64_t{1} << 31));
}

void shuffle(std::vector<std::size_t>& items, ScheduleRandom& random) {
    for (std::size_t i = items.size(); i > 1; --i) {
        std::swap(items[i - 1], items[random.below(i)]);
    }
}

// C(n, k), or nothing past `cap`.
std::uint64_t combinations(std::uint64_t n, std::uint64_t k, std::uint64_t cap) {
    std::uint64_t c = 1;
    for (std::uint64_t i = 1; i <= k; ++i) {
        c = c * (n - k + i) / i;
        if (c > cap) {
            return cap + 1;
        }
    }
    return c;
}

// Every match of a round: each grouping (in lexicographic order) on each map, once per seat
// rotation, so that every entrant of a grouping sits in every seat once.
void add_rounds(const ScheduleRequest& request, ScheduleRandom& random,
                std::vector<ScheduledMatch>& out) {
    const std::size_t k = request.players_per_match;
    for (int round = 0; round < request.rounds; ++round) {
        for (std::size_t map = 0; map < request.maps; ++map) {
            std::vector<std::size_t> group(k);
            std::iota(group.begin(), group.end(), 0);
            while (true) {
                for (std::size_t rotation = 0; rotation < k; ++rotation) {
                    std::vector<std::size_t> seats = group;
                    std::ranges::rotate(seats, seats.begin() + static_cast<long>(rotation));
                    out.push_back({static_cast<int>(out.size()) + 1, map, match_seed(random),
                                   std::move(seats)});
                }
                // The next grouping: raise the last index that can still rise.
                std::size_t i = k;
                while (i > 0 && group[i - 1] == request.entrants - k + i - 1) {
                    --i;
                }
                if (i == 0) {
                    break;
                }
                ++group[i - 1];
                for (std::size_t j = i; j < k; ++j) {
                    group[j] = group[j - 1] + 1;
                }
            }
        }
    }
}

// What the matches so far have given each entrant, pair, grouping and map, for choosing the
// next match.
class Tally {
public:
    Tally(std::size_t entrants, std::size_t maps)
        : entrants_(entrants), played_(entrants), met_(entrants * entrants), maps_(maps) {}

    void add(const ScheduledMatch& m) {
        for (auto a : m.seats) {
            ++played_[a];
            for (auto b : m.seats) {
                met_[a * entrants_ + b] += a != b;
            }
        }
        ++maps_[m.map];
        ++on_map_[{grouping(m.seats), m.map}];
    }
    [[nodiscard]] int played(std::size_t e) const { return played_[e]; }
    [[nodiscard]] int met(std::size_t a, std::size_t b) const { return met_[a * entrants_ + b]; }
    [[nodiscard]] int map_use(std::size_t map) const { return maps_[map]; }
    [[nodiscard]] int on_map(const std::vector<std::size_t>& group, std::size_t map) const {
        const auto it = on_map_.find({group, map});
        return it == on_map_.end() ? 0 : it->second;
    }
    static std::vector<std::size_t> grouping(std::vector<std::size_t> seats) {
        std::ranges::sort(seats);
        return seats;
    }

private:
    std::size_t entrants_;
    std::vector<int> played_;
    std::vector<int> met_;
    std::vector<int> maps_;
    std::map<std::pair<std::vector<std::size_t>, std::size_t>, int> on_map_;
};

// One match after another, each balancing what came before: first the entrant who has played
// least; then, seat by seat, whoever has played least and met those chosen least (ties at
// random); the map this grouping has played least (then the map used least); and the seats
// turned once for each time the grouping met on that map, so each entrant takes each seat.
void add_matches(const ScheduleRequest& request, ScheduleRandom& random,
                 std::vector<ScheduledMatch>& out) {
    Tally tally(request.entrants, request.maps);
    for (const auto& m : out) {
        tally.add(m);
    }
    const std::size_t k = request.players_per_match;
    while (out.size() < static_cast<std::size_t>(request.matches)) {
        std::vector<std::size_t> order(request.entrants);
        std::iota(order.begin(), order.end(), 0);
        shuffle(order, random);
        std::vector<std::size_t> group;
        while (group.size() < k) {
            auto cost = [&](std::size_t e) {
                int met = 0;
                for (auto g : group) {
                    met += tally.met(e, g);
                }
                return std::pair{tally.played(e), met};
            };
            std::optional<std::size_t> best;
            for (auto e : order) {
                if (std::ranges::find(group, e) == group.end() &&
                    (!best || cost(e) < cost(*best))) {
                    best = e;
                }
            }
            group.push_back(*best);
        }
        group = Tally::grouping(group);
        std::size_t map = 0;
        for (std::size_t m = 1; m < request.maps; ++m) {
            if (std::pair{tally.on_map(group, m), tally.map_use(m)} <
                std::pair{tally.on_map(group, map), tally.map_use(map)}) {
                map = m;
            }
        }
        std::vector<std::size_t> seats = group;
        std::ranges::rotate(
            seats, seats.begin() +
                       static_cast<long>(static_cast<std::size_t>(tally.on_map(group, map)) % k));
        ScheduledMatch match{static_cast<int>(out.size()) + 1, map, match_seed(random),
                             std::move(seats)};
        tally.add(match);
        out.push_back(std::move(match));
    }
}

} // namespace

std::expected<std::vector<ScheduledMatch>, std::string>
make_schedule(const ScheduleRequest& request, std::size_t max_matches) {
    return extend_schedule({}, request, max_matches);
}

std::expected<std::vector<ScheduledMatch>, std::string>
extend_schedule(std::vector<ScheduledMatch> schedule, const ScheduleRequest& request,
                std::size_t max_matches) {
    if (request.entrants < request.players_per_match || request.players_per_match < 1 ||
        request.maps == 0) {
        return std::unexpected("not enough entrants or maps for a match");
    }
    for (const auto& m : schedule) {
        if (m.map >= request.maps || m.seats.size() != request.players_per_match ||
            std::ranges::any_of(m.seats, [&](std::size_t e) { return e >= request.entrants; })) {
            return std::unexpected(fmt::format("match {} does not fit the tournament", m.id));
        }
    }
    if (request.rounds > 0) {
        const std::uint64_t groups =
            combinations(request.entrants, request.players_per_match, max_matches);
        const std::uint64_t per_round = groups * request.maps * request.players_per_match;
        if (groups > max_matches ||
            per_round * static_cast<std::uint64_t>(request.rounds) > max_matches) {
            return std::unexpected(fmt::format(
                "{} round(s) of every grouping on every map in every seat would be more than {} "
                "matches; give a number of matches instead",
                request.rounds, max_matches));
        }
    } else if (schedule.size() > static_cast<std::size_t>(request.matches)) {
        return std::unexpected(fmt::format(
            "the tournament holds {} matches already; it can grow, never shrink", schedule.size()));
    }
    // The tournament seed spreads over the whole state, so that nearby seeds differ at once;
    // matches added later draw from a sequence of their own.
    ScheduleRandom random((static_cast<std::uint64_t>(static_cast<std::uint32_t>(request.seed)) *
                               0x2545f4914f6cdd1dULL +
                           1) ^
                          (static_cast<std::uint64_t>(schedule.size()) * 0x9e3779b97f4a7c15ULL));
    if (request.rounds > 0) {
        // Every match the rounds hold, less those played already (by map and seats).
        std::vector<ScheduledMatch> all;
        add_rounds(request, random, all);
        std::map<std::pair<std::size_t, std::vector<std::size_t>>, int> held;
        for (const auto& m : schedule) {
            ++held[{m.map, m.seats}];
        }
        for (auto& m : all) {
            if (auto it = held.find({m.map, m.seats}); it != held.end() && it->second > 0) {
                --it->second;
                continue;
            }
            m.id = static_cast<int>(schedule.size()) + 1;
            schedule.push_back(std::move(m));
        }
    } else {
        add_matches(request, random, schedule);
    }
    return schedule;
}

} // namespace gridarena
