/*
 * Checks the bitmap map loader from bytes on disk to finished map. Tests build an image in memory,
 * the fixture writes it to a temporary file, and the result is compared together with the logged
 * text, so a wrong message fails as a wrong tile does. Some tests enter at another stage:
 * read_bitmap for bare pixels, read_bitmap_file for detailed faults, decode_tiles for pixels that
 * never touch a file. The global operator new is replaced for the whole binary to record the
 * largest request, a shared value that the huge-size test resets just before its load.
 */
#include "support/bitmap.hpp"
#include "world/bmp_loader.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <new>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

// The largest single allocation made by this test binary, so that a test can show that a
// bitmap header claiming a huge picture reserves nothing for it.
namespace {
// Atomic because operator new may run on several threads at once. It is constant-initialised, so
// allocations made while other globals are being constructed already find a valid value.
std::atomic<std::size_t> largest_allocation{0};
}

// GCC sees malloc and free through the inlined replacements and takes them for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    // Raises the recorded maximum without a lock. A failed exchange reloads seen, so the loop ends
    // once this size is stored or another thread has stored one at least as large: with 100
    // recorded, a request for 300 stores 300 and a later one for 200 changes nothing.
    std::size_t seen = largest_allocation.load();
    while (size > seen && !largest_allocation.compare_exchange_weak(seen, size)) {
    }
    // malloc(0) may return null, which would look like exhausted memory here, so a request for
    // zero bytes asks for one.
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    // Callers of the plain form of new do not test for null, so failure has to leave as an
    // exception.
    throw std::bad_alloc();
}
// Must be replaced along with operator new: the memory comes from malloc and has to go back
// through free.
void operator delete(void* p) noexcept {
    std::free(p);
}
// The sized form, which the compiler may call when it knows the size of the object. It needs the
// same pairing with malloc, and the size is of no use to free.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace arena {
namespace {

using testing::BitmapLayout;
using testing::pixel_bitmap;

// Colours of the map table in red, green, blue order. White is floor, black wall, blue obstacle,
// green cover and magenta a spawn point; red and orange are zone centres worth 25 and 20 points.
constexpr Rgb white{255, 255, 255};
constexpr Rgb black{0, 0, 0};
constexpr Rgb blue{0, 0, 255};
constexpr Rgb green{0, 255, 0};
constexpr Rgb magenta{255, 0, 255};
constexpr Rgb red{255, 0, 0};
constexpr Rgb orange{255, 165, 0};

// Reads four bytes as a little-endian number, so 2C 01 00 00 gives 300. The caller must make sure
// that offset + 4 does not pass the end of bytes, as nothing is checked here.
std::uint32_t little_field(const std::string& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    // The test decrements i, so the body sees 3, 2, 1, 0 and the most significant byte is shifted
    // in first.
    for (std::size_t i = 4; i-- > 0;) {
        // Plain char may be signed; without the cast a byte of 0xFF would widen to all ones and
        // spoil the higher bytes.
        value = (value << 8U) | static_cast<unsigned char>(bytes[offset + i]);
    }
    return value;
}

// Gives each test one temporary file. Every write replaces its content, so a result must be read
// from the file before the next write, and only the one path needs removing at the end.
class BmpLoader : public ::testing::Test {
protected:
    // Stores bytes in the test's file and returns its path. The test name and the process id in
    // the file name keep tests that run in parallel processes from overwriting each other.
    std::string write(const std::string& bytes) {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        path_ = std::filesystem::path(::testing::TempDir()) /
                ("map_" + name + "_" + std::to_string(::getpid()) + ".bmp");
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the loader opens the path.
        std::ofstream(path_, std::ios::binary) << bytes;
        return path_.string();
    }

    // The path is still empty in tests that never wrote a file, and then there is nothing to
    // remove.
    void TearDown() override {
        if (!path_.empty()) {
            std::filesystem::remove(path_);
        }
    }

