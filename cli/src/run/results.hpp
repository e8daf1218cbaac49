#pragma once

#include "common/process.hpp"

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace gridarena {

/// What happened to one bot process during a match.
struct BotReport {
    std::string name;
    std::string status = "ok"; // ok, timeout, crashed, killed, invalid answers
    int timeouts = 0;
    int refused = 0;
    std::optional<ExitStatus> exit;
    std::optional<std::string> last_message; // only for a bot that failed
    std::optional<std::string> log_tail;     // only for a bot that failed and wrote something
    std::optional<std::string> hint; // the likely cause, when the runner can tell (table only)
};

struct PlayerReport {
    std::string name;
    std::optional<std::int64_t> score; // none when the match ended before the scores came
    std::optional<int> rank;
    std::vector<BotReport> bots;
};

/// The facts a bot's status is decided from, most serious first.
struct BotFacts {
    bool killed_by_runner = false;
    bool ended_early = false;      // exited (or closed its output) before the match was over
    bool answers_rejected = false; // refused by size, or its class choice refused by the server
    int timeouts = 0;
};

[[nodiscard]] std::string bot_status(const BotFacts& facts);

/// Gives scores to players and sorts them: highest score first, equal scores share a rank,
/// then by name. Players without a score keep no rank and go last.
void rank_players(std::vector<PlayerReport>& players,
                  const std::map<std::string, std::int64_t>& scores);

[[nodiscard]] nlohmann::ordered_json results_json(std::int32_t seed, std::uint32_t turns,
                                                  const std::string& map, bool completed,
                                                  const std::vector<PlayerReport>& players);

/// The table printed at the end of a match: rank, player, score and the bots' problems.
[[nodiscard]] std::string results_table(const std::vector<PlayerReport>& players);

} // namespace gridarena
