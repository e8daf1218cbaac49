/*
 * Converts between bitmap files and the in-memory MapImage, and writes enlarged PNG pictures.
 * Reading goes through the server's reader, whose fault codes are turned into sentences for the
 * user, while oddities that do not stop the reading become notes. Both writers take pixels through
 * image.at(x, y) with row 0 at the top and arrange them as their format demands. Failures come
 * back as text without the path, which the caller adds.
 */
#include "map/map_image.hpp"

#include "world/bmp_loader.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <memory>
#include <png.h>

namespace gridarena {

namespace {

// Appends the lowest count bytes of value, least significant first, whatever the byte order of the
// machine: 54 with count 4 gives 36 00 00 00 in hexadecimal. The count must not exceed 4, as a
// 32-bit value cannot be shifted further.
void put_le(std::vector<unsigned char>& out, std::uint32_t value, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(static_cast<unsigned char>(value >> (8U * i)));
    }
}

// The header check has read at least 14 bytes before it looks at the signature.
std::string describe_signature(const std::array<unsigned char, 4>& bytes) {
    static constexpr std::array<unsigned char, 4> png{0x89, 'P', 'N', 'G'};
    if (bytes == png) {
        return "this is a PNG file";
    }
    // Only three bytes are compared, because the fourth differs between kinds of JPEG file.
    if (bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
        return "this is a JPEG file";
    }
    if (bytes[0] == 'G' && bytes[1] == 'I' && bytes[2] == 'F') {
        return "this is a GIF file";
    }
    return fmt::format("it starts with the bytes 0x{:02x} 0x{:02x}, not 'BM'", bytes[0], bytes[1]);
}

constexpr const char* convert_hint = "(convert it with: convert IN -type TrueColor BMP3:OUT.bmp)";

// The sentence for the person who made the file; the server only logs a short line.
std::string explain(const arena::BitmapError& error) {
    using arena::BitmapFault;
    // There is no default label, so a compiler can warn when a new fault has no case here.
    switch (error.fault) {
    case BitmapFault::CannotOpen:
        return fmt::format("cannot open the file: {}", error.system_error.message());
    case BitmapFault::ShortFileHeader:
        return fmt::format("the file is {} bytes long, shorter than the 14-byte bitmap file header",
                           error.file_size);
    case BitmapFault::NotBitmap:
        return fmt::format("not a BMP file: {} {}", describe_signature(error.leading_bytes),
                           convert_hint);
    case BitmapFault::NoBitsPerPixel:
        return fmt::format(
            "the file is {} bytes long and ends before the bits-per-pixel field at offset 28",
            error.file_size);
    case BitmapFault::BitsPerPixel:
        return fmt::format("the bitmap has {} bits per pixel; maps must have 24 {}",
                           error.bits_per_pixel, convert_hint);
    case BitmapFault::TopDown:
        return fmt::format("the height field is {}: top-down bitmaps are not supported {}",
                           error.height, convert_hint);
    case BitmapFault::NoCells:
        return fmt::format("the bitmap is {} x {} pixels: it has no cells", error.width,
                           error.height);
    case BitmapFault::PixelDataShort:
        // Leaves the switch for the message at the end, so that the function returns a string on
        // every path.
        break;
    }
    return fmt::format(
        "the pixel data of {} x {} pixels from offset {} needs {} bytes, the file has {}",
        error.width, error.height, error.pixel_offset, error.pixel_end, error.file_size);
}

} // namespace

std::expected<BitmapRead, std::string> read_bmp(const std::string& path) {
    // The server's own reader, so that the tool and the server never disagree on a file.
    std::expected<arena::BitmapFile, arena::BitmapError> bitmap = arena::read_bitmap_file(path);
    if (!bitmap) {
        return std::unexpected(explain(bitmap.error()));
    }
    BitmapRead read;
    // A header without a compression field counts as uncompressed. Any other value only adds a
    // note, since the pixels have already been read.
    if (const std::uint32_t compression = bitmap->compression.value_or(0); compression != 0) {
        read.notes.push_back(
            fmt::format("the compression field is {}; the server reads the pixels as uncompressed",
                        compression));
    }
    if (bitmap->file_size_field != bitmap->file_size) {
        read.notes.push_back(fmt::format("the file size field says {} bytes, the file has {}",
                                         bitmap->file_size_field, bitmap->file_size));
    }
    MapImage& image = read.image;
    image.height = static_cast<std::uint32_t>(bitmap->rows.size());
    // Takes the width from the first row, so there must be at least one row, and the others must
    // be equally long for the flat pixel array to line up.
    image.width = static_cast<std::uint32_t>(bitmap->rows.front().size());
    image.pixels.reserve(static_cast<std::size_t>(image.width) * image.height);
    for (const std::vector<arena::Rgb>& row : bitmap->rows) {
        image.pixels.insert(image.pixels.end(), row.begin(), row.end());
    }
    return read;
}

