/*
 * Turns what was recorded during a match into its verdicts: a status and report for each bot, a
 * ranking of players, and how the match ended. A bot's facts are first reduced to a single status,
 * and that status then decides which explanations, log lines and hints its report carries. The
 * functions keep no state between calls; they work on their arguments, though building a report
 * may write to the bot's log and ranking reorders the caller's list. Both the bot status and the
 * match end come from ordered checks in which the first hit wins, so moving a check changes
 * results.
 */
#include "run/outcome.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <fmt/ranges.h>

namespace gridarena {

namespace {

struct StatusWord {
    BotStatus status;
    std::string_view word;
};

// Every status with its word, in the order of the enumeration: most serious last.
constexpr std::array<StatusWord, 9> status_words = {{
    {BotStatus::Ok, "ok"},
    {BotStatus::Timeout, "timeout"},
    {BotStatus::InvalidAnswers, "invalid answers"},
    {BotStatus::NotPlayed, "not played"},
    {BotStatus::NeverEntered, "never entered"},
    {BotStatus::LostAtInit, "lost at INIT"},
    {BotStatus::ClosedInput, "closed its input"},
    {BotStatus::Crashed, "crashed"},
    {BotStatus::Killed, "killed"},
}};

// Runs at compile time and ties the table to the enumeration, because status_name uses a status's
// value as its index. A new status needs a row at the same position and a larger array size. With
// the size raised but the row forgotten, the last row is zero-filled, its status reads as Ok (0)
// instead of 9, and the build stops.
constexpr bool in_enumeration_order() {
    for (std::size_t i = 0; i < status_words.size(); ++i) {
        if (static_cast<std::size_t>(status_words[i].status) != i) {
            return false;
        }
    }
    return true;
}
static_assert(in_enumeration_order(), "a status's place in the table is its value");

} // namespace

std::string_view status_name(BotStatus status) {
    // A value beyond the table makes at() throw std::out_of_range.
    return status_words.at(static_cast<std::size_t>(status)).word;
}

std::optional<BotStatus> status_named(std::string_view word) {
    // The whole word must match, including case and spaces: "Crashed" finds nothing.
    const auto* found = std::ranges::find(status_words, word, &StatusWord::word);
    if (found == status_words.end()) {
        return std::nullopt;
    }
    return found->status;
}

// Tests run from the most serious status down. A bot with three timeouts that the runner then
// killed is Killed; its timeouts survive only as a count in the report.
BotStatus bot_status(const BotRecord& r, bool match_completed) {
    if (r.killed_by_runner) {
        return BotStatus::Killed;
    }
    if (r.ended_early) {
        return BotStatus::Crashed;
    }
    if (r.closed_input) {
        return BotStatus::ClosedInput;
    }
    if (r.lost_at_init) {
        return BotStatus::LostAtInit;
    }
    if (r.never_entered) {
        return BotStatus::NeverEntered;
    }
    // In a completed match, a bot that received nothing passes this test and is judged by its
    // counters below.
    if (!r.received_any && !match_completed) {
        return BotStatus::NotPlayed;
    }
    // One refused or unreadable answer outweighs however many timeouts there were.
    if (r.refused > 0 || r.not_understood > 0) {
        return BotStatus::InvalidAnswers;
    }
    if (r.timeouts > 0) {
        return BotStatus::Timeout;
    }
    return BotStatus::Ok;
}

namespace {

// Sanitizers and some language runtimes reserve a huge address range at start; under the
// address space limit that fails before the bot's own code runs, with words that do not name
// the limit. The bot's log and the results table say which limit it was.
std::optional<std::string> memory_limit_hint(CappedLog& log, std::string_view unfinished_output,
                                             std::optional<std::uint64_t> memory_mb) {
    if (!memory_mb) {
        return std::nullopt;
    }
    constexpr std::string_view reservation_failures[] = {
        "ReserveShadowMemoryRange failed", // AddressSanitizer, ThreadSanitizer, MemorySanitizer
        "Perhaps you're using ulimit -v",
        "Could not reserve enough space", // a Java virtual machine
        "Failed to reserve memory",
    };
    // The failure text may sit in the log or in output that never formed a finished line, so both
    // are searched.
    if (std::ranges::none_of(reservation_failures, [&](std::string_view text) {
            return log.tail_holds(text) || unfinished_output.find(text) != std::string_view::npos;
        })) {
        return std::nullopt;
    }
    log.note(fmt::format(
        "the program could not reserve its memory: its address space is limited to "
        "limits.memory_mb = {} MiB. Programs built with a sanitizer (e.g. -fsanitize=address) "
        "and some virtual machines reserve far more; give them \"limits\": {{\"memory_mb\": null}} "
        "or --memory-mb none",
        *memory_mb));
    return fmt::format("needs more address space than limits.memory_mb = {}", *memory_mb);
}

} // namespace

BotReport bot_report(const BotRecord& record, bool match_completed, std::optional<ExitStatus> exit,
                     CappedLog& log, std::optional<std::uint64_t> memory_mb) {
    BotReport r;
    r.name = record.name;
    r.status = bot_status(record, match_completed);
    r.timeouts = record.timeouts;
    r.refused = record.refused;
    r.not_understood = record.not_understood;
    r.refused_orders = record.refused_orders;
    r.turn_times = record.turn_ms.summary();
    r.init_times = record.init_ms.summary();
    // Only these four statuses get a reason here; Killed and Timeout can still get one from the
    // answer mistakes below.
    switch (r.status) {
    case BotStatus::LostAtInit:
        r.reason = record.lost_at_init;
        break;
    case BotStatus::NeverEntered:
        r.reason = record.never_entered;
        break;
    case BotStatus::ClosedInput:
        r.reason = "it can be sent no message";
        break;
    case BotStatus::NotPlayed:
        r.reason = "the match failed before it was sent anything";
        break;
    default:
        break;
    }
    // Why its answers failed, when the runner could tell: the two mistakes of a first bot.
    std::vector<std::string> why;
    if (record.answered_at_exit) {
        why.emplace_back(record.timeouts > 1
                             ? "the answers came only when the program exited: flush your output"
                             : "the answer came only when the program exited: flush your output");
    }
    if (record.unterminated > 0) {
        why.emplace_back("lines came without the closing '.'");
    }
    // A bot lost at INIT already has a reason, so the explanation follows it after a colon; for
    // Killed and Timeout it becomes the whole reason.
    if (!why.empty() && (r.status == BotStatus::LostAtInit || r.status == BotStatus::Killed ||
                         r.status == BotStatus::Timeout)) {
        const std::string told = fmt::format("{}", fmt::join(why, "; "));
        r.reason = r.reason ? fmt::format("{}: {}", *r.reason, told) : told;
    }
    r.exit = exit;
    // Must come before the log tail is read below: the hint also adds a note to the log, and the
    // tail should include it.
    if (r.status == BotStatus::Crashed) {
        r.hint = memory_limit_hint(log, record.unfinished_output, memory_mb);
    }
    if (r.status != BotStatus::Ok) {
        r.last_message = record.last_message_text();
        if (!log.empty()) {
            r.log_tail = log.tail();
        }
    }
    return r;
}

std::vector<std::string> output_cuts(const BotRecord& record, const IoLog& io, const CappedLog& log,
                                     const MatchLimits& limits) {
    std::vector<std::string> cut;
    if (log.cut()) {
        cut.push_back(fmt::format("its log was cut at log_bytes = {}", limits.log_bytes));
    }
    if (io.cut()) {
        cut.push_back(fmt::format("its transcript was cut at io_bytes = {}", io.cap()));
    }
    if (record.notes_dropped > 0) {
        cut.push_back(fmt::format("{} \"not understood\" notes past notes_per_answer = {} were "
                                  "not listed",
                                  record.notes_dropped, limits.notes_per_answer));
    }
    if (record.drawings_dropped > 0) {
        cut.push_back(fmt::format("{} debug drawings past drawings_per_turn = {} were not drawn",
                                  record.drawings_dropped, limits.drawings_per_turn));
    }
    return cut;
}

void rank_players(std::vector<PlayerReport>& players,
                  const std::map<std::string, std::int64_t>& scores) {
    for (auto& p : players) {
        // A player missing from the scores keeps whatever score it already had.
        if (const auto it = scores.find(p.name); it != scores.end()) {
            p.score = it->second;
        }
    }
    std::ranges::sort(players, [](const PlayerReport& a, const PlayerReport& b) {
        if (a.score.has_value() != b.score.has_value()) {
            return a.score.has_value();
        }
        // Here both scores are present or both absent, so unequal ones can be dereferenced. Two
        // absent scores compare equal and fall through to the name.
        if (a.score != b.score) {
            return *a.score > *b.score;
        }
        return a.name < b.name;
    });
    for (std::size_t i = 0; i < players.size(); ++i) {
        if (!players[i].score) {
            continue;
        }
        // Relies on the sort above, which puts equal scores side by side and players without one
        // last. Scores 50, 50, 30 give ranks 1, 1, 3: a tie copies the previous rank, and the next
        // player's rank is its position.
        const bool tie = i > 0 && players[i - 1].score == players[i].score;
        players[i].rank = tie ? players[i - 1].rank : std::optional<int>(static_cast<int>(i) + 1);
    }
}

} // namespace gridarena

