#include "tournament/match_record.hpp"
#include "tournament/rating.hpp"
#include "tournament/report.hpp"
#include "tournament/schedule.hpp"
#include "tournament/slurm_backend.hpp"
#include "tournament/standings.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <map>
#include <ranges>
#include <set>

namespace gridarena {
namespace {

constexpr double tolerance = 1e-4;

void expect_rating(const Rating& r, double mu, double sigma) {
    EXPECT_NEAR(r.mu, mu, tolerance);
    EXPECT_NEAR(r.sigma, sigma, tolerance);
}

// The model's update for player i, against every other player q:
//   c    = sqrt(sigma_i^2 + sigma_q^2 + 2 beta^2)
//   p    = 1 / (1 + exp((mu_q - mu_i) / c))          the chance that i finishes ahead of q
//   s    = 1 when i finished ahead, 1/2 on a tie, 0 behind
//   mu_i     += sigma_i^2 / c * (s - p)
//   delta_i  += (sigma_i / c) * sigma_i^2 / c^2 * p * (1 - p)
// and at the end sigma_i^2 *= max(1 - delta_i, kappa).
// With the defaults mu = 25, sigma = 25/3, beta = 25/6:
//   sigma^2 = 625/9 = 69.4444, beta^2 = 625/36 = 17.3611.

TEST(Rating, TwoNewcomersOneWins) {
    // c^2 = 2 * 69.4444 + 2 * 17.3611 = 173.6111, c = 13.176157; equal means: p = 1/2.
    // Winner: mu += 69.4444 / 13.176157 * (1 - 1/2) = 5.270463 / 2 = 2.635231 -> 27.635231.
    // Loser:  mu -= 2.635231 -> 22.364769.
    // sigma^2 / c^2 = 0.4, sigma / c = sqrt(0.4) = 0.632456,
    // delta = 0.632456 * 0.4 * 1/4 = 0.0632456; sigma^2 = 69.4444 * 0.9367544 = 65.05239,
    // sigma = 8.065506 for both.
    const RatingModel model;
    const auto after = rate_match({model.initial(), model.initial()}, {1, 2}, model);
    expect_rating(after[0], 27.635231, 8.065506);
    expect_rating(after[1], 22.364769, 8.065506);
}

TEST(Rating, TieBetweenEqualsMovesNoMean) {
    // s = p = 1/2: the means stay; the deviation shrinks exactly as after a decided match.
    const RatingModel model;
    const auto after = rate_match({model.initial(), model.initial()}, {1, 1}, model);
    expect_rating(after[0], 25.0, 8.065506);
    expect_rating(after[1], 25.0, 8.065506);
}

TEST(Rating, ThreeNewcomersInOrder) {
    // Every pair as in the two-player case: first gains 2 * 2.635231, second gains and loses
    // 2.635231, last loses 2 * 2.635231. Two opponents each: delta = 2 * 0.0632456 = 0.126491,
    // sigma^2 = 69.4444 * 0.873509 = 60.66035, sigma = 7.788475.
    const RatingModel model;
    const auto after =
        rate_match({model.initial(), model.initial(), model.initial()}, {1, 2, 3}, model);
    expect_rating(after[0], 30.270463, 7.788475);
    expect_rating(after[1], 25.0, 7.788475);
    expect_rating(after[2], 19.729537, 7.788475);
    // Two sharing first place: each beat the last (+2.635231) and tied the other (0).
    const auto shared =
        rate_match({model.initial(), model.initial(), model.initial()}, {1, 1, 3}, model);
    expect_rating(shared[0], 27.635231, 7.788475);
    expect_rating(shared[1], 27.635231, 7.788475);
    expect_rating(shared[2], 19.729537, 7.788475);
}

TEST(Rating, UpsetMovesTheUncertainMore) {
    // A (mu 30, sigma 4) loses to B (mu 20, sigma 6).
    // c^2 = 16 + 36 + 34.7222 = 86.7222, c = 9.312477.
    // p(A ahead) = 1 / (1 + exp((20 - 30) / 9.312477)) = 1 / (1 + 0.341706) = 0.745320.
    // A: mu += 16 / 9.312477 * (0 - 0.745320) = 1.718125 * -0.745320 = -1.28056 -> 28.71944.
    //    delta = (4 / 9.312477) * (16 / 86.7222) * 0.745320 * 0.254680
    //          = 0.429531 * 0.184498 * 0.189818 = 0.015043,
    //    sigma^2 = 16 * 0.984957 = 15.75931, sigma = 3.969801.
    // B: mu += 36 / 9.312477 * (1 - 0.254680) = 3.865778 * 0.745320 = 2.88126 -> 22.88126.
    //    delta = (6 / 9.312477) * (36 / 86.7222) * 0.189818 = 0.644297 * 0.415119 * 0.189818
    //          = 0.050768, sigma^2 = 36 * 0.949232 = 34.17235, sigma = 5.845712.
    const RatingModel model;
    const auto after = rate_match({{30, 4}, {20, 6}}, {2, 1}, model);
    expect_rating(after[0], 28.71944, 3.969801);
    expect_rating(after[1], 22.88126, 5.845712);
}

TEST(Rating, VarianceNeverVanishes) {
    // Eight players against a near-certain one: delta would pass 1; kappa keeps a floor.
    RatingModel model;
    std::vector<Rating> players(8, Rating{25, 0.01});
    players[0] = Rating{25, 200};
    const auto after = rate_match(players, {1, 2, 3, 4, 5, 6, 7, 8}, model);
    EXPECT_GT(after[0].sigma, 0.0);
    EXPECT_GE(after[0].sigma, 200 * std::sqrt(model.kappa) - 1e-9);
}

TEST(Wilson, KnownIntervals) {
    struct Case {
        double successes, trials, low, high;
    };
    // z = 1.959964, z^2 / n = 0.384146. 8 of 10: centre (0.8 + 0.192073) / 1.384146 = 0.716740,
    // half 1.959964 / 1.384146 * sqrt(0.016 + 0.009604) = 1.416009 * 0.160012 = 0.226579,
    // so 0.49016 .. 0.94332. All of 10: centre (1 + 0.192073) / 1.384146 = 0.861234, half
    // 1.416009 * sqrt(0 + 0.009604) = 0.138766, so 0.72247 .. 1.
    const Case cases[] = {{8, 10, 0.49016, 0.94332},
                          {10, 10, 0.72247, 1.0},
                          {0, 10, 0.0, 0.27753},
                          {5, 10, 0.23659, 0.76341},
                          {7.5, 10, 0.44218, 0.91905}};
    for (const auto& c : cases) {
        const auto p = wilson_interval(c.successes, c.trials);
        EXPECT_NEAR(p.estimate, c.successes / c.trials, 1e-12);
        EXPECT_NEAR(p.low, c.low, 1e-4) << c.successes << "/" << c.trials;
        EXPECT_NEAR(p.high, c.high, 1e-4) << c.successes << "/" << c.trials;
    }
    const auto none = wilson_interval(0, 0);
    EXPECT_EQ(none.low, 0.0);
    EXPECT_EQ(none.high, 1.0);
}

TEST(Schedule, SameRequestSameScheduleOtherSeedOtherSchedule) {
    const ScheduleRequest request{5, 3, 3, 40, 0, 1234};
    const auto a = make_schedule(request, 1000);
    const auto b = make_schedule(request, 1000);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    auto other = request;
    other.seed = 1235;
    EXPECT_NE(*make_schedule(other, 1000), *a);
    // Fixed numbers: the sequence must not depend on the machine or the standard library.
    EXPECT_EQ((*a)[0].seed, make_schedule(request, 1000).value()[0].seed);
    ScheduleRandom random(42);
    EXPECT_EQ(random.next(), 0xbdd732262feb6e95ULL);
}

// The most and the least of the counts, as one spread.
int spread(const std::map<std::vector<std::size_t>, int>& counts) {
    const auto [low, high] = std::ranges::minmax(counts | std::views::values);
    return high - low;
}

// Every entrant plays as often as every other, within one match; with two a side every pair
// meets as often as every other; every grouping plays each map, and each of its entrants
// takes the first seat there, as often as the others within one.
void expect_balanced(const std::vector<ScheduledMatch>& s, const ScheduleRequest& r) {
    std::map<std::vector<std::size_t>, int> played, met, on_map, first_seat;
    for (std::size_t e = 0; e < r.entrants; ++e) {
        played[{e}] = 0;
        for (std::size_t f = e + 1; f < r.entrants && r.players_per_match == 2; ++f) {
            met[{e, f}] = 0;
        }
    }
    for (const auto& m : s) {
        EXPECT_EQ(m.id, static_cast<int>(&m - s.data()) + 1);
        ASSERT_EQ(m.seats.size(), r.players_per_match);
        EXPECT_GE(m.seed, 0);
        auto group = m.seats;
        std::ranges::sort(group);
        EXPECT_EQ(std::ranges::adjacent_find(group), group.end()) << "match " << m.id;
        for (auto e : m.seats) {
            ++played[{e}];
        }
        if (r.players_per_match == 2) {
            ++met[group];
        }
        for (std::size_t map = 0; map < r.maps; ++map) {
            auto key = group;
            key.push_back(r.entrants + map);
            on_map[key] += m.map == map;
            for (auto e : group) {
                auto seat = key;
                seat.push_back(e);
                first_seat[seat] += m.map == map && m.seats[0] == e;
            }
        }
    }
    EXPECT_LE(spread(played), 1);
    if (!met.empty()) {
        EXPECT_LE(spread(met), 1);
    }
    // Per grouping: its maps, and per grouping and map: its first seats.
    auto within = [](const std::map<std::vector<std::size_t>, int>& counts, std::size_t key) {
        std::map<std::vector<std::size_t>, std::map<std::vector<std::size_t>, int>> by;
        for (const auto& [k, n] : counts) {
            by[std::vector(k.begin(), k.begin() + static_cast<long>(key))][k] = n;
        }
        for (const auto& [k, part] : by) {
            EXPECT_LE(spread(part), 1);
        }
    };
    within(on_map, r.players_per_match);
    within(first_seat, r.players_per_match + 1);
}

TEST(Schedule, MatchesAreBalanced) {
    const ScheduleRequest cases[] = {
        {5, 2, 2, 50, 0, 7},  {4, 3, 2, 37, 0, 1}, {2, 2, 2, 9, 0, 3},
        {7, 1, 2, 100, 0, 5}, {6, 2, 3, 40, 0, 2}, {9, 3, 2, 200, 0, 8},
    };
    for (const auto& r : cases) {
        SCOPED_TRACE(fmt::format("{} entrants, {} maps, {} a match, {} matches", r.entrants, r.maps,
                                 r.players_per_match, r.matches));
        const auto s = make_schedule(r, 1000).value();
        ASSERT_EQ(s.size(), static_cast<std::size_t>(r.matches));
        expect_balanced(s, r);
    }
}

TEST(Schedule, GrowsKeepingEveryMatch) {
    struct Case {
        ScheduleRequest before, after;
    };
    const Case cases[] = {
        {{4, 2, 2, 20, 0, 7}, {4, 2, 2, 45, 0, 7}}, // more matches
        {{4, 2, 2, 20, 0, 7}, {6, 2, 2, 60, 0, 7}}, // new entrants, and matches for them
        {{3, 2, 2, 0, 1, 4}, {4, 2, 2, 0, 1, 4}},   // a new entrant in every grouping
        {{3, 2, 3, 0, 1, 4}, {3, 2, 3, 0, 3, 4}},   // more rounds
    };
    for (const auto& c : cases) {
        const auto before = make_schedule(c.before, 1000).value();
        const auto after = extend_schedule(before, c.after, 1000).value();
        ASSERT_GE(after.size(), before.size());
        EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
        if (c.after.rounds > 0) {
            // The rounds of the grown tournament, played in another order.
            auto key = [](const std::vector<ScheduledMatch>& s) {
                std::multiset<std::pair<std::size_t, std::vector<std::size_t>>> keys;
                for (const auto& m : s) {
                    keys.insert({m.map, m.seats});
                }
                return keys;
            };
            EXPECT_EQ(key(after), key(make_schedule(c.after, 1000).value()));
        } else {
            ASSERT_EQ(after.size(), static_cast<std::size_t>(c.after.matches));
            // Balanced for entrants at the end, however unequal the start was.
            std::map<std::size_t, int> played;
            for (const auto& m : after) {
                for (auto e : m.seats) {
                    ++played[e];
                }
            }
            const auto [low, high] = std::ranges::minmax(played | std::views::values);
            EXPECT_LE(high - low, 1);
            EXPECT_EQ(played.size(), c.after.entrants);
        }
        EXPECT_EQ(extend_schedule(before, c.after, 1000).value(), after) << "the same again";
    }
    const auto twenty = make_schedule({4, 2, 2, 20, 0, 7}, 1000).value();
    EXPECT_EQ(extend_schedule(twenty, {4, 2, 2, 19, 0, 7}, 1000).error(),
              "the tournament holds 20 matches already; it can grow, never shrink");
    // A match of entrant 3 cannot be part of a tournament of three.
    const auto first = std::ranges::find_if(twenty, [](const ScheduledMatch& m) {
        return std::ranges::find(m.seats, std::size_t{3}) != m.seats.end();
    });
    EXPECT_EQ(extend_schedule(twenty, {3, 2, 2, 30, 0, 7}, 1000).error(),
              fmt::format("match {} does not fit the tournament", first->id));
}

TEST(Schedule, RoundsPlayEveryGroupingInEverySeat) {
    // 4 entrants in threes: C(4, 3) = 4 groupings, 3 rotations each, on 2 maps, twice.
    const auto s = make_schedule({4, 2, 3, 0, 2, 9}, 1000).value();
    ASSERT_EQ(s.size(), 2u * 2 * 4 * 3);
    std::map<std::vector<std::size_t>, int> seatings;
    for (const auto& m : s) {
        ++seatings[m.seats];
    }
    // Every seating of every grouping once per map and round.
    EXPECT_EQ(seatings.size(), 12u);
    for (const auto& [seats, n] : seatings) {
        EXPECT_EQ(n, 4);
    }
    EXPECT_FALSE(make_schedule({20, 1, 8, 0, 1, 1}, 100000));
}

TEST(MatchRecord, ReadsTodaysResults) {
    const auto record = parse_match_record(R"({"seed": 5, "turns": 3, "map": "m.bmp",
        "completed": true, "players": [
        {"name": "keeper", "score": 120, "rank": 1, "bots": [
            {"name": "keeper_1", "status": "ok", "not_understood": 2, "refused": 1},
            {"name": "keeper_2", "status": "timeout", "timeouts": 3, "not_understood": 1}]},
        {"name": "random", "score": 0, "rank": 2, "bots": [
            {"name": "random_1", "status": "crashed", "timeouts": "many"},
            {"name": "random_2", "status": "killed", "timeouts": -4}]},
        {"name": "late", "score": null, "rank": null, "bots": []}]})");
    ASSERT_TRUE(record) << record.error();
    EXPECT_TRUE(record->completed);
    ASSERT_EQ(record->players.size(), 3u);
    EXPECT_EQ(record->players[0].status, "timeout");
    EXPECT_EQ(record->players[1].status, "killed");
    // Added over the bots; a count that is not a count adds nothing.
    EXPECT_EQ(record->players[0].faults, (Faults{0, 3, 1, 3}));
    EXPECT_EQ(record->players[1].faults, (Faults{2, 0, 0, 0}));
    EXPECT_FALSE(record->players[2].faults.any());
    for (const char* status : {"crashed", "killed", "timeout", "lost at INIT", "never entered",
                               "closed its input", "not played", "something new"}) {
        EXPECT_TRUE(forfeits(status)) << status;
    }
    EXPECT_FALSE(forfeits("ok"));
    EXPECT_FALSE(forfeits("invalid answers"));
    EXPECT_EQ(record->players[2].status, "ok");
    EXPECT_FALSE(record->players[2].score);
    for (const char* bad : {"", "[]", "{\"players\": 3}", "{\"players\": [{\"score\": 1}]}"}) {
        EXPECT_FALSE(parse_match_record(bad)) << bad;
    }
}

MatchRecord record_of(std::vector<PlayedEntrant> players, bool completed = true) {
    return MatchRecord{completed, std::move(players)};
}

TEST(MatchRecord, PlacesByScoreAndFailuresLast) {
    struct Case {
        std::vector<PlayedEntrant> players;
        std::vector<int> ranks; // in seat order a, b, c
    };
    const Case cases[] = {
        {{{"a", 30, "ok", {}}, {"b", 20, "ok", {}}, {"c", 10, "ok", {}}}, {1, 2, 3}},
        {{{"a", 30, "ok", {}}, {"b", 30, "ok", {}}, {"c", 10, "ok", {}}}, {1, 1, 3}},
        // A failed entrant takes the last place whatever it scored...
        {{{"a", 90, "crashed", {}}, {"b", 20, "ok", {}}, {"c", 10, "ok", {}}}, {3, 1, 2}},
        // ... and shares it with every other failed one.
        {{{"a", 90, "lost at INIT", {}}, {"b", 20, "timeout", {}}, {"c", 10, "ok", {}}}, {2, 2, 1}},
        {{{"c", 10, "ok", {}}, {"b", 10, "ok", {}}, {"a", 10, "ok", {}}}, {1, 1, 1}},
        // Unreadable answer lines cost only their orders; a status of a later runner counts.
        {{{"a", 30, "invalid answers", {}},
          {"b", 20, "never entered", {}},
          {"c", 10, "lost at sea", {}}},
         {1, 2, 2}},
    };
    for (const auto& c : cases) {
        const auto placed = place_entrants(record_of(c.players), {"a", "b", "c"});
        ASSERT_TRUE(placed) << placed.error();
        std::vector<int> ranks;
        for (const auto& p : *placed) {
            ranks.push_back(p.rank);
        }
        EXPECT_EQ(ranks, c.ranks);
        EXPECT_EQ((*placed)[0].name, "a");
    }
    const std::vector<PlayedEntrant> two = {{"a", 1, "ok", {}}, {"b", 2, "ok", {}}};
    EXPECT_FALSE(place_entrants(record_of(two, false), {"a", "b"}));
    EXPECT_FALSE(place_entrants(record_of(two), {"a", "c"}));
    EXPECT_FALSE(place_entrants(record_of(two), {"a"}));
    EXPECT_FALSE(
        place_entrants(record_of({{"a", 1, "ok", {}}, {"b", std::nullopt, "ok", {}}}), {"a", "b"}));
}

TEST(Standings, CountsResultsAndHeadToHead) {
    Standings standings({"a", "b", "c"}, 2);
    const ScheduledMatch m1{1, 0, 11, {0, 1}};
    const ScheduledMatch m2{2, 1, 12, {1, 0}};
    const ScheduledMatch m3{3, 0, 13, {2, 0, 1}};
    standings.add(m1, {{"a", 50, 1, "ok", {}}, {"b", 10, 2, "ok", {}}});
    standings.add(m2, {{"b", 20, 1, "ok", {}}, {"a", 20, 1, "ok", {}}});
    standings.add(m3, {{"c", 5, 3, "crashed", {}}, {"a", 40, 1, "ok", {}}, {"b", 30, 2, "ok", {}}});
    const auto& e = standings.entrants();
    EXPECT_EQ((std::vector{e[0].wins, e[0].draws, e[0].losses}), (std::vector{2, 1, 0}));
    EXPECT_EQ((std::vector{e[1].wins, e[1].draws, e[1].losses}), (std::vector{0, 1, 2}));
    EXPECT_EQ(e[2].matches, 1);
    EXPECT_NEAR(e[0].mean_score(), 110.0 / 3, 1e-9);
    EXPECT_EQ(standings.head_to_head(0, 1).met, 3);
    EXPECT_NEAR(standings.head_to_head(0, 1).won, 2.5, 1e-12);
    EXPECT_NEAR(standings.head_to_head(1, 0).won, 0.5, 1e-12);
    EXPECT_EQ(standings.order().front(), 0u);
    EXPECT_EQ(standings.duel_on_map(0).wins, 2);
    EXPECT_EQ(standings.duel_on_map(1).draws, 1);
    EXPECT_EQ(standings.duel_overall().matches, 3);
    EXPECT_EQ(standings.matches_without_healthy(), 0);
    standings.add(m1, {{"a", 0, 2, "crashed", {1, 0, 0, 0}}, {"b", 0, 2, "timeout", {0, 7, 0, 0}}});
    EXPECT_EQ(standings.matches_without_healthy(), 1);
    EXPECT_EQ(e[1].faults.timeouts, 7);
    ASSERT_EQ(e[0].history.size(), 4u);
    EXPECT_EQ(e[0].history[2].match, 3);
    EXPECT_EQ(e[0].history[3].rating.mu, e[0].rating.mu);
}

TEST(Standings, DriftKeepsSigmaFromShrinkingToNothing) {
    // Without drift a long even record pins sigma down; with it, sigma settles where each match
    // takes away what the drift adds. Whatever the drift, a loser's mean never rises.
    struct Case {
        bool alternate; // a and b take turns winning; else a always wins
        double tau;
    };
    auto play = [](const Case& c) {
        RatingModel model;
        model.tau = c.tau;
        Standings standings({"a", "b"}, 1, model);
        double last_mu = model.mu;
        for (int id = 1; id <= 200; ++id) {
            const bool a_wins = !c.alternate || id % 2 == 1;
            standings.add({id, 0, id, {0, 1}},
                          {{"a", 1, a_wins ? 1 : 2, "ok", {}}, {"b", 0, a_wins ? 2 : 1, "ok", {}}});
            if (!c.alternate) {
                EXPECT_LE(standings.entrants()[1].rating.mu, last_mu) << "tau " << c.tau;
            }
            last_mu = standings.entrants()[1].rating.mu;
        }
        return standings.entrants()[1].rating;
    };
    EXPECT_GT(play({true, 0.5}).sigma, play({true, 0.0}).sigma * 1.5);
    EXPECT_LT(play({false, 0.5}).mu, play({false, 0.0}).mu);
}

TEST(Report, CsvQuotesWhatNeedsIt) {
    TournamentSpec tournament;
    tournament.entrants = {{"a", {"x"}}, {"b", {"y"}}};
    tournament.maps = {{"maps/with,comma.bmp", "/m.bmp"}};
    std::vector<MatchRow> rows = {
        {{1, 0, 77, {1, 0}},
         "matches/0001",
         std::vector<Placing>{{"b", 5, 1, "ok", {}}, {"a", 3, 2, "crashed", {}}},
         "",
         ""},
        {{2, 0, 78, {0, 1}}, "matches/0002", std::nullopt, "the server said \"no\"", ""}};
    EXPECT_EQ(matches_csv(tournament, rows),
              "id,map,seed,entrants,scores,ranks,statuses,folder\n"
              "1,\"maps/with,comma.bmp\",77,b;a,5;3,1;2,ok;crashed,matches/0001\n"
              "2,\"maps/with,comma.bmp\",78,a;b,,,\"failed: the server said \"\"no\"\"\","
              "matches/0002\n");
}

TEST(Slurm, ReadsTheLimitsOfTheCluster) {
    const auto limits = parse_slurm_config("Configuration data as of 2027-01-03T12:00:00\n"
                                           "MaxArraySize            = 50\n"
                                           "MaxDBDMsgs              = 20008\n"
                                           "MaxJobCount             = 60\n"
                                           "MaxJobId                = 67043328\n");
    EXPECT_EQ(limits.max_array_size, 50u);
    EXPECT_EQ(limits.max_job_count, 60u);
    // What it lacks, or cannot read, keeps Slurm's defaults.
    const auto defaults = parse_slurm_config("MaxArraySize = many\nMaxJobCount = 0\n");
    EXPECT_EQ(defaults.max_array_size, 1001u);
    EXPECT_EQ(defaults.max_job_count, 10000u);
}

TEST(Slurm, PlansTasksAndArraysWithinTheLimits) {
    struct Case {
        std::size_t pending;
        std::optional<int> per_task, array_size;
        SlurmLimits limits;
        SlurmPlan plan; // or
        std::string error;
    };
    const Case cases[] = {
        {120, {}, {}, {1001, 10000}, {1, 1000, 5000}, ""},
        // At most 1000 tasks by default, each playing several matches.
        {100000, {}, {}, {1001, 10000}, {100, 1000, 5000}, ""},
        {2500, 5, {}, {1001, 10000}, {5, 1000, 5000}, ""},
        // Arrays no larger than MaxArraySize, nor than half of MaxJobCount.
        {120, {}, {}, {50, 10000}, {1, 50, 5000}, ""},
        {120, {}, {}, {1001, 60}, {1, 30, 30}, ""},
        {120, {}, 20, {50, 60}, {1, 20, 30}, ""},
        {120,
         {},
         51,
         {50, 10000},
         {},
         "--array-size: the cluster takes arrays of at most 50 "
         "tasks (MaxArraySize=50)"},
        {120,
         {},
         40,
         {1001, 60},
         {},
         "--array-size: 40 tasks is more than half the jobs the "
         "cluster holds at once (MaxJobCount=60); at most 30"},
    };
    for (const auto& c : cases) {
        SlurmSettings settings;
        settings.matches_per_task = c.per_task;
        settings.array_size = c.array_size;
        const auto plan = plan_slurm(c.pending, settings, c.limits);
        if (!c.error.empty()) {
            EXPECT_EQ(plan.error(), c.error);
            continue;
        }
        ASSERT_TRUE(plan) << plan.error();
        EXPECT_EQ((std::tuple{plan->matches_per_task, plan->array_size, plan->in_flight}),
                  (std::tuple{c.plan.matches_per_task, c.plan.array_size, c.plan.in_flight}))
            << c.pending << " matches";
    }
}

} // namespace
} // namespace gridarena
