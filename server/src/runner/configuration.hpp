#pragma once

#include "game/setup.hpp"
#include "runner/runner_link.hpp"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace arena {

/// What the runner's first reply carries.
struct MatchConfig {
    std::vector<std::string> player_names;
    std::string map_file;
    std::uint32_t turn_limit = 0;
    std::int32_t seed = 0;
};

/// Reads the configuration reply and sets the match up.
[[nodiscard]] SetupResult read_configuration(RunnerLink& link, std::ostream& log);

} // namespace arena
