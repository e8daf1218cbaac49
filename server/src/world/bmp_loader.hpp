#pragma once

#include "world/map.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace arena {

enum class MapLoadError { CannotOpen, BadHeader, UnsupportedFormat, InvalidColour };

/// Pixel rows of a bitmap, row index = map y (top row first), column index = map x.
using PixelRows = std::vector<std::vector<Rgb>>;

/// What exactly keeps a file from being read as a map bitmap, in the order of the checks.
enum class BitmapFault {
    CannotOpen,      // no such file, no permission, a directory: `system_error`
    ShortFileHeader, // fewer bytes than the 14-byte file header: `file_size`
    NotBitmap,       // the first two bytes are not "BM": `leading_bytes`
    NoBitsPerPixel,  // the file ends before the bits-per-pixel field at offset 28
    BitsPerPixel,    // the field is not 24: `bits_per_pixel`
    TopDown,         // a negative height: `height`
    NoCells,         // a width of 0 or less, or a height of 0: `width`, `height`
    PixelDataShort,  // the pixel rows reach past the end of the file: `pixel_end`, `file_size`
};

/// Why a bitmap file could not be read, with what its header held as far as it was read, so
/// that a tool can phrase its own explanation.
struct BitmapError {
    BitmapFault fault = BitmapFault::CannotOpen;
    std::error_code system_error;
    std::uint64_t file_size = 0;
    std::array<unsigned char, 4> leading_bytes{}; // the first bytes; zero past the file's end
    std::uint32_t bits_per_pixel = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t pixel_offset = 0;
    std::uint64_t pixel_end = 0; // offset just past the last pixel byte the picture needs

    /// The load error the server reports for this fault.
    [[nodiscard]] MapLoadError kind() const;
};

/// The server's log line for a failed read of `path` (without its line end).
[[nodiscard]] std::string log_text(const BitmapError& error, const std::string& path);

/// A bitmap file as read: its pixels and the header fields that do not change them.
struct BitmapFile {
    PixelRows rows;
    std::uint64_t file_size = 0;
    std::uint32_t file_size_field = 0;
    std::optional<std::uint32_t> compression; // absent when the file ends before the field
};

/// Reads a 24-bit bitmap file without logging anything.
[[nodiscard]] std::expected<BitmapFile, BitmapError> read_bitmap_file(const std::string& path);

/// Reads a 24-bit bitmap file into pixel rows; logs the reason of a failure to `log`.
[[nodiscard]] std::expected<PixelRows, MapLoadError> read_bitmap(const std::string& path,
                                                                 std::ostream& log);

/// Decodes pixel rows into tiles, spawn points and zone seeds.
[[nodiscard]] std::expected<Map, MapLoadError> decode_tiles(const PixelRows& rows,
                                                            std::ostream& log);

[[nodiscard]] std::expected<Map, MapLoadError> load_map(const std::string& path, std::ostream& log);

} // namespace arena
