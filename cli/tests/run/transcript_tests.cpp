// The transcripts as stored: the map written once and stood for, gzip both ways.
#include "common/gzip.hpp"
#include "common/transcript_map.hpp"
#include "run/io_record.hpp"
#include "run/run_output.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace gridarena {
namespace {

namespace fs = std::filesystem;

// Binary mode gives back the stored bytes unchanged, which the size and text comparisons rely on.
// A file that cannot be opened reads as an empty string.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The expected pair is a half-open range of line indexes. "MAP 2" at index 1 is followed by two
// rows, at 2 and 3, so the range is 1 to 4, whether or not a line follows the map.
TEST(Transcript, FindsTheMapInAMessage) {
    struct Case {
        std::vector<std::string> lines;
        std::optional<std::pair<std::size_t, std::size_t>> map;
    };
    const Case cases[] = {
        {{"INIT 0", "MAP 2", "3 1", "0 4 0", "ZONES 0"}, std::pair<std::size_t, std::size_t>{1, 4}},
        {{"INIT 0", "MAP 2", "3 1", "0 4 0"}, std::pair<std::size_t, std::size_t>{1, 4}},
        {{"INIT 0", "MAP 3", "3 1", "0 4 0"}, std::nullopt}, // cut short
        {{"INIT 0", "MAP x", "3 1"}, std::nullopt},
        {{"TURN 3", "MY_BOT 3"}, std::nullopt},
    };
    // The message prints the second line, so each case needs at least two lines.
    for (const auto& c : cases) {
        EXPECT_EQ(map_lines(c.lines), c.map) << c.lines[1];
    }
}

// Each bot's INIT goes through its own log; the run's map is written once and every
// transcript, expanded, is what was written before there was a shared map.
TEST(Transcript, TheMapIsWrittenOnceAndPutBack) {
    // The process id keeps test processes running at once out of each other's directory; the
    // removal clears what an earlier process with the same id may have left.
    const fs::path dir = fs::temp_directory_path() / ("transcript-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const IoEntry init{0, IoKind::Received, "INIT", {"INIT 0", "MAP 2", "3 1", "0 4 0", "ZONES 0"}};
    IoEntry other_map = init;
    // Index 3 is the map's second row. The header and length stay the same, so only the row's
    // content tells this map from the shared one.
    other_map.lines[3] = "0 0 0";
    const IoEntry answer{0, IoKind::Answered, "1.0", {"1"}};
    const std::vector<std::vector<IoEntry>> bots = {{init, answer}, {init, answer}, {other_map}};
    {
        // The errors object is declared first because the map and the logs hold its address, and
        // so it outlives them. The block ends before the files are read back, when each writer has
        // been destroyed.
        OutputErrors errors;
        SharedMap map(dir / shared_map_file, &errors);
        for (std::size_t b = 0; b < bots.size(); ++b) {
            IoLog log(dir / (std::to_string(b) + ".io"), std::uint64_t{1} << 30, &errors, &map);
            for (const auto& entry : bots[b]) {
                log.write(entry);
            }
        }
        EXPECT_FALSE(errors.first);
    }
    const std::string map = read(dir / shared_map_file);
    // The first bot's map becomes the shared one: just the MAP line and its two rows, without INIT
    // or ZONES.
    EXPECT_EQ(map, "MAP 2\n3 1\n0 4 0\n");
    for (std::size_t b = 0; b < bots.size(); ++b) {
        std::string whole;
        for (const auto& entry : bots[b]) {
            whole += format_io_entry(entry);
        }
        const std::string stored = read(dir / (std::to_string(b) + ".io"));
        // A map other than the run's stays where it was.
        EXPECT_EQ(stored.find(shared_map_line) != std::string::npos, b < 2) << b;
        if (b < 2) {
            EXPECT_LT(stored.size(), whole.size());
        }
        // Expanding must also leave the third bot's transcript as it is, since that one holds its
        // own map in full.
        EXPECT_EQ(expand_shared_map(stored, map), whole) << b;
    }
    fs::remove_all(dir);
}

// The size limit is inclusive: unpacking with exactly the text's size succeeds, and one byte less
// is refused. Half of the stream gives an error instead of partial text.
TEST(Gzip, RoundTripsAndRefusesWhatIsNotWhole) {
    std::string text;
    for (int i = 0; i < 5000; ++i) {
        text += "### turn " + std::to_string(i) + " received TURN\n| TURN " + std::to_string(i) +
                "\n";
    }
    const std::string packed = gzip(text, 1);
    EXPECT_TRUE(is_gzip(packed));
    EXPECT_LT(packed.size(), text.size() / 4);
    EXPECT_EQ(gunzip(packed, text.size()).value(), text);
    EXPECT_EQ(gunzip(packed, text.size() - 1).error(),
              "it unpacks to more than " + std::to_string(text.size() - 1) + " bytes");
    EXPECT_EQ(gunzip(packed.substr(0, packed.size() / 2), text.size()).error(),
              "the gzip stream is cut short");
    EXPECT_FALSE(gunzip("not gzip at all", 100));
    // Empty text still makes a valid stream, and it fits a limit of zero.
    EXPECT_EQ(gunzip(gzip("", 1), 0).value(), "");
}

} // namespace
} // namespace gridarena
