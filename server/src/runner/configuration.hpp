#pragma once

#include "game/setup.hpp"
#include "runner/channel.hpp"

#include <cstdint>
#include <expected>
#include <functional>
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

    friend bool operator==(const MatchConfig&, const MatchConfig&) = default;
};

/// Seconds since the epoch; the seed when the configuration gives none.
using SecondsClock = std::function<std::int64_t()>;

[[nodiscard]] std::int64_t wall_clock_seconds();

/// Parses a configuration reply body: the player names line, then the map file, the turn limit
/// and an optional seed. A missing map file or turn limit is logged and gives error code 1.
[[nodiscard]] std::expected<MatchConfig, int>
parse_configuration(std::istream& body, std::ostream& log,
                    const SecondsClock& clock = wall_clock_seconds);

/// Sets the match up from the configuration reply; its status is not looked at.
[[nodiscard]] SetupResult read_configuration(const Reply& configuration, std::ostream& log);
/// Reads the configuration reply and sets the match up.
[[nodiscard]] SetupResult read_configuration(Channel& link, std::ostream& log);

} // namespace arena
