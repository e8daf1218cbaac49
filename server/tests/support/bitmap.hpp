#pragma once

#include "support/text_map.hpp"
#include "world/map.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace arena::testing {

// Writes `count` bytes of `value`, least significant first, at `offset`.
inline void put_le(std::string& bytes, std::size_t offset, std::uint32_t value, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFFU);
    }
}

// How a test bitmap is laid out; the defaults give the plain file an ordinary tool writes.
struct BitmapLayout {
    std::uint32_t info_header_size = 40;
    std::uint32_t gap = 0; // extra bytes between the headers and the pixels
    std::uint16_t bits_per_pixel = 24;
    std::optional<std::int32_t> width = std::nullopt;  // overrides the width field
    std::optional<std::int32_t> height = std::nullopt; // overrides the height field
    std::uint32_t junk = 0; // written into every field the loader ignores
};

// The bytes of a 24-bit bitmap of the pixels, rows given top row first as the map sees them
// (the file stores them bottom-up). Row padding is filled with a non-zero byte, which the
// loader must skip.
inline std::string pixel_bitmap(const std::vector<std::vector<Rgb>>& rows,
                                const BitmapLayout& layout = {}) {
    const std::size_t width = rows.empty() ? 0 : rows[0].size();
    const std::size_t padding = (4 - (3 * width) % 4) % 4;
    const std::size_t offset = 14 + layout.info_header_size + layout.gap;
    std::string bytes(offset, '\0');
    bytes[0] = 'B';
    bytes[1] = 'M';
    put_le(bytes, 6, layout.junk, 4);
    put_le(bytes, 10, static_cast<std::uint32_t>(offset), 4);
    put_le(bytes, 14, layout.info_header_size, 4);
    put_le(bytes, 18, static_cast<std::uint32_t>(layout.width.value_or(static_cast<int>(width))),
           4);
    put_le(bytes, 22,
           static_cast<std::uint32_t>(layout.height.value_or(static_cast<int>(rows.size()))), 4);
    put_le(bytes, 26, 1, 2);
    put_le(bytes, 28, layout.bits_per_pixel, 2);
    for (std::size_t field = 30; field + 4 <= 14 + layout.info_header_size; field += 4) {
        put_le(bytes, field, layout.junk, 4); // compression, sizes, resolution, palette, masks
    }
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        for (const Rgb& pixel : *row) {
            bytes += static_cast<char>(pixel.blue);
            bytes += static_cast<char>(pixel.green);
            bytes += static_cast<char>(pixel.red);
        }
        bytes.append(padding, static_cast<char>(0xEE));
    }
    put_le(bytes, 2, static_cast<std::uint32_t>(bytes.size()) + layout.junk, 4);
    return bytes;
}

// The colour the loader reads as the tile of a map character (see tile_of_char).
inline Rgb colour_of_char(char cell) {
    const TileSpec decoded = tile_of_char(cell);
    for (const ColourEntry& entry : colour_table) {
        if (entry.decoded.type == decoded.type && entry.decoded.value == decoded.value) {
            return entry.colour;
        }
    }
    throw std::invalid_argument(std::string("no colour for map character '") + cell + "'");
}

// The bytes of a 24-bit bitmap of a map drawn as text (the characters of tile_of_char).
inline std::string text_bitmap(const std::vector<std::string>& rows) {
    std::vector<std::vector<Rgb>> pixels;
    for (const std::string& row : rows) {
        std::vector<Rgb>& line = pixels.emplace_back();
        for (const char cell : row) {
            line.push_back(colour_of_char(cell));
        }
    }
    return pixel_bitmap(pixels);
}

// Writes the bytes to a file and returns its path.
inline std::string write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
    return path;
}

// Writes a 24-bit bitmap of the map drawn as text and returns its path.
inline std::string write_bmp(const std::string& path, const std::vector<std::string>& rows) {
    return write_file(path, text_bitmap(rows));
}

// A directory of its own for one test, removed with everything in it afterwards.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "arena-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] std::string file(const std::string& name) const {
        return (path_ / name).string();
    }

private:
    std::filesystem::path path_;
};

} // namespace arena::testing
