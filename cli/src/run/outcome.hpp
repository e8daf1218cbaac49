#pragma once

#include "common/process.hpp"
#include "run/match_spec.hpp"
#include "run/router.hpp"
#include "run/run_output.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gridarena {

/// What became of one bot, most serious last.
enum class BotStatus {
    Ok,
    Timeout,        // some answers came too late
    InvalidAnswers, // answers refused by size, or lines the server cannot read
    NotPlayed,      // the match failed before the bot was sent anything
    NeverEntered,   // the server could not place it on the map
    LostAtInit,     // its INIT answer was late, unreadable or no class: out of the match
    ClosedInput,    // closed its standard input while the match went on
    Crashed,        // ended (or closed its output) before the match was over
    Killed,         // stopped by the runner after failed answers in a row
};

/// The word results.json and the table use: "ok", "timeout", "invalid answers", ...
[[nodiscard]] std::string_view status_name(BotStatus status);
/// The status a word of results.json stands for; nothing for a word this runner never writes.
[[nodiscard]] std::optional<BotStatus> status_named(std::string_view word);

/// What happened to one bot process during a match.
struct BotReport {
    std::string name;
    BotStatus status = BotStatus::Ok;
    int timeouts = 0;
    int refused = 0;
    int not_understood = 0;
    std::map<std::string, int> refused_orders; // "move: too far" 10: the game went on without them
    std::optional<std::string> reason;         // why it was out: lost at INIT, never entered, ...
    std::optional<ExitStatus> exit;
    std::optional<std::string> last_message; // only for a bot that failed
    std::optional<std::string> log_tail;     // only for a bot that failed and wrote something
    std::optional<std::string> hint; // the likely cause, when the runner can tell (table only)
    std::vector<std::string> cut;    // what of its output was not kept, and at which limit
    AnswerTimes turn_times = {};
    AnswerTimes init_times = {};
};

struct PlayerReport {
    std::string name;
    std::optional<std::int64_t> score; // none when the match ended before the scores came
    std::optional<int> rank;
    std::vector<BotReport> bots;
    AnswerTimes turn_times = {}; // over all its bots' TURN answers
};

/// The status of a bot from what the router saw, most serious fact first.
[[nodiscard]] BotStatus bot_status(const BotRecord& record, bool match_completed);

/// How a match ended and what became of every player.
struct MatchOutcome {
    enum class End {
        Completed,
        ServerFailed,
        OutputFailed,
        Interrupted,
        BotStartFailed,
        RecordingMismatch, // a fork's recording is not of the game the server plays
    };
    End end = End::Completed;
    std::string problem; // what went wrong, for the user, when not completed
    std::uint32_t frames = 0;
    std::vector<PlayerReport> players; // ranked
    /// A fork's bots that have a program, in the runner's order, and how each program's
    /// answers before the fork turn compared with the recorded ones.
    std::vector<std::pair<std::string, CatchUp>> catch_up;
};

/// One bot's report from what the router saw, how its process ended and its log. A crash
/// that comes from the address space limit gets a hint, and a note at the end of its log.
[[nodiscard]] BotReport bot_report(const BotRecord& record, bool match_completed,
                                   std::optional<ExitStatus> exit, CappedLog& log,
                                   std::optional<std::uint64_t> memory_mb);

/// What of a bot's output was not kept, one text per limit it reached: its log, its
/// transcript, the "not understood" notes of its answers, its debug drawings.
[[nodiscard]] std::vector<std::string> output_cuts(const BotRecord& record, const IoLog& io,
                                                   const CappedLog& log, const MatchLimits& limits);

/// Gives scores to players and sorts them: highest score first, equal scores share a rank,
/// then by name. Players without a score keep no rank and go last.
void rank_players(std::vector<PlayerReport>& players,
                  const std::map<std::string, std::int64_t>& scores);

} // namespace gridarena

namespace gridarena {

/// What the end of a match is decided from.
struct EndFacts {
    bool interrupted = false;
    std::string problem; // a failure the loop saw itself (server gone, cannot start it, ...)
    bool end_received = false;
    bool scores_received = false;
    bool server_started = false;
    std::optional<ExitStatus> server_exit;
    std::string server_log_end;              // the last lines of the server's log
    std::optional<std::string> output_error; // the first file that could not be written
};

/// How the match ended and, unless it completed, what to tell the user.
[[nodiscard]] std::pair<MatchOutcome::End, std::string> match_end(const EndFacts& facts);

} // namespace gridarena
