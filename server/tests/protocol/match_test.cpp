// A short match of the server against scripted players. Every answer is fixed in
// advance, so the transcript shows each kind of order with its outcome: moves, shots, pings
// shown to team mates the turn after, debug drawings, refused orders, malformed answers, a
// player that dies during a turn and a TURN message the runner could not deliver.
//
// The transcript and the log are compared with the recorded files in match_data/
// (support/golden.hpp).

#include "support/bitmap.hpp"
#include "support/golden.hpp"
#include "support/in_process.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace arena::testing {
namespace {

namespace fs = std::filesystem;

const fs::path data_dir = fs::path(ARENA_TESTS_DIR) / "protocol" / "match_data";

// Observer frames belong to another layer's tests; only their place in the exchange is kept.
std::string without_frame_bodies(const std::string& transcript) {
    std::istringstream lines{transcript};
    std::string kept;
    bool in_frame = false;
    for (std::string line; std::getline(lines, line);) {
        if (in_frame && line != "S: .") {
            if (!kept.ends_with("S: <frame>\n")) {
                kept += "S: <frame>\n";
            }
            continue;
        }
        in_frame = line == "S: TO OBSERVER";
        kept += line + "\n";
    }
    return kept;
}

// What each player answers to its n-th READ PLAYER (the first one answers INIT). "!" followed
// by a status replaces the OK status of that reply.
const std::map<std::string, std::vector<std::string>> answers = {
    // A shooter spawning at (3, 6).
    {"a_1",
     {"1",
      // turn 0: every kind of order at once; the ping is shown to both a bots in turn 1
      "MOVE 4 6\nSHOOT 20 2\nPING 12 5 2\nDEBUG_DOT 1.5 2.5 0x00ff00\nDEBUG_LINE 0 0 23 8\n",
      // turn 1: still cooling down; a step of two cells
      "SHOOT 20 3\nMOVE 4 8\n",
      // turn 2: a malformed move, then a well-formed one; a ping value too high
      "MOVE 1.5 2\nMOVE 5 6\nPING 3 3 7\n",
      // turn 3: a ping outside the map; a step that would put the body on the wall
      "PING -1 0 1\nMOVE 5 5\n"}},
    // A healer spawning at (20, 1).
    {"b_2",
     {"2",
      // turn 0: a lower-case keyword is skipped
      "move 19 1\nMOVE 20 2\n",
      // turn 1: the player died
      "!DIED",
      // turn 2: a shot at its own cell
      "SHOOT 20 2\n",
      // turn 3: never read, the TURN message is not delivered
      "MOVE 20 3\n"}},
    // A miner spawning at (1, 1).
    {"a_3",
     {"4",
      // turn 0: a mine on its own cell
      "SHOOT 1 1\n",
      // turn 1: nothing
      "",
      // turn 2: words without meaning; a shot far out of bounds
      "x y z\nSHOOT 100000001 0\n",
      // turn 3: a good ping
      "PING 0 0 4\n"}},
};

Responder scripted_players() {
    auto reads = std::make_shared<std::map<std::string, std::size_t>>();
    return [reads](const ServerMessage& message) {
        if (message.header == "TO PLAYER b_2 [STARTING TURN 3]") {
            return reply("FAILED");
        }
        constexpr std::string_view read_player = "READ PLAYER ";
        if (!message.header.starts_with(read_player)) {
            return reply("OK");
        }
        const std::string name = message.header.substr(read_player.size());
        const std::size_t n = (*reads)[name]++;
        const std::vector<std::string>& script = answers.at(name);
        const std::string answer = n < script.size() ? script[n] : "";
        if (answer.starts_with("!")) {
            return reply(answer.substr(1));
        }
        return reply("OK", answer);
    };
}

TEST(ScriptedMatch, TranscriptAndLog) {
    const fs::path map_path =
        fs::temp_directory_path() / ("protocol_match_" + std::to_string(::getpid()) + ".bmp");
    std::ofstream{map_path, std::ios::binary} << testing::text_bitmap({
        "........................",
        ".S..................S...",
        "........................",
        "........................",
        ".....#.....Z............",
        "........................",
        "...S.......ccc..........",
        "........................",
        "........................",
    });

    const ServerRun run = play_in_process(reply("OK", "a_1 b_2 a_3\n" + map_path.string() + " 4 7"),
                                          scripted_players());
    fs::remove(map_path);

    EXPECT_EQ(run.exit_status, 0);
    std::string transcript = without_frame_bodies(run.transcript);
    // The map's file name changes from run to run.
    const std::size_t name = transcript.find(map_path.string());
    ASSERT_NE(name, std::string::npos);
    transcript.replace(name, map_path.string().size(), "map.bmp");
    expect_golden(data_dir / "match.transcript", transcript);
    expect_golden(data_dir / "match.log", run.log);
}

} // namespace
} // namespace arena::testing
