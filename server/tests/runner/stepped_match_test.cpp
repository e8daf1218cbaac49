// A stepped match against the real binary: random maps, players and answers (faults among
// them), the same bytes on both sides.

#include "runner/stepped_match.hpp"
#include "support/bitmap.hpp"
#include "support/in_process.hpp"
#include "support/scripted_runner.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace arena {
namespace {

using testing::reply;
using testing::Responder;
using testing::ServerMessage;
using testing::ServerRun;

// A map of floor with a wall around it, random walls, cover and zones inside, and `spawns`
// spawn cells (possibly fewer than the bots, which ends the match at set-up).
std::vector<std::string> random_picture(std::mt19937& random, int spawns) {
    const int width = 12 + static_cast<int>(random() % 10);
    const int height = 10 + static_cast<int>(random() % 8);
    const std::string inside = "..............#oc.Z";
    std::vector<std::string> rows(static_cast<std::size_t>(height), std::string(width, '#'));
    for (int y = 1; y + 1 < height; ++y) {
        for (int x = 1; x + 1 < width; ++x) {
            rows[y][x] = inside[random() % inside.size()];
        }
    }
    for (int i = 0; i < spawns; ++i) {
        rows[3 + random() % (height - 6)][3 + random() % (width - 6)] = 'S';
    }
    return rows;
}

// Answers with a seeded generator, so that two runs that see the same messages give the same
// replies: mostly sensible orders near the bot, now and then a fault.
class RandomPlayers {
public:
    explicit RandomPlayers(std::uint32_t seed) : random_(seed) {}

    std::string respond(const ServerMessage& message) {
        if (message.header.starts_with("TO PLAYER")) {
            last_turn_ = message.body;
            return reply(pick(40) ? "DIED" : "OK");
        }
        if (message.header.starts_with("READ PLAYER")) {
            const char* status = pick(40) ? "FAILED" : "OK";
            if (last_turn_.starts_with("INIT")) {
                const char* classes[] = {"1",     "2",   "3", "4", "1", "2",
                                         " +2 x", "1 4", "9", "x", "-1"};
                return reply(status, classes[random_() % std::size(classes)]);
            }
            return reply(status, orders());
        }
        if (message.header == "TO OBSERVER") {
            return reply(pick(30) ? "DIED" : "OK", "frame seen");
        }
        return reply(pick(3) ? "FAILED" : "OK");
    }

private:
    bool pick(unsigned one_in) { return random_() % one_in == 0; }

    int near(int around) { return around + static_cast<int>(random_() % 5) - 2; }

    std::string orders() {
        // The bot's own cell: the first line after "MY_BOT".
        std::istringstream text(last_turn_);
        std::string word;
        int x = 0;
        int y = 0;
        while (text >> word && word != "MY_BOT") {
        }
        text >> word >> x >> y;
        std::string lines;
        if (!pick(4)) {
            lines += "MOVE " + std::to_string(near(x)) + " " + std::to_string(near(y)) + "\n";
        }
        if (pick(2)) {
            lines +=
                "SHOOT " + std::to_string(near(near(x))) + " " + std::to_string(near(y)) + "\n";
        }
        if (pick(5)) {
            lines += "PING " + std::to_string(near(x)) + " " + std::to_string(y) + " " +
                     std::to_string(random_() % 6) + "\n";
        }
        if (pick(6)) {
            lines += "DEBUG_DOT 1.5 2 0x00ff00\nDEBUG_LINE 0 0 3 4\nmove 1 1\nMOVE x\n";
        }
        return lines;
    }

    std::mt19937 random_;
    std::string last_turn_;
};

const std::vector<std::string> room = {"###########", "#.........#", "#..S...S..#",
                                       "#....Z....#", "#.........#", "###########"};

class SteppedMatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ =
            std::filesystem::path(::testing::TempDir()) / ("stepped_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string map_file(const std::string& name, const std::vector<std::string>& picture) {
        const std::filesystem::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << testing::text_bitmap(picture);
        return path.string();
    }

    std::filesystem::path dir_;
};