    std::filesystem::path path_;
};

TEST_F(BmpLoader, DecodesRowsBottomUpWithPaddingIntoTilesAndLists) {
    // Top row green, magenta, red; bottom row white, black, blue.
    const std::string bytes = pixel_bitmap({{green, magenta, red}, {white, black, blue}});
    // Three pixels take 9 bytes and are padded to 12, after 54 bytes of headers. The check proves
    // that the padding the test is about is really there.
    ASSERT_EQ(bytes.size(), 54U + 2 * (9 + 3));
    std::ostringstream log;
    const std::expected<Map, MapLoadError> map = load_map(write(bytes), log);
    ASSERT_TRUE(map.has_value()) << log.str();
    EXPECT_EQ(log.str(), "");
    EXPECT_EQ(map->width, 3U);
    EXPECT_EQ(map->height, 2U);
    using enum TileType;
    EXPECT_EQ(map->tiles, (std::vector<std::vector<TileType>>{{Cover, SpawnPoint, ZoneCentre},
                                                              {Empty, Wall, Obstacle}}));
    // Points are column then row, with row 0 at the top of the picture, although the file stores
    // that row last.
    EXPECT_EQ(map->spawn_points, (std::vector<Point>{{1, 0}}));
    EXPECT_EQ(map->zone_seeds, (std::vector<ZoneSeed>{{{2, 0}, 25}}));
}

// Widths 1 to 6 need 3, 2, 1, 0, 1 and 2 padding bytes, which covers each possible amount.
TEST_F(BmpLoader, EveryWidthReadsItsPixelsAndSkipsItsPadding) {
    for (std::uint8_t width = 1; width <= 6; ++width) {
        std::vector<std::vector<Rgb>> rows(3);
        for (std::uint8_t y = 0; y < 3; ++y) {
            for (std::uint8_t x = 0; x < width; ++x) {
                // Each pixel encodes its own position, so a shifted column or swapped row shows
                // up. Nearly all of these are no map colours, which is why the test reads pixels
                // and does not load a map.
                rows[y].push_back(Rgb{x, y, static_cast<std::uint8_t>(x + y)});
            }
        }
        // The outer remainder turns 4 into 0 when the row already fills whole groups of four:
        // width 4 is 12 bytes and gets no padding.
        const std::size_t padding = (4 - (3U * width) % 4) % 4;
        const std::string bytes = pixel_bitmap(rows);
        ASSERT_EQ(bytes.size(), 54 + 3 * (std::size_t{3} * width + padding));
        std::ostringstream log;
        const auto read = read_bitmap(write(bytes), log);
        // The unary plus promotes the 8-bit width to int, since it would otherwise print as a
        // character.
        ASSERT_TRUE(read.has_value()) << "width " << +width << ": " << log.str();
        EXPECT_EQ(*read, rows) << "width " << +width;
        EXPECT_EQ(log.str(), "");
    }
}

TEST_F(BmpLoader, PixelBytesAreBlueGreenRed) {
    std::ostringstream log;
    const auto orange_map = load_map(write(pixel_bitmap({{orange}})), log);
    ASSERT_TRUE(orange_map.has_value()) << log.str();
    EXPECT_EQ(orange_map->zone_seeds, (std::vector<ZoneSeed>{{{0, 0}, 20}}));

    // The same three bytes taken as red, green, blue are no colour of the table.
    const auto swapped = load_map(write(pixel_bitmap({{Rgb{0, 165, 255}}})), log);
    EXPECT_EQ(swapped.error(), MapLoadError::InvalidColour);
    // The same log served both loads, so this also shows that the successful orange load wrote
    // nothing.
    EXPECT_EQ(log.str(), "Invalid color: 0 165 255\n");
}

TEST_F(BmpLoader, OrdinaryHeaderVariantsAndJunkInUnusedFieldsLoad) {
    const std::vector<std::vector<Rgb>> rows = {{white, magenta}, {black, red}};
    struct Case {
        const char* what;
        BitmapLayout layout;
    };
    // The picture is the same in each case and only the layout around it varies, so a loader that
    // assumed pixels at byte 54 would fail on the longer headers and on the gap.
    const Case cases[] = {
        {"40-byte info header", {}},
        {"108-byte info header", {.info_header_size = 108}},
        {"124-byte info header", {.info_header_size = 124}},
        {"gap before the pixels", {.gap = 37}},
        {"junk in unused fields", {.junk = 0xDEADBEEF}},
    };
    for (const Case& c : cases) {
        std::ostringstream log;
        const auto map = load_map(write(pixel_bitmap(rows, c.layout)), log);
        ASSERT_TRUE(map.has_value()) << c.what << ": " << log.str();
        using enum TileType;
        EXPECT_EQ(map->tiles,
                  (std::vector<std::vector<TileType>>{{Empty, SpawnPoint}, {Wall, ZoneCentre}}))
            << c.what;
    }

    // Padding after the last row may be missing; bytes after it are ignored.
    std::string short_tail = pixel_bitmap({{white}});
    // One white pixel is 3 bytes plus 1 of padding, so dropping a single byte removes only the
    // padding.
    short_tail.resize(short_tail.size() - 1);
    std::string long_tail = pixel_bitmap({{white}}) + "trailing bytes";
    for (const std::string& bytes : {short_tail, long_tail}) {
        std::ostringstream log;
        EXPECT_TRUE(load_map(write(bytes), log).has_value()) << log.str();
    }
}

TEST_F(BmpLoader, RejectsBadFilesWithTheirLogLine) {
    // Two rows of 6 pixel bytes and 2 padding bytes after 54 header bytes: 70 bytes in all, the
    // base for the cuts and patches below.
    const std::string good = pixel_bitmap({{white, white}, {white, white}});
    // Takes the bytes by value, so each case patches its own copy and good stays valid for the
    // next one.
    const auto with = [](std::string bytes, std::size_t offset, std::uint32_t value,
                         std::size_t count) {
        testing::put_le(bytes, offset, value, count);
        return bytes;
    };
    const std::string bad_header = "Error in parsing header\n";
    const std::string bad_bits = "Unsupported bits per pixel, please use 24\n";
    struct Case {
        const char* what;
        std::string bytes;
        MapLoadError error;
        std::string log;
    };
    // The cuts sit close to the limits. 13 bytes is one short of the file header, and 29 leaves
    // only half of the two-byte bits field at 28. Cutting 6 bytes leaves 64, where the pixels need
    // 54 + 8 + 6 = 68. Moving the pixel offset to 60 needs 60 + 14 = 74 bytes of the 70.
    const std::vector<Case> cases = {
        {"empty file", "", MapLoadError::BadHeader, bad_header},
        {"13 bytes", good.substr(0, 13), MapLoadError::BadHeader, bad_header},
        {"png", "\x89PNG\r\n\x1a\n" + std::string(40, '\0'), MapLoadError::UnsupportedFormat,
         "Unsupported file format, please use .bmp\n"},
        {"lower-case signature", with(good, 0, 'b' | ('m' << 8), 2),
         MapLoadError::UnsupportedFormat, "Unsupported file format, please use .bmp\n"},
        {"32 bits per pixel", pixel_bitmap({{white}}, {.bits_per_pixel = 32}),
         MapLoadError::UnsupportedFormat, bad_bits},
        {"8 bits per pixel", pixel_bitmap({{white}}, {.bits_per_pixel = 8}),
         MapLoadError::UnsupportedFormat, bad_bits},
        {"ends before bits per pixel", good.substr(0, 29), MapLoadError::UnsupportedFormat,
         bad_bits},
        {"height 0", pixel_bitmap({{white}}, {.height = 0}), MapLoadError::BadHeader, bad_header},
        {"top-down", pixel_bitmap({{white}}, {.height = -1}), MapLoadError::BadHeader, bad_header},
        {"width 0", pixel_bitmap({{white}}, {.width = 0}), MapLoadError::BadHeader, bad_header},
        {"negative width", pixel_bitmap({{white}}, {.width = -1}), MapLoadError::BadHeader,
         bad_header},
        {"last row short", good.substr(0, good.size() - 6), MapLoadError::BadHeader, bad_header},
        {"no pixels", good.substr(0, 54), MapLoadError::BadHeader, bad_header},
        {"offset past the end", with(good, 10, 1000, 4), MapLoadError::BadHeader, bad_header},
        {"offset leaves too few bytes", with(good, 10, 60, 4), MapLoadError::BadHeader, bad_header},
        {"near-white pixel", pixel_bitmap({{white, Rgb{254, 255, 255}}}),
         MapLoadError::InvalidColour, "Invalid color: 254 255 255\n"},
        // Raster order starts at the top row, which is the last row in the file.
        {"first bad pixel in raster order",
         pixel_bitmap({{white, Rgb{1, 2, 3}}, {Rgb{4, 5, 6}, white}}), MapLoadError::InvalidColour,
         "Invalid color: 1 2 3\n"},
    };
    for (const Case& c : cases) {
        std::ostringstream log;
        const auto map = load_map(write(c.bytes), log);
        // Stops the test here because error() may only be called on a result without a value.
        ASSERT_FALSE(map.has_value()) << c.what;
        EXPECT_EQ(map.error(), c.error) << c.what;
        EXPECT_EQ(log.str(), c.log) << c.what;
    }
}

TEST_F(BmpLoader, MissingOrUnreadableFileIsNamedInTheLog) {
    const std::string path = ::testing::TempDir() + "/no such map.bmp";
    std::ostringstream log;
    const auto map = load_map(path, log);
    EXPECT_EQ(map.error(), MapLoadError::CannotOpen);
    EXPECT_EQ(log.str(), "Can not open file: " + path + "\n");

    // On Linux a directory can be opened for reading and fails only when read, yet it must be
    // reported like a file that cannot be opened.
    const std::string directory = ::testing::TempDir();
    std::ostringstream directory_log;
    EXPECT_EQ(load_map(directory, directory_log).error(), MapLoadError::CannotOpen);
    EXPECT_EQ(directory_log.str(), "Can not open file: " + directory + "\n");
}

TEST_F(BmpLoader, HugeClaimInATinyFileIsRejectedWithoutReservingMemory) {
    struct Case {
        std::int32_t width;
        std::int32_t height;
    };
    // At 2000000000 pixels a row alone is 6000000000 bytes, beyond 32 bits, and the full square is
    // about 1.2e19 bytes, beyond a signed 64-bit number. The narrow and flat cases make one
    // dimension harmless, so each has to be caught by itself.
    for (const Case c : {Case{2000000000, 2000000000}, Case{1, 2000000000}, Case{2000000000, 1},
                         Case{INT32_MAX, INT32_MAX}}) {
        std::string bytes = pixel_bitmap({{white}}, {.width = c.width, .height = c.height});
        bytes.resize(60);
        const std::string path = write(bytes);
        std::ostringstream log;
        // Reset only after the file, path and stream exist, so that building the test data does
        // not count.
        largest_allocation = 0;
        const auto map = load_map(path, log);
        // The limit is 1 MiB and not zero because strings and stream buffers still allocate a
        // little during a load.
        EXPECT_LT(largest_allocation.load(), std::size_t{1} << 20) << c.width << "x" << c.height;
        EXPECT_EQ(map.error(), MapLoadError::BadHeader);
        EXPECT_EQ(log.str(), "Error in parsing header\n");
    }
}

// Damaged bitmaps: random header values and random cuts of a valid file. Each load either
// fails with exactly one of the loader's log lines or gives a map as large as the header says.
TEST_F(BmpLoader, DamagedFilesFailCleanlyOrLoadWhatTheHeaderSays) {
    std::vector<std::vector<Rgb>> rows(6, std::vector<Rgb>(7, white));
    rows[2][3] = magenta;
    rows[5][0] = red;
    // Seven pixels by six rows: 54 + 6 * (21 + 3) = 198 bytes.
    const std::string good = pixel_bitmap(rows);
    const std::vector<std::string> failure_lines = {
        "Error in parsing header\n",
        "Unsupported file format, please use .bmp\n",
        "Unsupported bits per pixel, please use 24\n",
    };
    // A fixed seed makes each run damage the files in the same way, so a failure can be repeated.
    std::uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1103515245U + 12345U;
        // The low bits of such a generator repeat after very few steps, the lowest merely
        // alternating, so they are dropped. The unsigned multiplication above wraps by definition.
        return state >> 8U;
    };
    for (int round = 0; round < 400; ++round) {
        std::string bytes = good;
        // Byte offsets of the pixel offset, width, height and bits per pixel.
        const std::uint32_t fields[] = {10, 18, 22, 28};
        const std::uint32_t field = fields[next() % 4];
        // About a quarter of the values are huge, the rest lie in 0 to 299, close enough to the
        // real ones that some files still load.
        const std::uint32_t value = next() % 4 == 0 ? next() << 8U : next() % 300;
        // Bits per pixel is a two-byte field, the others take four. Half the time it stays at 24,
        // so that these rounds get past the format check and can fail on a cut instead.
        testing::put_le(bytes, field, field == 28 && next() % 2 == 0 ? 24 : value,
                        field == 28 ? 2 : 4);
        if (next() % 3 == 0) {
            // The new length is 0 to 197, always shorter than the valid file.
            bytes.resize(next() % bytes.size());
        }
        std::ostringstream log;
        const auto map = load_map(write(bytes), log);
        if (map) {
            EXPECT_EQ(log.str(), "");
            // A map was returned, so the header was whole and both four-byte reads lie inside
            // bytes.
            EXPECT_EQ(map->width, little_field(bytes, 18));
            EXPECT_EQ(map->height, little_field(bytes, 22));
            EXPECT_EQ(map->tiles.size(), map->height);
        } else if (map.error() == MapLoadError::InvalidColour) {
            // The three numbers depend on which bytes the damage turned into pixels, so only the
            // start of the line is fixed.
            EXPECT_TRUE(log.str().starts_with("Invalid color: ")) << log.str();
        } else {
            // Compares the whole log, so an empty log or two lines at once fails too.
            EXPECT_NE(std::find(failure_lines.begin(), failure_lines.end(), log.str()),
                      failure_lines.end())
                << log.str();
        }
    }
}

