#pragma once

#include "map/map_image.hpp"

#include <string>
#include <vector>

namespace gridarena {

/// What `map check` finds: errors are what the server refuses, warnings are maps it loads
/// but that will not play well, facts describe the map.
struct CheckReport {
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    std::vector<std::string> facts;
};

[[nodiscard]] CheckReport check_map_file(const std::string& path);

/// The warnings and facts of a map the server loads.
void check_map_layout(const arena::Map& map, CheckReport& report);

/// The table colour nearest to one outside it, with its name.
[[nodiscard]] std::string nearest_allowed_colour(arena::Rgb colour);

} // namespace gridarena