namespace gridarena {

std::pair<MatchOutcome::End, std::string> match_end(const EndFacts& f) {
    using End = MatchOutcome::End;
    // Comes first because an interruption may also leave the server without an end or exit status,
    // which the later checks would blame on the server.
    if (f.interrupted) {
        return {End::Interrupted, f.problem.empty() ? "interrupted" : f.problem};
    }
    if (f.output_error) {
        return {End::OutputFailed, *f.output_error};
    }
    // A problem the loop noted fails the match even if the end was received.
    if (!f.end_received || !f.problem.empty()) {
        return {End::ServerFailed,
                f.problem.empty() ? "the server ended before the match was over" : f.problem};
    }
    // Success means an exit status equal to a default-constructed ExitStatus. This precedes the
    // scores check, so a server that failed before sending scores is reported with its exit and
    // log.
    if (!f.server_started || !f.server_exit || *f.server_exit != ExitStatus{}) {
        return {End::ServerFailed,
                fmt::format("the server ended with {} after the match; the end of its log:\n{}",
                            f.server_exit ? f.server_exit->describe() : "no status",
                            f.server_log_end)};
    }
    if (!f.scores_received) {
        return {End::ServerFailed, "the server ended the match without sending scores"};
    }
    return {End::Completed, ""};
}

} // namespace gridarena
