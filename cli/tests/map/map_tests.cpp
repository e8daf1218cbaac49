// Tests of the map tools' pieces: the text format, bitmap reading and writing, and the checks.
#include "map/map_check.hpp"
#include "map/map_image.hpp"
#include "map/map_text.hpp"
#include "world/bmp_loader.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace gridarena {
namespace {

namespace fs = std::filesystem;

// Fixture for the tests that need files on disk. The directory is named after the running test, so
// two tests of this suite do not see each other's files, and it is gone again after the test.
class TempDir : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("gridarena-map-" +
                std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an interrupted earlier run of the same test may have left, as the directory
        // name does not change between runs. A directory that does not exist is no error here.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    [[nodiscard]] std::string path(const std::string& name) const { return (dir_ / name).string(); }

    void write_bytes(const std::string& name, const std::vector<unsigned char>& bytes) const {
        std::ofstream out(path(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }

    // Turns map text into a bitmap file and returns its full path. The text must be a valid map:
    // EXPECT_TRUE records a failure but does not return, and the parsed image is used right after
    // it.
    [[nodiscard]] std::string write_text_map(const std::string& name,
                                             const std::string& text) const {
        auto image = parse_map_text(text);
        EXPECT_TRUE(image.has_value());
        const std::string file = path(name);
        EXPECT_TRUE(write_bmp(*image, file).has_value());
        return file;
    }

private:
    fs::path dir_;
};

TEST(Legend, HoldsExactlyTheServersColours) {
    // Equal sizes together with the loop below rule out a difference on either side: a server
    // colour without a symbol fails in the loop, and an extra legend entry fails here.
    ASSERT_EQ(legend().size(), arena::colour_table.size());
    for (const arena::ColourEntry& entry : arena::colour_table) {
        EXPECT_TRUE(symbol_of(entry.colour).has_value())
            << int{entry.colour.red} << " " << int{entry.colour.green} << " "
            << int{entry.colour.blue};
    }
}

TEST(MapText, ParsesRowsCommentsAndLineEnds) {
    // Mixes CRLF and LF line ends and finishes with blank lines. The comment line and the trailing
    // blank lines add no rows, so the height is 2.
    const auto image = parse_map_text("; a comment\r\n#.~*\r\nSROY\r\n\n\n");
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 4U);
    EXPECT_EQ(image->height, 2U);
    // Pixels are stored row by row from the top, so cell (x, y) is at y * width + x. The R in
    // column 1 of row 1 is pixel 1 * 4 + 1 = 5, which is red.
    const std::vector<arena::Rgb> expected{{0, 0, 0},     {255, 255, 255}, {0, 0, 255},
                                           {0, 255, 0},   {255, 0, 255},   {255, 0, 0},
                                           {255, 165, 0}, {255, 255, 0}};
    EXPECT_EQ(image->pixels, expected);
}

TEST(MapText, ReportsEachProblemWithItsPlace) {
    struct Case {
        std::string text;
        std::vector<std::string> errors;
    };
    const std::vector<Case> cases{
        {"...\n..\n", {"line 2: 2 cells, but the first map line (line 1) has 3"}},
        {";x\n.x.\n..\t\n",
         {"line 2, column 2: 'x' is not in the legend",
          "line 3, column 3: byte 0x09 is not in the legend"}},
        {"..\n\n..\n", {"line 2: empty line inside the map"}},
        {"; only a comment\n", {"the text holds no map lines"}},
        {"", {"the text holds no map lines"}},
    };
    for (const Case& c : cases) {
        const auto image = parse_map_text(c.text);
        ASSERT_FALSE(image.has_value()) << c.text;
        EXPECT_EQ(image.error(), c.errors) << c.text;
    }
}

TEST(MapText, ManyProblemsAreCappedWithACount) {
    // Gives 30 bad cells in one line. The first 20 are listed and one closing entry counts the
    // rest, so there are 21 entries and 30 - 20 = 10 more problems.
    const auto image = parse_map_text(std::string(30, 'x') + "\n");
    ASSERT_FALSE(image.has_value());
    ASSERT_EQ(image.error().size(), 21U);
    EXPECT_EQ(image.error().back(), "... and 10 more problems");
}

TEST(MapText, ToTextNamesPixelsOutsideTheLegend) {
    // The second pixel differs from white by 1 in red alone. It is still refused, so converting to
    // text needs an exact match and does not round to the nearest colour.
    MapImage image{2, 1, {{255, 255, 255}, {254, 255, 255}}};
    const auto text = map_to_text(image);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error(),
              std::vector<std::string>{
                  "pixel (1, 0) has the colour (254, 255, 255), which is not a map colour"});
    image.pixels[1] = {255, 0, 255};
    EXPECT_EQ(map_to_text(image).value(), ".S\n");
}

TEST_F(TempDir, WrittenBitmapsLoadInTheServer) {
    // Widths 1 to 5 cover every amount of row padding.
    for (int width = 1; width <= 5; ++width) {
        std::string text;
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < width; ++x) {
                // Moves the pattern on by 3 symbols per row, so neighbouring rows differ and a
                // flipped or shifted bitmap cannot give the same text. For width 5 the rows are
                // "#.S~*", "~*ROY" and "OY#.S".
                text += "#.S~*ROY"[(x + 3 * y) % 8];
            }
            text += '\n';
        }
        // Rows are padded to a multiple of 4 bytes. Widths 1 to 4 have 3, 6, 9 and 12 bytes of
        // pixels and so need 1, 2, 3 and 0 bytes of padding; width 5 needs 1 again.
        const std::string file = write_text_map("m" + std::to_string(width) + ".bmp", text);
        std::ostringstream log;
        const auto map = arena::load_map(file, log);
        ASSERT_TRUE(map.has_value()) << log.str();
        EXPECT_EQ(map->width, static_cast<std::uint32_t>(width));
        EXPECT_EQ(map->height, 3U);
        // Reads the same file with the tools' own reader as well. Empty notes mean that the
        // writer's header fields agree with the file, and the text comparison closes the round
        // trip.
        const auto read = read_bmp(file);
        ASSERT_TRUE(read.has_value());
        EXPECT_TRUE(read->notes.empty());
        EXPECT_EQ(map_to_text(read->image).value(), text);
    }
}