TEST(DecodeTiles, ListsSpawnCellsAndZoneSeedsInRasterOrder) {
    constexpr Rgb yellow{255, 255, 0};
    PixelRows rows(5, std::vector<Rgb>(8, white));
    // Cells are set as row then column but listed as x then y, so this one becomes {7, 1}. The two
    // in row 4 are set right to left to show that the lists follow the scan.
    rows[1][7] = magenta;
    rows[4][2] = magenta;
    rows[4][0] = magenta;
    rows[0][5] = yellow;
    rows[1][0] = red;
    std::ostringstream log;
    const auto map = decode_tiles(rows, log);
    ASSERT_TRUE(map.has_value());
    EXPECT_EQ(map->spawn_points, (std::vector<Point>{{7, 1}, {0, 4}, {2, 4}}));
    EXPECT_EQ(map->zone_seeds, (std::vector<ZoneSeed>{{{5, 0}, 15}, {{0, 1}, 25}}));

    const auto plain = decode_tiles(PixelRows(2, std::vector<Rgb>(2, white)), log);
    ASSERT_TRUE(plain.has_value());
    EXPECT_TRUE(plain->spawn_points.empty());
    EXPECT_TRUE(plain->zone_seeds.empty());
    EXPECT_EQ(log.str(), "");
}

