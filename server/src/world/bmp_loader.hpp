#pragma once

#include "world/map.hpp"

#include <expected>
#include <iosfwd>
#include <string>
#include <vector>

namespace arena {

enum class MapLoadError { CannotOpen, BadHeader, UnsupportedFormat, InvalidColour };

/// Pixel rows of a bitmap, row index = map y (top row first), column index = map x.
using PixelRows = std::vector<std::vector<Rgb>>;

/// Reads a 24-bit bitmap file into pixel rows; logs the reason of a failure to `log`.
[[nodiscard]] std::expected<PixelRows, MapLoadError> read_bitmap(const std::string& path,
                                                                 std::ostream& log);

/// Decodes pixel rows into tiles, spawn points and zone seeds.
[[nodiscard]] std::expected<Map, MapLoadError> decode_tiles(const PixelRows& rows,
                                                            std::ostream& log);

[[nodiscard]] std::expected<Map, MapLoadError> load_map(const std::string& path, std::ostream& log);

} // namespace arena
