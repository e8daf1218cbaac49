// A week of a ladder in compressed time: 100 bots of known strengths, versions that come and
// change a bot's strength, some bots whose matches run long, and the ladder's own matchmaker
// and ratings choosing and rating every match. Prints one JSON line: how well the rating order
// agrees with the true one, the longest wait of a new version for its first match, and the
// fewest matches any active bot played in an hour.
//
//     ladder_fairness [--bots 100] [--workers 8] [--hours 168] [--seed 1]
#include "ladder/ladder_rating.hpp"
#include "ladder/matchmaking.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <numeric>
#include <queue>
#include <random>
#include <string>
#include <vector>

using namespace gridarena;
using namespace gridarena::ladder;

namespace {

struct SimBot {
    double strength = 0;      // the true skill, on the rating model's scale
    double match_seconds = 0; // how long its matches take
    std::int64_t version = 0;
    int version_matches = 0;
    double version_ready = 0; // when its current version came
    bool first_played = true;
    std::vector<double> starts; // start times of its matches
    int running = 0;
    int version_running = 0;
};

struct Running {
    double ends = 0;
    std::vector<std::size_t> seats;
    std::vector<std::int64_t> versions; // as they were when the match began
    bool operator>(const Running& other) const { return ends > other.ends; }
};

double spearman(const std::vector<double>& a, const std::vector<double>& b) {
    const auto ranks = [](const std::vector<double>& v) {
        std::vector<std::size_t> order(v.size());
        std::iota(order.begin(), order.end(), 0);
        std::ranges::sort(order, [&](auto x, auto y) { return v[x] < v[y]; });
        std::vector<double> r(v.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            r[order[i]] = static_cast<double>(i);
        }
        return r;
    };
    const auto ra = ranks(a);
    const auto rb = ranks(b);
    double d2 = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        d2 += (ra[i] - rb[i]) * (ra[i] - rb[i]);
    }
    const double n = static_cast<double>(a.size());
    return 1.0 - 6.0 * d2 / (n * (n * n - 1.0));
}

} // namespace

