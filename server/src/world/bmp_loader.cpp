#include "world/bmp_loader.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>

namespace arena {

namespace {

constexpr std::uint16_t supported_bits_per_pixel = 24;
constexpr std::size_t file_header_size = 14;
constexpr std::streamoff bits_per_pixel_offset = 28;
constexpr std::streamoff width_offset = 18;
constexpr std::streamoff height_offset = 22;

void log_line(std::ostream& log, const std::string& text) {
    log << text << '\n' << std::flush;
}

std::uint32_t little_endian(const unsigned char* bytes, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = count; i-- > 0;) {
        value = (value << 8U) | bytes[i];
    }
    return value;
}

// Reads `count` (at most 4) bytes at `offset`; nothing when the file is shorter.
std::optional<std::uint32_t> read_field(std::ifstream& file, std::streamoff offset,
                                        std::size_t count) {
    std::array<unsigned char, 4> bytes{};
    file.clear();
    file.seekg(offset);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
    if (!file || static_cast<std::size_t>(file.gcount()) != count) {
        return std::nullopt;
    }
    return little_endian(bytes.data(), count);
}

std::optional<std::uint64_t> file_size(std::ifstream& file) {
    file.clear();
    file.seekg(0, std::ios::end);
    const std::streamoff end = file.tellg();
    if (!file || end < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(end);
}

} // namespace

std::expected<PixelRows, MapLoadError> read_bitmap(const std::string& path, std::ostream& log) {
    // A directory opens like a file on some systems but has no bytes to read.
    std::error_code ignored;
    std::ifstream file;
    if (!std::filesystem::is_directory(path, ignored)) {
        file.open(path, std::ios::binary);
    }
    if (!file.is_open()) {
        log_line(log, "Can not open file: " + path);
        return std::unexpected(MapLoadError::CannotOpen);
    }

    std::array<unsigned char, file_header_size> header{};
    file.read(reinterpret_cast<char*>(header.data()), header.size());
    if (static_cast<std::size_t>(file.gcount()) != header.size()) {
        log_line(log, "Error in parsing header");
        return std::unexpected(MapLoadError::BadHeader);
    }
    if (header[0] != 0x42 || header[1] != 0x4D) {
        log_line(log, "Unsupported file format, please use .bmp");
        return std::unexpected(MapLoadError::UnsupportedFormat);
    }
    const std::uint32_t pixel_offset = little_endian(&header[10], 4);

    const std::optional<std::uint32_t> bits_per_pixel = read_field(file, bits_per_pixel_offset, 2);
    if (!bits_per_pixel || *bits_per_pixel != supported_bits_per_pixel) {
        log_line(log, "Unsupported bits per pixel, please use " +
                          std::to_string(supported_bits_per_pixel));
        return std::unexpected(MapLoadError::UnsupportedFormat);
    }
    // Both fields lie before the bits per pixel, so they were in the file.
    const auto width = static_cast<std::int32_t>(*read_field(file, width_offset, 4));
    const auto height = static_cast<std::int32_t>(*read_field(file, height_offset, 4));

    // Top-down (negative height) and empty bitmaps are refused. Every pixel byte must be in the
    // file before anything is reserved for it, so a tiny file cannot claim a huge picture; the
    // padding after the last row may be missing.
    const std::optional<std::uint64_t> size = file_size(file);
    const std::uint64_t row_pixels = std::uint64_t{3} * static_cast<std::uint32_t>(width);
    const std::uint64_t row_padding = (4 - row_pixels % 4) % 4;
    const std::uint64_t row_stride = row_pixels + row_padding;
    // At most 2^31 rows of 6.4 * 10^9 bytes each: the product fits in 64 bits.
    const bool fits =
        width > 0 && height > 0 && size && pixel_offset <= *size &&
        row_stride * static_cast<std::uint64_t>(height - 1) + row_pixels <= *size - pixel_offset;
    if (!fits) {
        log_line(log, "Error in parsing header");
        return std::unexpected(MapLoadError::BadHeader);
    }

    PixelRows rows(static_cast<std::size_t>(height),
                   std::vector<Rgb>(static_cast<std::size_t>(width)));
    std::vector<unsigned char> row_bytes(static_cast<std::size_t>(row_pixels));
    file.clear();
    file.seekg(static_cast<std::streamoff>(pixel_offset));
    // The first row in the file is the bottom row of the picture.
    for (std::size_t y = rows.size(); y-- > 0;) {
        file.read(reinterpret_cast<char*>(row_bytes.data()),
                  static_cast<std::streamsize>(row_bytes.size()));
        if (static_cast<std::size_t>(file.gcount()) != row_bytes.size()) {
            // The size check above makes this a file that shrank while it was read.
            log_line(log, "Error in parsing header");
            return std::unexpected(MapLoadError::BadHeader);
        }
        std::vector<Rgb>& row = rows[y];
        for (std::size_t x = 0; x < row.size(); ++x) {
            const unsigned char* pixel = &row_bytes[3 * x];
            row[x] = Rgb{pixel[2], pixel[1], pixel[0]};
        }
        file.seekg(static_cast<std::streamoff>(row_padding), std::ios::cur);
    }
    return rows;
}

std::expected<Map, MapLoadError> decode_tiles(const PixelRows& rows, std::ostream& log) {
    Map map;
    map.height = static_cast<std::uint32_t>(rows.size());
    map.width = rows.empty() ? 0 : static_cast<std::uint32_t>(rows[0].size());
    map.tiles.reserve(rows.size());
    for (std::size_t y = 0; y < rows.size(); ++y) {
        std::vector<TileType>& tiles = map.tiles.emplace_back();
        tiles.reserve(rows[y].size());
        for (std::size_t x = 0; x < rows[y].size(); ++x) {
            const Rgb colour = rows[y][x];
            const std::optional<TileSpec> decoded = lookup_colour(colour);
            if (!decoded) {
                log_line(log, "Invalid color: " + std::to_string(colour.red) + " " +
                                  std::to_string(colour.green) + " " + std::to_string(colour.blue));
                return std::unexpected(MapLoadError::InvalidColour);
            }
            tiles.push_back(decoded->type);
            const Point cell{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
            if (decoded->type == TileType::SpawnPoint) {
                map.spawn_points.push_back(cell);
            } else if (decoded->type == TileType::ZoneCentre) {
                map.zone_seeds.push_back(ZoneSeed{cell, decoded->value});
            }
        }
    }
    return map;
}

std::expected<Map, MapLoadError> load_map(const std::string& path, std::ostream& log) {
    const std::expected<PixelRows, MapLoadError> rows = read_bitmap(path, log);
    if (!rows) {
        return std::unexpected(rows.error());
    }
    return decode_tiles(*rows, log);
}

} // namespace arena
