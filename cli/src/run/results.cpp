/*
 * Turns the reports on players and their bots into the two forms of a match's results: a JSON
 * object with the figures of each bot, and a text table that spells out only the bots with a
 * problem. Both are built from the same PlayerReport values and leave them unchanged. An absent
 * value becomes null in the JSON; in the table it becomes a dash or is left out. The last column
 * of the table is put together from one phrase per troubled bot, followed by the orders the game
 * refused.
 */
#include "run/results.hpp"

#include "common/utf8.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <map>
#include <nlohmann/json.hpp>

namespace gridarena {

namespace {

using json = nlohmann::ordered_json;

// Scales, rounds and scales back: 3.14 becomes 31.4, then 31, then 3.1. Halves go away from zero,
// so 2.25 becomes 2.3.
double tenth(double ms) {
    return std::round(ms * 10) / 10;
}

// The fields depend on what there is to say. Without answers there is only the count and the
// limit, since nothing has no mean or maximum. INIT times carry the maximum alone, TURN times also
// the mean and the 95th percentile. A limit that is not set is written as null.
json times_json(const AnswerTimes& t, std::optional<int> limit, bool init) {
    auto limit_json = limit ? json(*limit) : json();
    if (t.count == 0) {
        return json{{"count", 0}, {"limit", limit_json}};
    }
    if (init) {
        return json{{"count", t.count}, {"max", tenth(t.max)}, {"limit", limit_json}};
    }
    return json{{"count", t.count},
                {"mean", tenth(t.mean)},
                {"p95", tenth(t.p95)},
                {"max", tenth(t.max)},
                {"limit", limit_json}};
}

} // namespace

// Players and bots keep the order in which they are passed in, and the keys keep the order in
// which they are written here, because the JSON type is the ordered one.
nlohmann::ordered_json results_json(std::int32_t seed, std::uint32_t turns, const std::string& map,
                                    bool completed, const std::vector<PlayerReport>& players,
                                    const AnswerLimits& limits) {
    json out = json::object();
    out["seed"] = seed;
    out["turns"] = turns;
    out["map"] = map;
    out["completed"] = completed;
    json list = json::array();
    for (const auto& p : players) {
        json bots = json::array();
        for (const auto& b : p.bots) {
            // One of two keys is written, signal or code, so that death by signal 9 cannot be
            // taken for exit code 9. The field stays null while no exit status is known.
            json exit = nullptr;
            if (b.exit) {
                exit = b.exit->signalled ? json{{"signal", b.exit->value}}
                                         : json{{"code", b.exit->value}};
            }
            bots.push_back(json{{"name", b.name},
                                {"status", status_name(b.status)},
                                {"timeouts", b.timeouts},
                                {"refused", b.refused},
                                {"not_understood", b.not_understood},
                                {"refused_orders", b.refused_orders},
                                {"reason", b.reason ? json(*b.reason) : json()},
                                {"exit", exit},
                                {"last_message", b.last_message ? json(*b.last_message) : json()},
                                {"log_tail", b.log_tail ? json(*b.log_tail) : json()},
                                {"cut", b.cut},
                                {"answer_ms", times_json(b.turn_times, limits.turn_ms, false)},
                                {"init_ms", times_json(b.init_times, limits.init_ms, true)}});
        }
        list.push_back(json{{"name", p.name},
                            {"score", p.score ? json(*p.score) : json()},
                            {"rank", p.rank ? json(*p.rank) : json()},
                            {"bots", bots}});
    }
    out["players"] = list;
    return out;
}

namespace {

// The last line a bot wrote in its log, cut to a length that fits a table row.
std::optional<std::string> last_log_line(const std::optional<std::string>& tail) {
    if (!tail) {
        return std::nullopt;
    }
    std::string_view text = *tail;
    // The end is trimmed before the last newline is looked for; otherwise a log that ends in a
    // newline would give an empty line. A log of "start", "Error" and a final newline gives
    // "Error". A log of nothing but blanks and newlines gives no line at all.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    if (const auto nl = text.rfind('\n'); nl != std::string_view::npos) {
        text = text.substr(nl + 1);
    }
    constexpr std::size_t longest = 100;
    // Counted in bytes: a line of 150 gives its first 100 and three dots, 103 in all.
    if (text.size() > longest) {
        return std::string(text.substr(0, longest)) + "...";
    }
    return std::string(text);
}

// The orders of a player's bots that the game refused, by kind and reason, most first:
// "orders refused: 10 moves (too far), 2 shots (cooldown)". A bot whose orders are refused plays
// on as if it had not given them, which the score alone does not show.
std::optional<std::string> refused_orders_summary(const PlayerReport& p) {
    // The keys are the texts the Router counts under, such as "move: too far", so the same kind
    // and reason add up over all the player's bots.
    std::map<std::string, int> totals;
    for (const auto& b : p.bots) {
        for (const auto& [what, count] : b.refused_orders) {
            totals[what] += count;
        }
    }
    if (totals.empty()) {
        return std::nullopt;
    }
    std::vector<std::pair<std::string, int>> sorted(totals.begin(), totals.end());
    // The map hands its entries over sorted by key and the stable sort keeps that order among
    // equal counts, so ties come out alphabetically.
    std::ranges::stable_sort(sorted,
                             [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> parts;
    for (const auto& [what, count] : sorted) {
        // For "move: too far" with a count of 10 the colon is at 4, the order is "move" and the
        // reason starts at 6, which gives "10 moves (too far)".
        const auto colon = what.find(": ");
        const std::string order = what.substr(0, colon);
        // Whatever is neither move nor shoot is printed as ping, so a further kind of order needs
        // a case of its own here.
        const std::string noun = order == "move" ? "move" : order == "shoot" ? "shot" : "ping";
        parts.push_back(fmt::format("{} {}{} ({})", count, noun, count == 1 ? "" : "s",
                                    colon == std::string::npos ? "" : what.substr(colon + 2)));
    }
    return fmt::format("orders refused: {}", fmt::join(parts, ", "));
}

// Builds one phrase such as "alice_1 crashed (2 timeouts, ...)": name and status first, then the
// details that apply, in the fixed order of the tests below. Without details there are no
// brackets.
std::string bot_problem(const BotReport& b) {
    std::string text = fmt::format("{} {}", b.name, status_name(b.status));
    std::vector<std::string> details;
    // For these two states the status name stands without the reason.
    if (b.reason && b.status != BotStatus::ClosedInput && b.status != BotStatus::NotPlayed) {
        details.push_back(*b.reason);
    }
    if (b.not_understood > 0) {
        details.push_back(fmt::format("{} line{} not understood", b.not_understood,
                                      b.not_understood == 1 ? "" : "s"));
    }
    if (b.timeouts > 0) {
        details.push_back(fmt::format("{} timeout{}", b.timeouts, b.timeouts == 1 ? "" : "s"));
    }
    if (b.refused > 0) {
        details.push_back(fmt::format("{} refused", b.refused));
    }
    if (b.status == BotStatus::Crashed && b.exit) {
        details.push_back(b.exit->describe());
    }
    // A hint takes the place of the log's last line, which is quoted only for a crash that has no
    // hint.
    if (b.hint) {
        details.push_back(*b.hint);
    } else if (b.status == BotStatus::Crashed) {
        // What a program says as it fails is usually why.
        if (auto line = last_log_line(b.log_tail)) {
            details.push_back(fmt::format("its log ends \"{}\"", *line));
        }
    }
    if (!details.empty()) {
        text += " (" + fmt::format("{}", fmt::join(details, ", ")) + ")";
    }
    return text;
}

} // namespace

// All rows are made as text first, the headings among them, since the width of a column is known
// only when its last cell has been formatted.
std::string results_table(const std::vector<PlayerReport>& players) {
    struct Row {
        std::string rank, name, score, times, bots;
    };
    std::vector<Row> rows{{"rank", "player", "score", "answer ms", "bots"}};
    for (const auto& p : players) {
        std::vector<std::string> problems;
        for (const auto& b : p.bots) {
            if (b.status != BotStatus::Ok) {
                problems.push_back(bot_problem(b));
            }
        }
        // Bots write what they like into their logs and answers; the table quotes some of it.
        if (problems.empty()) {
            // Tested before the refused orders are added, so both can stand side by side: "3 ok;
            // orders refused: 2 shots (cooldown)".
            problems.push_back(fmt::format("{} ok", p.bots.size()));
        }
        if (auto refused = refused_orders_summary(p)) {
            problems.push_back(std::move(*refused));
        }
        // Applied after joining, so that each quoted part goes through it, whichever detail it
        // came from.
        std::string bots = printable(fmt::format("{}", fmt::join(problems, "; ")));
        // Mean, 95th percentile and longest of the TURN answers of all the player's bots.
        const auto& t = p.turn_times;
        std::string times =
            t.count == 0 ? "-" : fmt::format("{:.1f}/{:.1f}/{:.1f}", t.mean, t.p95, t.max);
        rows.push_back(Row{p.rank ? std::to_string(*p.rank) : "-", p.name,
                           p.score ? std::to_string(*p.score) : "-", std::move(times),
                           std::move(bots)});
    }
    // Widths are counted in bytes. The bots column needs none, as nothing follows it on the line.
    std::size_t w_rank = 0, w_name = 0, w_score = 0, w_times = 0;
    for (const auto& r : rows) {
        w_rank = std::max(w_rank, r.rank.size());
        w_name = std::max(w_name, r.name.size());
        w_score = std::max(w_score, r.score.size());
        w_times = std::max(w_times, r.times.size());
    }
    std::string out;
    for (const auto& r : rows) {
        // Rank and score are aligned right, the other columns left. Each width is an argument
        // directly after its value, so the pairs must stay together when a column is added.
        out += fmt::format("{:>{}}  {:<{}}  {:>{}}  {:<{}}  {}\n", r.rank, w_rank, r.name, w_name,
                           r.score, w_score, r.times, w_times, r.bots);
    }
    return out;
}

} // namespace gridarena
