/*
 * Turns a 24-bit bitmap into a Map in two stages: the file's bytes become pixel rows, top row
 * first, and an exact colour lookup then turns the pixels into tiles, spawn points and zone seeds.
 * The reader checks the header step by step and fills one BitmapError on the way, so a failure
 * carries what was read before it. It logs nothing; the function wrapped around it writes the log
 * line and reduces the fault to a MapLoadError. A failure in either stage ends the load without a
 * partial Map.
 */
#include "world/bmp_loader.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <utility>

namespace arena {

namespace {

constexpr std::uint16_t supported_bits_per_pixel = 24;
constexpr std::size_t file_header_size = 14;
// These offsets count from the start of the file, not from the end of the file header.
constexpr std::streamoff bits_per_pixel_offset = 28;
constexpr std::streamoff width_offset = 18;
constexpr std::streamoff height_offset = 22;
constexpr std::streamoff compression_offset = 30;

void log_line(std::ostream& log, const std::string& text) {
    log << text << '\n' << std::flush;
}

// Starts with the last byte, the most significant one, and shifts the earlier ones in below it:
// the bytes 0x18 0x00 give 0x0018, which is 24. More than 4 bytes would push the top ones out of
// the result.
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
    // A read past the end leaves the stream failed, and seekg does nothing on a failed stream, so
    // the state is reset before each field.
    file.clear();
    file.seekg(offset);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
    if (!file || static_cast<std::size_t>(file.gcount()) != count) {
        return std::nullopt;
    }
    return little_endian(bytes.data(), count);
}

// Leaves the read position at the end of the file, so the caller has to seek before it reads on.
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

MapLoadError BitmapError::kind() const {
    switch (fault) {
    case BitmapFault::CannotOpen:
        return MapLoadError::CannotOpen;
    case BitmapFault::NotBitmap:
    case BitmapFault::NoBitsPerPixel:
    case BitmapFault::BitsPerPixel:
        return MapLoadError::UnsupportedFormat;
    case BitmapFault::ShortFileHeader:
    case BitmapFault::TopDown:
    case BitmapFault::NoCells:
    case BitmapFault::PixelDataShort:
        break;
    }
    return MapLoadError::BadHeader;
}

std::string log_text(const BitmapError& error, const std::string& path) {
    switch (error.kind()) {
    case MapLoadError::CannotOpen:
        return "Can not open file: " + path;
    case MapLoadError::UnsupportedFormat:
        // Both remaining faults of this kind share the message below: a file that ends before the
        // field is reported like one with another depth.
        if (error.fault == BitmapFault::NotBitmap) {
            return "Unsupported file format, please use .bmp";
        }
        return "Unsupported bits per pixel, please use " + std::to_string(supported_bits_per_pixel);
    case MapLoadError::BadHeader:
    case MapLoadError::InvalidColour:
        break;
    }
    return "Error in parsing header";
}

std::expected<BitmapFile, BitmapError> read_bitmap_file(const std::string& path) {
    BitmapError error;
    const auto fail = [&error](BitmapFault fault) {
        error.fault = fault;
        return std::unexpected(error);
    };
    // A directory opens like a file on some systems but has no bytes to read.
    std::error_code is_directory_error;
    std::ifstream file;
    if (std::filesystem::is_directory(path, is_directory_error)) {
        error.system_error = std::make_error_code(std::errc::is_a_directory);
        return fail(BitmapFault::CannotOpen);
    }
    // A failed open need not set errno, so a stale value is cleared first and ENOENT stands in
    // when nothing was set.
    errno = 0;
    file.open(path, std::ios::binary);
    if (!file.is_open()) {
        error.system_error = std::error_code(errno != 0 ? errno : ENOENT, std::generic_category());
        return fail(BitmapFault::CannotOpen);
    }
    // An unknown size counts as 0 and so fails the pixel data check below, as even one pixel needs
    // 3 bytes.
    error.file_size = file_size(file).value_or(0);
    file.clear();
    file.seekg(0);

    std::array<unsigned char, file_header_size> header{};
    file.read(reinterpret_cast<char*>(header.data()), header.size());
    // Copied before the length check, so that a file too short for the header still reports the
    // bytes it has.
    std::copy_n(header.begin(), error.leading_bytes.size(), error.leading_bytes.begin());
    if (static_cast<std::size_t>(file.gcount()) != header.size()) {
        return fail(BitmapFault::ShortFileHeader);
    }
    if (header[0] != 0x42 || header[1] != 0x4D) {
        return fail(BitmapFault::NotBitmap);
    }
    error.pixel_offset = little_endian(&header[10], 4);

    const std::optional<std::uint32_t> bits_per_pixel = read_field(file, bits_per_pixel_offset, 2);
    if (!bits_per_pixel) {
        return fail(BitmapFault::NoBitsPerPixel);
    }
    error.bits_per_pixel = *bits_per_pixel;
    if (*bits_per_pixel != supported_bits_per_pixel) {
        return fail(BitmapFault::BitsPerPixel);
    }
    // Both fields lie before the bits per pixel, so they were in the file.
    const auto width = static_cast<std::int32_t>(read_field(file, width_offset, 4).value_or(0));
    const auto height = static_cast<std::int32_t>(read_field(file, height_offset, 4).value_or(0));
    error.width = width;
    error.height = height;
    // Tested before the width, so a picture with a negative height is TopDown whatever its width.
    if (height < 0) {
        return fail(BitmapFault::TopDown);
    }
    // Past this check both sizes are at least 1, which the unsigned conversions and height - 1
    // below rely on.
    if (width <= 0 || height == 0) {
        return fail(BitmapFault::NoCells);
    }

    // Every pixel byte must be in the file before anything is reserved for it, so a tiny file
    // cannot claim a huge picture; the padding after the last row may be missing.
    const std::uint64_t row_pixels = std::uint64_t{3} * static_cast<std::uint32_t>(width);
    // Each row is filled up to a multiple of 4 bytes, and the outer remainder turns a padding of 4
    // into 0. A width of 5 has 15 pixel bytes, 1 of padding and a stride of 16; a width of 4 has
    // 12 and no padding.
    const std::uint64_t row_padding = (4 - row_pixels % 4) % 4;
    const std::uint64_t row_stride = row_pixels + row_padding;
    // At most 2^31 rows of 6.4 * 10^9 bytes each: the sum fits in 64 bits.
    error.pixel_end = std::uint64_t{error.pixel_offset} +
                      row_stride * static_cast<std::uint64_t>(height - 1) + row_pixels;
    // With a pixel offset of 54, a width of 5 and a height of 2, pixel_end is 54 + 16 + 15 = 85: a
    // file of 85 bytes passes, one of 84 does not.
    if (error.pixel_end > error.file_size) {
        return fail(BitmapFault::PixelDataShort);
    }

    BitmapFile bitmap;
    bitmap.file_size = error.file_size;
    bitmap.file_size_field = little_endian(&header[2], 4);
    // Moves the read position and may leave the stream failed, so it comes before the clear and
    // the seek to the pixel data.
    bitmap.compression = read_field(file, compression_offset, 4);
    PixelRows& rows = bitmap.rows;
    rows.assign(static_cast<std::size_t>(height),
                std::vector<Rgb>(static_cast<std::size_t>(width)));
    std::vector<unsigned char> row_bytes(static_cast<std::size_t>(row_pixels));
    file.clear();
    file.seekg(static_cast<std::streamoff>(error.pixel_offset));
    // The first row in the file is the bottom row of the picture.
    for (std::size_t y = rows.size(); y-- > 0;) {
        file.read(reinterpret_cast<char*>(row_bytes.data()),
                  static_cast<std::streamsize>(row_bytes.size()));
        if (static_cast<std::size_t>(file.gcount()) != row_bytes.size()) {
            // The size check above makes this a file that shrank while it was read.
            return fail(BitmapFault::PixelDataShort);
        }
        std::vector<Rgb>& row = rows[y];
        for (std::size_t x = 0; x < row.size(); ++x) {
            const unsigned char* pixel = &row_bytes[3 * x];
            // The file stores a pixel as blue, green, red.
            row[x] = Rgb{pixel[2], pixel[1], pixel[0]};
        }
        // Nothing is read after the last row, so padding missing there does no harm.
        file.seekg(static_cast<std::streamoff>(row_padding), std::ios::cur);
    }
    return bitmap;
}

std::expected<PixelRows, MapLoadError> read_bitmap(const std::string& path, std::ostream& log) {
    std::expected<BitmapFile, BitmapError> bitmap = read_bitmap_file(path);
    if (!bitmap) {
        log_line(log, log_text(bitmap.error(), path));
        return std::unexpected(bitmap.error().kind());
    }
    return std::move(bitmap->rows);
}

std::expected<Map, MapLoadError> decode_tiles(const PixelRows& rows, std::ostream& log) {
    Map map;
    map.height = static_cast<std::uint32_t>(rows.size());
    // The first row sets the width for the whole map, so the rows must be equally long, as
    // read_bitmap makes them.
    map.width = rows.empty() ? 0 : static_cast<std::uint32_t>(rows[0].size());
    map.tiles.reserve(rows.size());
    for (std::size_t y = 0; y < rows.size(); ++y) {
        std::vector<TileType>& tiles = map.tiles.emplace_back();
        tiles.reserve(rows[y].size());
        for (std::size_t x = 0; x < rows[y].size(); ++x) {
            const Rgb colour = rows[y][x];
            const std::optional<TileSpec> decoded = lookup_colour(colour);
            // A single pixel of an unlisted colour rejects the whole map.
            if (!decoded) {
                log_line(log, "Invalid color: " + std::to_string(colour.red) + " " +
                                  std::to_string(colour.green) + " " + std::to_string(colour.blue));
                return std::unexpected(MapLoadError::InvalidColour);
            }
            tiles.push_back(decoded->type);
            const Point cell{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
            // Spawn and zone cells keep their own tile type and are also listed apart; a pixel of
            // 255, 165, 0 becomes a ZoneCentre tile and a seed worth 20 points. Scanning row by
            // row puts both lists in raster order.
            if (decoded->type == TileType::SpawnPoint) {
                map.spawn_points.push_back(cell);
            } else if (decoded->type == TileType::ZoneCentre) {
                map.zone_seeds.push_back(ZoneSeed{cell, decoded->value});
            }
        }
    }
    return map;
}

// Whichever stage fails has already logged the reason, so the caller gets only the error kind.
std::expected<Map, MapLoadError> load_map(const std::string& path, std::ostream& log) {
    const std::expected<PixelRows, MapLoadError> rows = read_bitmap(path, log);
    if (!rows) {
        return std::unexpected(rows.error());
    }
    return decode_tiles(*rows, log);
}

} // namespace arena
