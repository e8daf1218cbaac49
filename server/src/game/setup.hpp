#pragma once

#include "game/game.hpp"

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace arena {

/// Why a match could not be set up. `code` is the number the entry point logs after
/// "Error: "; a fatal spawn-point shortage has already been logged and ends the program
/// without that line.
struct SetupError {
    int code = 1;
    bool fatal = false;
};

using SetupResult = std::expected<Game, SetupError>;

/// A runner name split into its owner (the text before the last underscore) and its number
/// (after it); nothing when it has no underscore or no number there.
[[nodiscard]] std::optional<PlayerSpec> parse_player_name(const std::string& name);

/// Loads the map, parses the runner names and builds the game.
[[nodiscard]] SetupResult setup_match(const std::vector<std::string>& names,
                                      const std::string& map_file, std::uint32_t turn_limit,
                                      std::int32_t seed, std::ostream& log);

} // namespace arena