TEST_F(TempDir, TilesSpawnsAndZonesComeOutInRasterOrder) {
    const std::string file = write_text_map("m.bmp", "S.R\n#~*\nYOS\n");
    std::ostringstream log;
    const auto map = arena::load_map(file, log);
    ASSERT_TRUE(map.has_value()) << log.str();
    using T = arena::TileType;
    // Tiles are indexed row first, tiles[y][x], while the points below are written as (x, y). Red,
    // orange and yellow give the same tile type; what they are worth is kept in the zone seeds.
    EXPECT_EQ(map->tiles,
              (std::vector<std::vector<T>>{{T::SpawnPoint, T::Empty, T::ZoneCentre},
                                           {T::Wall, T::Obstacle, T::Cover},
                                           {T::ZoneCentre, T::ZoneCentre, T::SpawnPoint}}));
    EXPECT_EQ(map->spawn_points, (std::vector<arena::Point>{{0, 0}, {2, 2}}));
    // The order is top row first and left to right, although a bitmap stores its bottom row first.
    // R at (2, 0) is worth 25, Y at (0, 2) is worth 15 and O at (1, 2) is worth 20.
    EXPECT_EQ(map->zone_seeds,
              (std::vector<arena::ZoneSeed>{{{2, 0}, 25}, {{0, 2}, 15}, {{1, 2}, 20}}));
}

// A 24-bit bitmap header for width x height, with the given pixel bytes appended.
std::vector<unsigned char> bitmap(std::int32_t width, std::int32_t height, std::uint16_t bits,
                                  std::vector<unsigned char> pixels) {
    std::vector<unsigned char> out{'B', 'M'};
    // Appends the low n bytes of v, lowest byte first, as bitmap headers need. For example le(54,
    // 4) appends 54, 0, 0, 0.
    auto le = [&out](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) {
            out.push_back(static_cast<unsigned char>(v >> (8 * i)));
        }
    };
    // The pixel data starts at byte 54, after 14 bytes of file header and 40 bytes of info header.
    // The size field is right for the bytes given, even when they are too few for the width and
    // height.
    le(static_cast<std::uint32_t>(54 + pixels.size()), 4);
    le(0, 4);
    le(54, 4);
    le(40, 4);
    le(static_cast<std::uint32_t>(width), 4);
    // A negative height survives the cast: -1 becomes 0xFFFFFFFF, which a reader of signed 32-bit
    // fields sees as -1 again.
    le(static_cast<std::uint32_t>(height), 4);
    le(1, 2);
    le(bits, 2);
    // Six zero fields of 4 bytes complete the info header: 16 bytes are written before them, and
    // 16 + 24 = 40. Zero in the first of them means uncompressed pixels.
    for (int field = 0; field < 6; ++field) {
        le(0, 4);
    }
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

