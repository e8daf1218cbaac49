#pragma once

#include "world/map.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace gridarena {

/// The pixels of a map picture, top row first (row index = map y).
struct MapImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<arena::Rgb> pixels;

    [[nodiscard]] arena::Rgb at(std::uint32_t x, std::uint32_t y) const {
        return pixels[static_cast<std::size_t>(y) * width + x];
    }
};

/// What a bitmap file holds, read with the same rules as the game server, but with a
/// sentence for the person who made the file when it cannot be used.
struct BitmapRead {
    MapImage image;
    std::vector<std::string> notes; // header oddities the server ignores
};

[[nodiscard]] std::expected<BitmapRead, std::string> read_bmp(const std::string& path);

/// Writes an uncompressed 24-bit bitmap, the one format the server reads.
[[nodiscard]] std::expected<void, std::string> write_bmp(const MapImage& image,
                                                         const std::string& path);

/// Writes a PNG picture with `scale` x `scale` pixels per cell.
[[nodiscard]] std::expected<void, std::string> write_png(const MapImage& image, unsigned scale,
                                                         const std::string& path);

} // namespace gridarena
