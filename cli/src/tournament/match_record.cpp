/*
 * Reads a match's results and turns them into the places a tournament counts. read_match_record
 * loads the file and parse_match_record reduces each player's bots to one worst status and summed
 * faults; place_entrants then ranks the players in seat order. Parsing is lenient about optional
 * fields and strict about the player list and names, while a missing score or an incomplete match
 * is refused only when placing. Which statuses cost a player its place is decided by forfeits().
 */
#include "tournament/match_record.hpp"

#include "run/outcome.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace gridarena {

namespace {

using json = nlohmann::json;

// Higher is more serious, in the runner's order. A word this runner does not write (one of a
// later runner) is still a problem, ranked below every known one.
int severity(std::string_view status) {
    // The numeric order of BotStatus is the ranking, so reordering that enum changes which status
    // worst_status picks.
    const auto known = status_named(status);
    return known ? static_cast<int>(*known) : static_cast<int>(BotStatus::Ok);
}

std::string worst_status(const json& bots) {
    std::string worst = "ok";
    if (!bots.is_array()) {
        return worst;
    }
    for (const auto& bot : bots) {
        if (!bot.is_object() || !bot.contains("status") || !bot["status"].is_string()) {
            continue;
        }
        const auto status = bot["status"].get<std::string>();
        if (status == "ok") {
            continue;
        }
        // The first problem replaces "ok" without a comparison, as an unknown word has the
        // severity of Ok and would otherwise be lost. Between equals the earlier bot's status
        // stays.
        if (worst == "ok" || severity(status) > severity(worst)) {
            worst = status;
        }
    }
    return worst;
}

// A bot that stopped taking part through its own doing.
bool crashed(std::string_view status) {
    // An unknown word gives an empty result, which equals none of these, so it is not counted as a
    // crash; forfeits() treats the same word the opposite way.
    const auto known = status_named(status);
    return known == BotStatus::Killed || known == BotStatus::Crashed ||
           known == BotStatus::ClosedInput || known == BotStatus::LostAtInit;
}

int count_field(const json& bot, const char* key) {
    const auto it = bot.find(key);
    if (it == bot.end() || !it->is_number_integer()) {
        return 0;
    }
    // The clamp makes the cast to int fit: -3 becomes 0 and 5'000'000'000 becomes 1'000'000'000.
    return static_cast<int>(std::clamp<std::int64_t>(it->get<std::int64_t>(), 0, 1'000'000'000));
}

Faults bot_faults(const json& bots) {
    Faults faults;
    if (!bots.is_array()) {
        return faults;
    }
    for (const auto& bot : bots) {
        if (!bot.is_object()) {
            continue;
        }
        const auto status = bot.find("status");
        // A missing or non-text status adds no crash, but the bot's counters below are still
        // summed.
        if (status != bot.end() && status->is_string() && crashed(status->get<std::string>())) {
            ++faults.crashed;
        }
        faults.timeouts += count_field(bot, "timeouts");
        faults.refused += count_field(bot, "refused");
        faults.unreadable += count_field(bot, "not_understood");
    }
    return faults;
}

} // namespace

// A counter added to Faults must be summed here and tested in any(), or totals will leave it out.
Faults& Faults::operator+=(const Faults& other) {
    crashed += other.crashed;
    timeouts += other.timeouts;
    refused += other.refused;
    unreadable += other.unreadable;
    return *this;
}

// Answer lines the server could not read cost only the orders they held: the bot played on.
bool forfeits(std::string_view status) {
    // An empty result differs from both values, so a status word unknown to this runner forfeits.
    const auto known = status_named(status);
    return known != BotStatus::Ok && known != BotStatus::InvalidAnswers;
}

std::expected<MatchRecord, std::string> parse_match_record(std::string_view text) {
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::exception& e) {
        return std::unexpected(std::string("not valid JSON: ") + e.what());
    }
    if (!doc.is_object() || !doc.contains("players") || !doc["players"].is_array()) {
        return std::unexpected("no list of players");
    }
    MatchRecord record;
    // Anything but a true boolean, a missing field included, leaves the match incomplete, and
    // place_entrants refuses it.
    record.completed =
        doc.contains("completed") && doc["completed"].is_boolean() && doc["completed"].get<bool>();
    for (const auto& p : doc["players"]) {
        if (!p.is_object() || !p.contains("name") || !p["name"].is_string()) {
            return std::unexpected("a player without a name");
        }
        PlayedEntrant entrant;
        entrant.name = p["name"].get<std::string>();
        // A missing or fractional score, such as 12.5, stays empty without failing the parse.
        if (p.contains("score") && p["score"].is_number_integer()) {
            entrant.score = p["score"].get<std::int64_t>();
        }
        // A player without a "bots" field is read as having none: status "ok" and no faults.
        entrant.status = worst_status(p.value("bots", json::array()));
        entrant.faults = bot_faults(p.value("bots", json::array()));
        record.players.push_back(std::move(entrant));
    }
    return record;
}

std::expected<MatchRecord, std::string> read_match_record(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::unexpected(fmt::format("{} cannot be read", path.string()));
    }
    std::ostringstream text;
    text << in.rdbuf();
    auto record = parse_match_record(text.str());
    if (!record) {
        return std::unexpected(fmt::format("{}: {}", path.string(), record.error()));
    }
    return record;
}

std::expected<std::vector<Placing>, std::string>
place_entrants(const MatchRecord& record, const std::vector<std::string>& seats) {
    if (!record.completed) {
        return std::unexpected("the match did not complete");
    }
    std::vector<Placing> out;
    for (const auto& name : seats) {
        const auto it = std::ranges::find(record.players, name, &PlayedEntrant::name);
        if (it == record.players.end()) {
            return std::unexpected(fmt::format("{} is missing from the results", name));
        }
        if (!it->score) {
            return std::unexpected(fmt::format("{} has no score", name));
        }
        // The rank 0 only fills the field; real ranks need the whole list and are set below.
        out.push_back({name, *it->score, 0, it->status, it->faults});
    }
    // The loop has shown that each seat has a result; comparing the sizes catches a result without
    // a seat.
    if (record.players.size() != seats.size()) {
        return std::unexpected("the results name other players than the match");
    }
    const auto failed = [](const Placing& p) { return forfeits(p.status); };
    // Forfeiters come right after the healthy entrants. Healthy scores 10, 10 and 7 beside a
    // forfeiter with 50 give ranks 1, 1, 3 and 4. If everyone forfeits, healthy is 0 and all share
    // rank 1.
    const int healthy = static_cast<int>(std::ranges::count_if(out, std::not_fn(failed)));
    for (auto& p : out) {
        if (failed(p)) {
            p.rank = healthy + 1;
            continue;
        }
        p.rank = 1;
        for (const auto& other : out) {
            // Only strictly higher healthy scores push a rank down, which is what makes equal
            // scores tie and leaves a gap after them.
            if (!failed(other) && other.score > p.score) {
                ++p.rank;
            }
        }
    }
    return out;
}

} // namespace gridarena
