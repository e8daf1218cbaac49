#pragma once

#include "run/fork_script.hpp"
#include "run/match_spec.hpp"

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace gridarena {

/// A fork ready to be played: the recording it is played from, and what its turn stands for.
struct ForkPlan {
    ForkScript script;
    std::string at_text;   // "turn 57", or "turn 52, 5 turns before hunter_1 died (turn 57)"
    std::string from_text; // the recorded run as the user named it
};

/// Prepares the fork that `match.fork` names: the recorded run must be of this version (its
/// server too, unless `server_named`), hold the same match, and keep every bot's transcript
/// whole. `at` is a turn, `death:BOT[:n]` (the turn of the bot's n-th death, first by default)
/// or `capture:PLAYER[:n]` (the n-th turn in which the player's zone points per turn rise),
/// either with `-N` for N turns earlier; it is read against the recorded replay. Sets
/// `match.fork->at` and `earlier`. An error names the file or the flag and what is wrong.
[[nodiscard]] std::expected<ForkPlan, std::string> plan_fork(MatchSpec& match, std::string_view at,
                                                             bool server_named);

/// The turns in which each bot died in a recorded replay (one JSON frame per line): a bot in
/// one frame and not in the next died in the next one's turn.
[[nodiscard]] std::map<std::string, std::vector<std::uint32_t>>
deaths_in_replay(const std::vector<std::string>& frames);

/// The turns in which each player's zone points per turn rose (it took a zone, or another).
[[nodiscard]] std::map<std::string, std::vector<std::uint32_t>>
captures_in_replay(const std::vector<std::string>& frames);

} // namespace gridarena
