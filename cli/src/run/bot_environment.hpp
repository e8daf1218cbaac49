#pragma once

#include "run/match_spec.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace gridarena {

/// Environment variables, as name and value.
using Environment = std::vector<std::pair<std::string, std::string>>;

/// The id the server gives each bot: the bot names in the order the runner sends them to the
/// server, shuffled with the match's seed by the server's own code. A bot's id is its place in
/// the turn order (bots act in ascending id) and the line of its spawn point in the SPAWN_INFO
/// section of INIT, which the server does not otherwise tell the bot.
[[nodiscard]] std::map<std::string, std::uint32_t>
server_bot_ids(const std::vector<std::string>& names, std::int32_t seed);

/// What a bot finds in its environment beside what the runner inherited: its name, its id in
/// the server (from `ids`, when it is there), the match's turn count and seed.
[[nodiscard]] Environment bot_environment(const std::string& name, const MatchSpec& match,
                                          std::int32_t seed,
                                          const std::map<std::string, std::uint32_t>& ids);

} // namespace gridarena
