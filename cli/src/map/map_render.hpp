#pragma once

#include "map/map_image.hpp"

#include <string>

namespace gridarena {

/// The map as coloured blocks for a terminal (two characters per cell, 24-bit colours).
[[nodiscard]] std::string render_terminal(const MapImage& image);

/// The map as text, one legend character per cell; '?' for colours outside the legend.
[[nodiscard]] std::string render_plain(const MapImage& image);

} // namespace gridarena