TEST_F(SteppedMatchTest, RandomMatchesGiveTheBinarysBytes) {
    std::mt19937 random(20270104);
    int played = 0; // scenarios in which bots took turns
    for (int scenario = 0; scenario < 40; ++scenario) {
        const int players = 1 + static_cast<int>(random() % 4);
        std::string names;
        int bots = 0;
        for (int player = 0; player < players; ++player) {
            for (int n = 1; n <= 1 + static_cast<int>(random() % 3); ++n, ++bots) {
                names += "p" + std::to_string(player) + "_" + std::to_string(n) + " ";
            }
        }
        const std::string map =
            map_file("map" + std::to_string(scenario) + ".bmp",
                     random_picture(random, bots + static_cast<int>(random() % 5) - 1));
        std::string body = names;
        body += "\n" + map;
        body += " " + std::to_string(random() % 30); // 0 turns too
        body += " " + std::to_string(static_cast<std::int32_t>(random()));
        const std::string configuration = reply("OK", body);
        const std::uint32_t answers = random();
        RandomPlayers for_binary(answers);
        RandomPlayers for_stepped(answers);
        const ServerRun binary = testing::run_server(
            ARENA_SERVER_PATH, configuration,
            [&for_binary](const ServerMessage& m) { return for_binary.respond(m); });
        const ServerRun stepped =
            testing::play_stepped(configuration, [&for_stepped](const ServerMessage& m) {
                return for_stepped.respond(m);
            });
        ASSERT_FALSE(binary.timed_out) << configuration;
        EXPECT_EQ(stepped.exit_status, binary.exit_status) << configuration;
        EXPECT_EQ(stepped.transcript, binary.transcript) << configuration;
        EXPECT_EQ(stepped.output, binary.output) << configuration;
        EXPECT_EQ(stepped.log, binary.log) << configuration;
        played += binary.output.find("[STARTING TURN") != std::string::npos ? 1 : 0;
    }
    // The scenarios must stay matches worth comparing, at least half of them, not set-up
    // failures and empty matches.
    EXPECT_GE(played, 20);
}

TEST_F(SteppedMatchTest, ASetUpFailureIsAnErrorWithTheBinarysLog) {
    const std::string map = map_file("small.bmp", {"#####", "#S.S#", "#####"});
    struct Case {
        const char* what;
        std::string configuration;
        int code;
        std::string log;
    };
    const std::vector<Case> cases = {
        {"no map", "a_1\n", 1, "No map file specified in games.json, aborting\nError: 1\n"},
        {"map not found", "a_1\n" + (dir_ / "none.bmp").string() + " 5", 1,
         "Can not open file: " + (dir_ / "none.bmp").string() + "\nCould not load map\nError: 1\n"},
        {"bad name", "plain\n" + map + " 5", 2, "plain\nInvalid player name format\nError: 2\n"},
    };
    for (const Case& c : cases) {
        std::ostringstream log;
        const auto match = SteppedMatch::start(Reply{ReplyStatus::Ok, c.configuration}, log);
        ASSERT_FALSE(match) << c.what;
        EXPECT_EQ(match.error().code, c.code) << c.what;
        EXPECT_EQ(log.str(), c.log) << c.what;
    }
}

TEST_F(SteppedMatchTest, AMatchStopsAtEachMessageAndEndsAfterTheScores) {
    const std::string map = map_file("room.bmp", room);
    std::ostringstream log;
    auto match = SteppedMatch::start(Reply{ReplyStatus::Ok, "a_1 b_1\n" + map + " 2 7"}, log);
    ASSERT_TRUE(match);
    std::vector<std::string> headers;
    while (const Message* message = match->message()) {
        headers.push_back(message->header);
        // Between two exchanges the game stands where the message says it is.
        if (message->body.starts_with("TURN ")) {
            EXPECT_EQ(message->body.substr(0, message->body.find('\n')),
                      "TURN " + std::to_string(match->game().turn));
        }
        match->reply(Reply{ReplyStatus::Ok, message->header.starts_with("READ") ? "1\n" : ""});
    }
    // Two INIT exchanges, the opening frame, two turns of two bot turns and a frame, the scores.
    ASSERT_EQ(headers.size(), 4 + 1 + 2 * (2 * 2 + 1) + 1U);
    EXPECT_TRUE(headers[0].starts_with("TO PLAYER") && headers[0].ends_with("Player init"));
    EXPECT_TRUE(headers[1].starts_with("READ PLAYER"));
    EXPECT_EQ(headers[4], "TO OBSERVER");
    EXPECT_TRUE(headers[5].ends_with("[STARTING TURN 0]"));
    EXPECT_EQ(headers.back(), "SCORES");
    EXPECT_TRUE(match->over());
    // A reply to a match that is over changes nothing.
    match->reply(Reply{ReplyStatus::Ok, ""});
    EXPECT_EQ(match->message(), nullptr);
    EXPECT_EQ(match->game().turn, 2U);
}

// Dropped between two messages, the match frees everything it holds (the sanitizer build
// finds what it would leak).
TEST_F(SteppedMatchTest, AMatchDroppedHalfWayFreesItsState) {
    const std::string map = map_file("room.bmp", room);
    for (int exchanges = 0; exchanges < 14; ++exchanges) {
        std::ostringstream log;
        auto match = SteppedMatch::start(Reply{ReplyStatus::Ok, "a_1 b_1\n" + map + " 3 7"}, log);
        ASSERT_TRUE(match);
        for (int i = 0; i < exchanges && match->message() != nullptr; ++i) {
            match->reply(Reply{ReplyStatus::Ok, "3\nSHOOT 4 2\n"});
        }
        EXPECT_NE(match->message(), nullptr) << exchanges;
        SteppedMatch moved = std::move(*match);
        EXPECT_NE(moved.message(), nullptr);
    }
}

} // namespace
} // namespace arena