TEST_F(TempDir, UnreadableBitmapsGetASentence) {
    const std::string hint = " (convert it with: convert IN -type TrueColor BMP3:OUT.bmp)";
    struct Case {
        std::string name;
        std::vector<unsigned char> bytes;
        std::string error;
    };
    // The cases go from the outside in: file length, signature, then header fields, then pixel
    // data. The PNG and "XY" files have exactly 14 bytes, so they pass the first length check and
    // fail on their signature. In cut.bmp a full row takes 6 + 2 = 8 bytes and the last one needs
    // just its 6, so 54 + 8 + 6 = 68 bytes are needed, but 54 + 9 = 63 are there.
    const std::vector<Case> cases{
        {"empty.bmp", {}, "the file is 0 bytes long, shorter than the 14-byte bitmap file header"},
        {"short.bmp",
         {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "the file is 16 bytes long and ends before the bits-per-pixel field at offset 28"},
        {"picture.png",
         {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 0, 0, 0},
         "not a BMP file: this is a PNG file" + hint},
        {"other.bmp",
         {'X', 'Y', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "not a BMP file: it starts with the bytes 0x58 0x59, not 'BM'" + hint},
        {"deep.bmp", bitmap(1, 1, 32, {255, 255, 255, 0}),
         "the bitmap has 32 bits per pixel; maps must have 24" + hint},
        {"topdown.bmp", bitmap(1, -1, 24, {255, 255, 255, 0}),
         "the height field is -1: top-down bitmaps are not supported" + hint},
        {"none.bmp", bitmap(0, 3, 24, {}), "the bitmap is 0 x 3 pixels: it has no cells"},
        {"cut.bmp", bitmap(2, 2, 24, {255, 255, 255, 255, 255, 255, 0, 0, 255}),
         "the pixel data of 2 x 2 pixels from offset 54 needs 68 bytes, the file has 63"},
    };
    for (const Case& c : cases) {
        write_bytes(c.name, c.bytes);
        const auto read = read_bmp(path(c.name));
        ASSERT_FALSE(read.has_value()) << c.name;
        EXPECT_EQ(read.error(), c.error) << c.name;
        // map check agrees with the server: each of these fails to load there too.
        std::ostringstream log;
        EXPECT_FALSE(arena::load_map(path(c.name), log).has_value()) << c.name;
        const CheckReport report = check_map_file(path(c.name));
        // Comparing the whole list also shows that an unreadable file gives this one error and no
        // follow-up problems.
        EXPECT_EQ(report.errors, std::vector<std::string>{c.error}) << c.name;
    }
    EXPECT_EQ(read_bmp(path("missing.bmp")).error(),
              "cannot open the file: No such file or directory");
}

TEST_F(TempDir, LastRowPaddingMayBeMissingAndOddHeaderFieldsAreNoted) {
    // One pixel: 3 bytes without the 1 byte of padding, and a wrong size field.
    std::vector<unsigned char> bytes = bitmap(1, 1, 24, {255, 0, 255});
    // Byte 2 is the lowest byte of the size field. The true size is 54 + 3 = 57, whose other three
    // bytes are zero, so the field now reads 99. The file still loads, and the mismatch becomes a
    // note instead of an error.
    bytes[2] = 99;
    write_bytes("m.bmp", bytes);
    const auto read = read_bmp(path("m.bmp"));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->notes,
              std::vector<std::string>{"the file size field says 99 bytes, the file has 57"});
    EXPECT_EQ(map_to_text(read->image).value(), "S\n");
}

TEST(MapCheck, NearestAllowedColour) {
    struct Case {
        arena::Rgb colour;
        std::string nearest;
    };
    // The components need not be close for a match. (200, 0, 190) is 55 and 65 away from magenta
    // in red and blue, but 190 away from pure red in blue alone. The text also says what the
    // colour means on a map.
    const std::vector<Case> cases{
        {{254, 255, 255}, "white (255, 255, 255), floor"},
        {{250, 160, 10}, "orange (255, 165, 0), zone centre worth 20 points a turn"},
        {{20, 20, 20}, "black (0, 0, 0), wall: blocks bodies, sight and bullets"},
        {{200, 0, 190}, "magenta (255, 0, 255), spawn point"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nearest_allowed_colour(c.colour), c.nearest);
    }
}

TEST_F(TempDir, StrayColoursAreListedOncePerColour) {
    std::vector<unsigned char> pixels;
    // Bottom row first: (0, 1) is near-white, (1, 1) white; top row (0, 0) and (1, 0) near-red.
    for (const std::vector<unsigned char>& bgr : {std::vector<unsigned char>{255, 255, 254},
                                                  {255, 255, 255},
                                                  {0, 0},
                                                  {0, 0, 250},
                                                  {0, 0, 250},
                                                  {0, 0}}) {
        // The bytes are in blue, green, red order, so {0, 0, 250} is the colour (250, 0, 0). The
        // {0, 0} entries are no pixels but padding: two pixels take 6 bytes and a row must take 8.
        pixels.insert(pixels.end(), bgr.begin(), bgr.end());
    }
    write_bytes("m.bmp", bitmap(2, 2, 24, pixels));
    const CheckReport report = check_map_file(path("m.bmp"));
    // The two near-red pixels share one entry with a count and their places. Places use rows from
    // the top, so the pixel stored first in the file is reported as (0, 1).
    EXPECT_EQ(
        report.errors,
        (std::vector<std::string>{
            "2 pixels have the colour (250, 0, 0), which is not a map colour: (0, 0), (1, 0); "
            "nearest allowed: red (255, 0, 0), zone centre worth 25 points a turn",
            "1 pixel has the colour (254, 255, 255), which is not a map colour: (0, 1); nearest "
            "allowed: white (255, 255, 255), floor"}));
    // Facts about the map are left out when it has errors.
    EXPECT_TRUE(report.facts.empty());
}

TEST_F(TempDir, LayoutWarnings) {
    // The right-hand room is sealed off and more than 7 cells from where bodies can walk.
    const std::string file = write_text_map("m.bmp", "########################\n"
                                                     "#S......S#.......#.....#\n"
                                                     "#........#.......#.....#\n"
                                                     "#.S..R...#.......#..Y..#\n"
                                                     "#........#.......#.....#\n"
                                                     "#........#.......#.....#\n"
                                                     "########################\n");
    const CheckReport report = check_map_file(file);
    EXPECT_TRUE(report.errors.empty());
    // A 3 x 3 body is centred on its spawn point. At (1, 1) it would cover (0, 0) to (2, 2), and
    // at (8, 1) it would cover (7, 0) to (9, 2); the first wall cell from the top left is the one
    // named. The body at (2, 3) covers (1, 2) to (3, 4), which is free, so the red zone in the
    // same room gets no warning.
    EXPECT_EQ(report.warnings,
              (std::vector<std::string>{
                  "spawn point (1, 1): a 3 x 3 body does not fit there ((0, 0) is a wall); a bot "
                  "given this spawn point never enters the match",
                  "spawn point (8, 1): a 3 x 3 body does not fit there ((7, 0) is a wall); a bot "
                  "given this spawn point never enters the match",
                  "zone at (20, 3) (15 points): no bot can walk into it from any spawn point"}));
    EXPECT_EQ(
        report.facts,
        (std::vector<std::string>{
            "24 x 7 cells", "3 spawn points, 1 where a 3 x 3 body fits: the map holds up to 1 bot",
            "2 zone centres: 1 of 25 points, 1 of 15 points"}));
}

TEST_F(TempDir, CloseSpawnsAndEmptyMaps) {
    const CheckReport close =
        check_map_file(write_text_map("close.bmp", ".......\n.S.S...\n.......\n"));
    // Both bodies fit on their own, but they would cover columns 0 to 2 and 2 to 4 and so share
    // column 2. That is why there is a warning about the pair and none about walls.
    EXPECT_EQ(close.warnings,
              (std::vector<std::string>{
                  "spawn points (1, 1) and (3, 1) are within 2 cells of each other: bots spawning "
                  "on both "
                  "block each other and one of them dies",
                  "no zone (red, orange or yellow): nobody can score on this map"}));
    // A map without spawn points or zones is still a readable map, so both problems are warnings.
    const CheckReport empty = check_map_file(write_text_map("empty.bmp", "...\n"));
    EXPECT_EQ(empty.warnings,
              (std::vector<std::string>{
                  "no spawn point (magenta): the server refuses every match on this map",
                  "no zone (red, orange or yellow): nobody can score on this map"}));
    // Entry 0 of the facts is the map's size and entry 1 the spawn count, so this index depends on
    // their order.
    EXPECT_EQ(empty.facts[1],
              "0 spawn points, 0 where a 3 x 3 body fits: the map holds up to 0 bots");
}

} // namespace
} // namespace gridarena
