#pragma once

#include "map/map_image.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gridarena {

/// One character of the map text format and the colour it stands for.
struct LegendEntry {
    char symbol;
    arena::Rgb colour;
    std::string_view colour_name;
    std::string_view meaning;
};

/// One character per cell; lines starting with ';' are comments.
const std::vector<LegendEntry>& legend();

[[nodiscard]] std::optional<char> symbol_of(arena::Rgb colour);

/// A map picture from its text; every problem comes with its line and column.
[[nodiscard]] std::expected<MapImage, std::vector<std::string>>
parse_map_text(std::string_view text);

/// The text of a map picture; pixels of colours outside the legend are listed as errors.
[[nodiscard]] std::expected<std::string, std::vector<std::string>>
map_to_text(const MapImage& image);

} // namespace gridarena
