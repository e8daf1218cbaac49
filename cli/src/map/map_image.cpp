#include "map/map_image.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <png.h>

namespace gridarena {

namespace {

std::uint32_t little_endian(const std::vector<unsigned char>& bytes, std::size_t at,
                            std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = count; i-- > 0;) {
        value = (value << 8U) | bytes[at + i];
    }
    return value;
}

void put_le(std::vector<unsigned char>& out, std::uint32_t value, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(static_cast<unsigned char>(value >> (8U * i)));
    }
}

std::string describe_signature(const std::vector<unsigned char>& bytes) {
    static constexpr std::array<unsigned char, 4> png{0x89, 'P', 'N', 'G'};
    if (bytes.size() >= 4 && std::equal(png.begin(), png.end(), bytes.begin())) {
        return "this is a PNG file";
    }
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
        return "this is a JPEG file";
    }
    if (bytes.size() >= 3 && bytes[0] == 'G' && bytes[1] == 'I' && bytes[2] == 'F') {
        return "this is a GIF file";
    }
    return fmt::format("it starts with the bytes 0x{:02x} 0x{:02x}, not 'BM'", bytes[0], bytes[1]);
}

constexpr const char* convert_hint = "(convert it with: convert IN -type TrueColor BMP3:OUT.bmp)";

} // namespace

std::expected<BitmapRead, std::string> read_bmp(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::unexpected(
            fmt::format("cannot open the file: {}", std::strerror(errno != 0 ? errno : ENOENT)));
    }
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(file),
                                           std::istreambuf_iterator<char>()};
    if (bytes.size() < 14) {
        return std::unexpected(
            fmt::format("the file is {} bytes long, shorter than the 14-byte bitmap file header",
                        bytes.size()));
    }
    if (bytes[0] != 'B' || bytes[1] != 'M') {
        return std::unexpected(
            fmt::format("not a BMP file: {} {}", describe_signature(bytes), convert_hint));
    }
    if (bytes.size() < 30) {
        return std::unexpected(fmt::format(
            "the file is {} bytes long and ends before the bits-per-pixel field at offset 28",
            bytes.size()));
    }
    const std::uint32_t bits = little_endian(bytes, 28, 2);
    if (bits != 24) {
        return std::unexpected(fmt::format("the bitmap has {} bits per pixel; maps must have 24 {}",
                                           bits, convert_hint));
    }
    BitmapRead read;
    const std::uint32_t pixel_offset = little_endian(bytes, 10, 4);
    const auto width = static_cast<std::int32_t>(little_endian(bytes, 18, 4));
    const auto height = static_cast<std::int32_t>(little_endian(bytes, 22, 4));
    if (height < 0) {
        return std::unexpected(fmt::format(
            "the height field is {}: top-down bitmaps are not supported {}", height, convert_hint));
    }
    if (width <= 0 || height == 0) {
        return std::unexpected(
            fmt::format("the bitmap is {} x {} pixels: it has no cells", width, height));
    }
    if (bytes.size() >= 34) {
        const std::uint32_t compression = little_endian(bytes, 30, 4);
        if (compression != 0) {
            read.notes.push_back(fmt::format(
                "the compression field is {}; the server reads the pixels as uncompressed",
                compression));
        }
    }
    const std::uint64_t row_pixels = std::uint64_t{3} * static_cast<std::uint32_t>(width);
    const std::uint64_t stride = (row_pixels + 3) / 4 * 4;
    // The padding after the last row may be missing; every pixel byte must be there.
    const std::uint64_t needed =
        std::uint64_t{pixel_offset} + stride * static_cast<std::uint64_t>(height - 1) + row_pixels;
    if (needed > bytes.size()) {
        return std::unexpected(fmt::format(
            "the pixel data of {} x {} pixels from offset {} needs {} bytes, the file has {}",
            width, height, pixel_offset, needed, bytes.size()));
    }
    if (little_endian(bytes, 2, 4) != bytes.size()) {
        read.notes.push_back(fmt::format("the file size field says {} bytes, the file has {}",
                                         little_endian(bytes, 2, 4), bytes.size()));
    }
    MapImage& image = read.image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
    // The first row in the file is the bottom row of the picture; pixels are stored B, G, R.
    for (std::uint32_t row = 0; row < image.height; ++row) {
        const std::uint32_t y = image.height - 1 - row;
        const std::size_t start = pixel_offset + static_cast<std::size_t>(stride) * row;
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const std::size_t at = start + 3 * std::size_t{x};
            image.pixels[static_cast<std::size_t>(y) * image.width + x] =
                arena::Rgb{bytes[at + 2], bytes[at + 1], bytes[at]};
        }
    }
    return read;
}

std::expected<void, std::string> write_bmp(const MapImage& image, const std::string& path) {
    const std::uint32_t row_pixels = 3 * image.width;
    const std::uint32_t stride = (row_pixels + 3) / 4 * 4;
    const std::uint32_t data_size = stride * image.height;
    std::vector<unsigned char> out;
    out.push_back('B');
    out.push_back('M');
    put_le(out, 14 + 40 + data_size, 4);
    put_le(out, 0, 4);
    put_le(out, 14 + 40, 4);
    put_le(out, 40, 4); // BITMAPINFOHEADER
    put_le(out, image.width, 4);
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
        const std::uint32_t y = image.height - 1 - row;
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const arena::Rgb c = image.at(x, y);
            out.push_back(c.blue);
            out.push_back(c.green);
            out.push_back(c.red);
        }
        out.resize(out.size() + (stride - row_pixels), 0);
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        return std::unexpected(
            fmt::format("cannot write the file: {}", std::strerror(errno != 0 ? errno : EIO)));
    }
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    file.close();
    if (!file) {
        return std::unexpected(std::string("cannot write the file"));
    }
    return {};
}

std::expected<void, std::string> write_png(const MapImage& image, unsigned scale,
                                           const std::string& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"),
                                                         &std::fclose);
    if (!file) {
        return std::unexpected(fmt::format("cannot write the file: {}", std::strerror(errno)));
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return std::unexpected(std::string("cannot start the PNG writer"));
    }
    const std::uint32_t width = image.width * scale;
    const std::uint32_t height = image.height * scale;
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
            const arena::Rgb c = image.at(x / scale, y / scale);
            row[3 * std::size_t{x}] = c.red;
            row[3 * std::size_t{x} + 1] = c.green;
            row[3 * std::size_t{x} + 2] = c.blue;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::fflush(file.get()) != 0) {
        return std::unexpected(std::string("cannot write the file"));
    }
    return {};
}

} // namespace gridarena
