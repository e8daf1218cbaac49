#include "tournament/schedule.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <limits>
#include <numeric>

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

// Maps in turn; the entrants who have played least so far, ties broken at random; seats at
// random.
void add_matches(const ScheduleRequest& request, ScheduleRandom& random,
                 std::vector<ScheduledMatch>& out) {
    std::vector<int> played(request.entrants, 0);
    for (int i = 0; i < request.matches; ++i) {
        std::vector<std::size_t> order(request.entrants);
        std::iota(order.begin(), order.end(), 0);
        shuffle(order, random);
        std::ranges::stable_sort(order, {}, [&](std::size_t e) { return played[e]; });
        std::vector<std::size_t> seats(
            order.begin(), order.begin() + static_cast<long>(request.players_per_match));
        shuffle(seats, random);
        for (auto e : seats) {
            ++played[e];
        }
        out.push_back({i + 1, static_cast<std::size_t>(i) % request.maps, match_seed(random),
                       std::move(seats)});
    }
}

} // namespace

std::expected<std::vector<ScheduledMatch>, std::string>
make_schedule(const ScheduleRequest& request, std::size_t max_matches) {
    if (request.entrants < request.players_per_match || request.players_per_match < 1 ||
        request.maps == 0) {
        return std::unexpected("not enough entrants or maps for a match");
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
    }
    // The tournament seed spreads over the whole state, so that nearby seeds differ at once.
    ScheduleRandom random(static_cast<std::uint64_t>(static_cast<std::uint32_t>(request.seed)) *
                              0x2545f4914f6cdd1dULL +
                          1);
    std::vector<ScheduledMatch> out;
    if (request.rounds > 0) {
        add_rounds(request, random, out);
    } else {
        add_matches(request, random, out);
    }
    return out;
}

} // namespace gridarena