std::expected<void, std::string> write_bmp(const MapImage& image, const std::string& path) {
    const std::uint32_t row_pixels = 3 * image.width;
    // Bitmap rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes, and (15 + 3) / 4 *
    // 4 gives 16.
    const std::uint32_t stride = (row_pixels + 3) / 4 * 4;
    const std::uint32_t data_size = stride * image.height;
    std::vector<unsigned char> out;
    out.push_back('B');
    out.push_back('M');
    // The size of the whole file: 14 bytes of file header, 40 of info header and the padded
    // pixels. A 5 x 2 image has 2 * 16 = 32 bytes of pixel data, so 86 in all.
    put_le(out, 14 + 40 + data_size, 4);
    put_le(out, 0, 4);
    // The offset of the pixel data, which follows directly after the two headers.
    put_le(out, 14 + 40, 4);
    put_le(out, 40, 4); // BITMAPINFOHEADER
    put_le(out, image.width, 4);
    // A positive height declares the rows as stored bottom-up, which the loop below must match;
    // read_bmp reports top-down files as unsupported.
    put_le(out, image.height, 4);
    put_le(out, 1, 2);  // planes
    put_le(out, 24, 2); // bits per pixel
    put_le(out, 0, 4);  // no compression
    put_le(out, data_size, 4);
    put_le(out, 2835, 4); // 72 dots per inch
    put_le(out, 2835, 4);
    put_le(out, 0, 4);
    put_le(out, 0, 4);
    for (std::uint32_t row = 0; row < image.height; ++row) {
        // The bottom row is written first: with height 3, the rows go out as y = 2, 1, 0.
        const std::uint32_t y = image.height - 1 - row;
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const arena::Rgb c = image.at(x, y);
            // 24-bit bitmaps store each pixel as blue, green, red.
            out.push_back(c.blue);
            out.push_back(c.green);
            out.push_back(c.red);
        }
        // Fills the row up to the stride with zero bytes; nothing is added when the width is a
        // multiple of 4.
        out.resize(out.size() + (stride - row_pixels), 0);
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        return std::unexpected(
            fmt::format("cannot write the file: {}", std::strerror(errno != 0 ? errno : EIO)));
    }
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    // Closing before the test makes a failed flush of buffered bytes count as a write error.
    file.close();
    if (!file) {
        return std::unexpected(std::string("cannot write the file"));
    }
    return {};
}

// Each cell becomes a square of scale x scale pixels, so scale must be at least 1. Only one pixel
// row is held in memory at a time.
std::expected<void, std::string> write_png(const MapImage& image, unsigned scale,
                                           const std::string& path) {
    // The deleter closes the file on every return, including those after a libpng error.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"),
                                                         &std::fclose);
    if (!file) {
        return std::unexpected(fmt::format("cannot write the file: {}", std::strerror(errno)));
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // Covers both failures, since info is also null when png could not be created; the destroy
    // call accepts a null png.
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return std::unexpected(std::string("cannot start the PNG writer"));
    }
    const std::uint32_t width = image.width * scale;
    const std::uint32_t height = image.height * scale;
    // Must be created before setjmp: the jump back runs no destructors, so a vector created after
    // it could leak.
    std::vector<png_byte> row(std::size_t{width} * 3);
    // libpng reports errors by jumping back here; nothing below owns memory of its own.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return std::unexpected(std::string("cannot write the file"));
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // Integer division maps picture pixels to cells: with scale 8, x = 0 to 7 reads cell 0
            // and x = 8 reads cell 1.
            const arena::Rgb c = image.at(x / scale, y / scale);
            row[3 * std::size_t{x}] = c.red;
            row[3 * std::size_t{x} + 1] = c.green;
            row[3 * std::size_t{x} + 2] = c.blue;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Flushed by hand because the result of the later fclose is not looked at, and a full disk may
    // show only when buffered bytes are written.
    if (std::fflush(file.get()) != 0) {
        return std::unexpected(std::string("cannot write the file"));
    }
    return {};
}

} // namespace gridarena