int main(int argc, char** argv) {
    std::size_t bots = 100;
    std::size_t workers = 8;
    double hours = 168;
    std::uint64_t seed = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const double value = std::atof(argv[i + 1]);
        if (key == "--bots") {
            bots = static_cast<std::size_t>(value);
        } else if (key == "--workers") {
            workers = static_cast<std::size_t>(value);
        } else if (key == "--hours") {
            hours = value;
        } else if (key == "--seed") {
            seed = static_cast<std::uint64_t>(value);
        }
    }
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> skill(25.0, 8.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    LadderModel model;
    std::vector<SimBot> field(bots);
    std::map<std::int64_t, VersionKey> keys;
    std::int64_t next_version = 1;
    for (std::size_t i = 0; i < bots; ++i) {
        field[i].strength = skill(rng);
        // One bot in ten is slow: its matches take five times as long.
        field[i].match_seconds = (i % 10 == 9) ? 150.0 : 30.0;
        field[i].version = next_version++;
        keys[field[i].version] = {static_cast<std::int64_t>(i), 1};
        // The first day's field all starts at once; the waits that count are of versions
        // uploaded into a running ladder.
        field[i].first_played = true;
    }
    LadderRatings ratings(model, keys);
    MatchmakingRules rules;
    rules.workers = workers;
    rules.model = model.model;
    ScheduleRandom random(seed);
    std::priority_queue<Running, std::vector<Running>, std::greater<>> running;
    const double end = hours * 3600.0;
    double now = 0;
    double longest_wait = 0;
    std::uint64_t made = 0;
    std::size_t matches = 0;
    // A new version comes now and then, stronger or weaker than the last.
    std::exponential_distribution<double> next_upload(1.0 / 1800.0);
    double upload_at = next_upload(rng);
    std::normal_distribution<double> change(0.0, 3.0);
    std::normal_distribution<double> noise(0.0, model.model.beta);

    while (now < end) {
        // Fill every free worker.
        while (running.size() < workers) {
            std::vector<Candidate> candidates;
            std::vector<std::size_t> index;
            for (std::size_t i = 0; i < bots; ++i) {
                Candidate c;
                c.bot = static_cast<std::int64_t>(i);
                c.version = field[i].version;
                c.rating = ratings.current(field[i].version);
                c.version_matches = field[i].version_matches;
                c.running = field[i].running;
                c.version_running = field[i].version_running;
                c.waiting_since = static_cast<std::int64_t>(field[i].version_ready);
                for (auto t = field[i].starts.rbegin(); t != field[i].starts.rend() && *t >= now - 3600; ++t) {
                    ++c.matches_last_hour;
                    c.seconds_last_hour += field[i].match_seconds;
                    c.last_match = std::max(c.last_match, static_cast<std::int64_t>(*t));
                }
                candidates.push_back(c);
                index.push_back(i);
            }
            std::ranges::sort(candidates, [](const Candidate& a, const Candidate& b) {
                return a.rating.conservative() > b.rating.conservative();
            });
            std::vector<Meeting> meetings; // the top's meetings are not simulated
            const auto plan = next_match(candidates, meetings, rules, made, random);
            if (!plan) {
                break;
            }
            ++made;
            Running r;
            double longest = 0;
            for (const auto s : plan->seats) {
                const auto bot = static_cast<std::size_t>(candidates[s].bot);
                r.seats.push_back(bot);
                r.versions.push_back(field[bot].version);
                auto& b = field[bot];
                ++b.running;
                ++b.version_running;
                b.starts.push_back(now);
                if (!b.first_played) {
                    b.first_played = true;
                    longest_wait = std::max(longest_wait, now - b.version_ready);
                }
                longest = std::max(longest, b.match_seconds);
            }
            r.ends = now + longest;
            running.push(r);
        }
        // The next event: a match ends, or a version comes.
        const double next_end = running.empty() ? end : running.top().ends;
        if (upload_at < next_end) {
            now = upload_at;
            upload_at += next_upload(rng);
            const auto bot = static_cast<std::size_t>(rng() % bots);
            auto& b = field[bot];
            b.strength += change(rng);
            b.version = next_version++;
            keys[b.version] = {static_cast<std::int64_t>(bot),
                               static_cast<int>(keys.size() + 1)};
            ratings = [&] {
                LadderRatings again(model, keys);
                for (const auto& [v, r] : ratings.ratings()) {
                    again.set(v, r);
                }
                return again;
            }();
            b.version_matches = 0;
            b.version_running = 0;
            b.version_ready = now;
            b.first_played = false;
            continue;
        }
        now = next_end;
        if (running.empty()) {
            break;
        }
        const Running done = running.top();
        running.pop();
        // Each plays at its strength with a performance's spread; the best performance wins.
        std::vector<double> performance;
        performance.reserve(done.seats.size());
        for (const auto bot : done.seats) {
            performance.push_back(field[bot].strength + noise(rng));
        }
        std::vector<RatedSeat> seats;
        for (std::size_t i = 0; i < done.seats.size(); ++i) {
            int place = 1;
            for (const double other : performance) {
                place += other > performance[i] ? 1 : 0;
            }
            auto& b = field[done.seats[i]];
            seats.push_back({done.versions[i], place});
            --b.running;
            if (done.versions[i] == b.version) {
                ++b.version_matches;
                --b.version_running;
            }
        }
        ratings.apply(static_cast<std::int64_t>(++matches), seats);
    }

    // The order at the end against the true one.
    std::vector<double> truth, rated;
    for (const auto& b : field) {
        truth.push_back(b.strength);
        rated.push_back(ratings.current(b.version).conservative());
    }
    // The fewest matches any bot played in a whole hour, after the first day (or quarter).
    int fewest = 1 << 30;
    for (double hour = std::min(24 * 3600.0, end / 4); hour + 3600 <= end; hour += 3600) {
        for (const auto& b : field) {
            const auto count = std::ranges::count_if(
                b.starts, [&](double t) { return t >= hour && t < hour + 3600; });
            fewest = std::min(fewest, static_cast<int>(count));
        }
    }
    std::printf("{\"bots\": %zu, \"workers\": %zu, \"hours\": %.0f, \"matches\": %zu, "
                "\"spearman\": %.4f, \"longest_first_wait_s\": %.1f, \"fewest_per_hour\": %d, "
                "\"min_per_hour_goal\": %d}\n",
                bots, workers, hours, matches, spearman(truth, rated), longest_wait, fewest,
                rules.min_per_hour);
    return 0;
}