// The error value names the fault and what the header held, for tools that explain a file;
// the server turns it into its short log line and its load error.
TEST_F(BmpLoader, ReadErrorsNameTheFaultAndWhatTheHeaderHeld) {
    const std::string pixels = pixel_bitmap({{white, white}, {white, white}});
    struct Case {
        const char* what;
        std::string bytes;
        BitmapFault fault;
        MapLoadError kind;
        std::string log;
    };
    const std::string bad_header = "Error in parsing header\n";
    const std::string bad_bits = "Unsupported bits per pixel, please use 24\n";
    std::string png = "\x89PNG\r\n\x1a\n and more bytes";
    std::string deep = pixels;
    // Overwrites the low byte of the bits field, turning 24 into 32 while the rest of the file
    // stays valid.
    deep[28] = 32;
    std::string top_down = pixel_bitmap({{white}}, BitmapLayout{.height = -1});
    std::string no_cells = pixel_bitmap({{white}}, BitmapLayout{.width = 0});
    // Several faults share one load error: four of these end as BadHeader and three as
    // UnsupportedFormat. The finer fault is what tells them apart.
    const std::vector<Case> cases = {
        {"empty", "", BitmapFault::ShortFileHeader, MapLoadError::BadHeader, bad_header},
        {"not a bitmap", png, BitmapFault::NotBitmap, MapLoadError::UnsupportedFormat,
         "Unsupported file format, please use .bmp\n"},
        {"no bits field", pixels.substr(0, 20), BitmapFault::NoBitsPerPixel,
         MapLoadError::UnsupportedFormat, bad_bits},
        {"32 bits", deep, BitmapFault::BitsPerPixel, MapLoadError::UnsupportedFormat, bad_bits},
        {"top-down", top_down, BitmapFault::TopDown, MapLoadError::BadHeader, bad_header},
        {"no cells", no_cells, BitmapFault::NoCells, MapLoadError::BadHeader, bad_header},
        {"cut pixels", pixels.substr(0, pixels.size() - 4), BitmapFault::PixelDataShort,
         MapLoadError::BadHeader, bad_header},
    };
    for (const Case& c : cases) {
        const std::string path = write(c.bytes);
        const auto read = read_bitmap_file(path);
        ASSERT_FALSE(read.has_value()) << c.what;
        EXPECT_EQ(read.error().fault, c.fault) << c.what;
        EXPECT_EQ(read.error().kind(), c.kind) << c.what;
        EXPECT_EQ(read.error().file_size, c.bytes.size()) << c.what;
        // log_text gives the line without its end; load_map adds the newline, as the comparison
        // with the same text below shows.
        EXPECT_EQ(log_text(read.error(), path) + "\n", c.log) << c.what;
        std::ostringstream log;
        EXPECT_EQ(load_map(path, log).error(), c.kind) << c.what;
        EXPECT_EQ(log.str(), c.log) << c.what;
    }
    const auto read = [this](const std::string& bytes) { return read_bitmap_file(write(bytes)); };
    EXPECT_EQ(read(png).error().leading_bytes, (std::array<unsigned char, 4>{0x89, 'P', 'N', 'G'}));
    EXPECT_EQ(read(deep).error().bits_per_pixel, 32U);
    EXPECT_EQ(read(top_down).error().height, -1);
    EXPECT_EQ(read(no_cells).error().width, 0);
    // Two rows of 6 pixel bytes and 2 padding bytes from offset 54; the last padding may be
    // missing, so the picture ends at 54 + 8 + 6.
    const BitmapError cut = read(pixels.substr(0, pixels.size() - 4)).error();
    // The file was cut from 70 to 66 bytes, so the last two pixel bytes are gone as well as the
    // padding.
    EXPECT_EQ(cut.pixel_offset, 54U);
    EXPECT_EQ(cut.pixel_end, 68U);
    EXPECT_EQ(cut.file_size, 66U);

    // Only the name without the suffix is created, so the longer name is known not to exist.
    const auto missing = read_bitmap_file(write("") + ".missing");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().fault, BitmapFault::CannotOpen);
    EXPECT_EQ(missing.error().system_error, std::errc::no_such_file_or_directory);
    const auto directory = read_bitmap_file(::testing::TempDir());
    ASSERT_FALSE(directory.has_value());
    EXPECT_EQ(directory.error().system_error, std::errc::is_a_directory);
}

TEST_F(BmpLoader, ReadFileKeepsTheHeaderFieldsThatChangeNoPixel) {
    std::string bytes = pixel_bitmap({{white, black}}, BitmapLayout{.junk = 7});
    const auto read = read_bitmap_file(write(bytes));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->rows, (PixelRows{{white, black}}));
    EXPECT_EQ(read->file_size, bytes.size());
    // The junk value is added to the size stored in the header, which separates that field from
    // the measured file size. Both are kept, and neither the wrong size nor the odd compression
    // value stops the read.
    EXPECT_EQ(read->file_size_field, bytes.size() + 7);
    EXPECT_EQ(read->compression, 7U);
}

} // namespace
} // namespace arena
