/*
 * Gives tests real bitmap files to read: a map drawn as text becomes a 24-bit BMP on disk, inside
 * a scratch directory that disappears with its owner. The directory object hands out paths, and
 * the writer builds the whole image in memory before opening the file, so an unknown map character
 * throws without leaving a file behind. The directory object must outlive each use of a path taken
 * from it.
 */
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace arena::testing {

// A directory of its own for one test, removed with everything in it afterwards.
class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the six X's in place with a unique suffix, so the string must be
        // writable, and it holds the real name only after the call.
        std::string pattern = (std::filesystem::temp_directory_path() / "arena-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~TempDir() {
        // The error_code overload reports failure without throwing for it, as an exception leaving
        // a destructor would end the test program.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the same directory a second time, possibly while the other object still
    // uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] std::string file(const std::string& name) const {
        return (path_ / name).string();
    }

private:
    std::filesystem::path path_;
};

// Writes a 24-bit bitmap of the map drawn as text (the characters of text_map) and returns its
// path.
inline std::string write_bmp(const std::string& path, const std::vector<std::string>& rows) {
    const auto height = static_cast<std::uint32_t>(rows.size());
    const auto width = rows.empty() ? 0U : static_cast<std::uint32_t>(rows.front().size());
    // Each stored row must fill a multiple of four bytes. Width 5 gives 15 bytes and 1 of padding;
    // width 4 gives 12, where the outer % 4 turns 4 into 0.
    const std::uint32_t padding = (4 - (3 * width) % 4) % 4;
    const std::uint32_t row_size = 3 * width + padding;
    const std::uint32_t data_offset = 54;
    std::vector<std::uint8_t> bytes(data_offset + row_size * height, 0);
    // Writes the low byte first, as the format wants: 54 becomes 54, 0, 0, 0.
    const auto put32 = [&bytes](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put32(2, static_cast<std::uint32_t>(bytes.size()));
    put32(10, data_offset);
    put32(14, 40);
    put32(18, width);
    put32(22, height);
    // Planes and bits per pixel are 16-bit fields; their high bytes stay zero from the vector's
    // fill.
    bytes[26] = 1;
    bytes[28] = 24;
    for (std::uint32_t y = 0; y < height; ++y) {
        // Rows are stored bottom-up.
        std::size_t at = data_offset + static_cast<std::size_t>(height - 1 - y) * row_size;
        for (const char cell : rows[y]) {
            std::uint8_t red = 255;
            std::uint8_t green = 255;
            std::uint8_t blue = 255;
            switch (cell) {
            case '.':
                break;
            case '#':
                red = green = blue = 0;
                break;
            case 'o':
                red = green = 0;
                break;
            case 'c':
                red = blue = 0;
                break;
            case 'S':
                green = 0;
                break;
            case 'Z':
                green = blue = 0;
                break;
            default:
                throw std::invalid_argument("unknown map character");
            }
            // Pixels are stored blue, green, red. The padding after the last pixel is left at
            // zero.
            bytes[at++] = blue;
            bytes[at++] = green;
            bytes[at++] = red;
        }
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // One check covers a failed open too, since writing to a stream that never opened leaves it
    // failed.
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
    return path;
}

} // namespace arena::testing
