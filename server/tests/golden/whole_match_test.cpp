// A whole match of the server against scripted players, recorded byte for byte.
//
// The players follow a small fixed strategy (read from each TURN message), so every class
// shoots, bots walk into the zones and fight over them, die and come back. On top of that the
// script injects failed deliveries, dead players and malformed answers at fixed turns.
//
// Set GRIDARENA_UPDATE_GOLDEN=1 to rewrite the recorded files after a deliberate change; read
// the diff before committing it (support/golden.hpp).

#include "support/bitmap.hpp"
#include "support/golden.hpp"
#include "support/in_process.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace arena::testing {
namespace {

namespace fs = std::filesystem;

// The arena, one character per cell (the characters of tile_of_char).
const std::vector<std::string> arena_picture = {
    "#########################", "#.......................#", "#.S...S.....c.....S...S.#",
    "#...........c...........#", "#.......................#", "#....o..............#...#",
    "#.........Z.....O...#...#", "#....o..............#...#", "#.......................#",
    "#...........Y...........#", "#.......................#", "#..S........###.....S...#",
    "#......cc........S......#", "#.......................#", "#########################",
};

struct Cell {
    int x = 0;
    int y = 0;
};

int squared_distance(Cell a, Cell b) {
    return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y);
}

// What a TURN message tells a player.
struct TurnView {
    unsigned turn = 0;
    Cell position;
    int class_id = 0;
    int player = 0;
    int health = 0;
    int cooldown = 0;
    struct Seen {
        Cell position;
        int class_id = 0;
        int player = 0;
    };
    std::vector<Seen> bots;
};

TurnView parse_turn(const std::string& text) {
    std::istringstream in(text);
    TurnView view;
    std::string word;
    std::size_t count = 0;
    in >> word >> view.turn >> word >> count >> view.position.x >> view.position.y >>
        view.class_id >> view.player >> view.health >> view.cooldown >> word >> count;
    for (std::size_t i = 0; i < count; ++i) {
        TurnView::Seen seen;
        in >> seen.position.x >> seen.position.y >> seen.class_id >> seen.player;
        view.bots.push_back(seen);
    }
    return view;
}

// What a player remembers of its first INIT: the tiles and the zone centres.
struct Arena {
    std::vector<std::vector<int>> tiles; // [y][x]
    std::vector<Cell> zones;

    // A 3 x 3 body centred on `c` covers no wall, obstacle or cell outside the map.
    [[nodiscard]] bool body_fits(Cell c) const {
        for (int y = c.y - 1; y <= c.y + 1; ++y) {
            for (int x = c.x - 1; x <= c.x + 1; ++x) {
                if (y < 0 || x < 0 || static_cast<std::size_t>(y) >= tiles.size() ||
                    static_cast<std::size_t>(x) >= tiles[static_cast<std::size_t>(y)].size()) {
                    return false;
                }
                const int tile = tiles[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
                if (tile == 1 || tile == 2) {
                    return false;
                }
            }
        }
        return true;
    }
};

Arena parse_arena(const std::string& init_text) {
    std::istringstream in(init_text);
    Arena arena;
    std::string word;
    std::size_t count = 0;
    in >> word >> count; // INIT turn
    while (in >> word >> count) {
        if (word == "MAP") {
            std::size_t width = 0;
            std::size_t height = 0;
            in >> width >> height;
            arena.tiles.assign(height, std::vector<int>(width, 0));
            for (auto& row : arena.tiles) {
                for (int& tile : row) {
                    in >> tile;
                }
            }
        } else if (word == "SPAWN_INFO") {
            for (std::size_t i = 0; i < 3 * count - 1; ++i) {
                in >> word;
            }
        } else if (word == "ZONES") {
            for (std::size_t i = 0; i < count; ++i) {
                Cell zone;
                int radius = 0;
                int points = 0;
                in >> zone.x >> zone.y >> radius >> points;
                arena.zones.push_back(zone);
            }
        }
    }
    return arena;
}

std::string cell_text(Cell c) {
    return std::to_string(c.x) + " " + std::to_string(c.y);
}

// The strategy every scripted player follows: walk to a zone, fire at the nearest bot worth
// firing at, mark the zone with a ping and draw what it is doing.
std::string strategy_answer(const TurnView& view, const Arena& arena, std::size_t zone_choice) {
    std::string answer;
    const bool healer = view.class_id == 2;
    const TurnView::Seen* aim = nullptr;
    for (const TurnView::Seen& seen : view.bots) {
        const bool friendly = seen.player == view.player;
        if (friendly != healer) {
            continue;
        }
        if (aim == nullptr || squared_distance(seen.position, view.position) <
                                  squared_distance(aim->position, view.position)) {
            aim = &seen;
        }
    }
    if (view.cooldown == 0) {
        if (view.class_id == 4) {
            answer += "SHOOT " + cell_text(view.position) + "\n";
        } else if (aim != nullptr) {
            answer += "SHOOT " + cell_text(aim->position) + "\n";
            answer += "DEBUG_LINE " + cell_text(view.position) + " " + cell_text(aim->position) +
                      (healer ? " 0x00ff00\n" : " 16744448\n");
        }
    }
    if (!arena.zones.empty()) {
        const Cell goal = arena.zones[zone_choice % arena.zones.size()];
        // Steps alternate between the axes, around terrain; other bots may still be in the way.
        Cell step = view.position;
        if (squared_distance(goal, view.position) > 4) {
            const Cell along_x{view.position.x + (goal.x > view.position.x ? 1 : -1),
                               view.position.y};
            const Cell along_y{view.position.x,
                               view.position.y + (goal.y > view.position.y ? 1 : -1)};
            const bool x_first = view.turn % 2 == 0;
            const Cell first = x_first ? along_x : along_y;
            const Cell second = x_first ? along_y : along_x;
            const bool first_moves =
                x_first ? goal.x != view.position.x : goal.y != view.position.y;
            const bool second_moves =
                x_first ? goal.y != view.position.y : goal.x != view.position.x;
            if (first_moves && arena.body_fits(first)) {
                step = first;
            } else if (second_moves && arena.body_fits(second)) {
                step = second;
            } else {
                step = first_moves ? first : second;
            }
        }
        answer += "MOVE " + cell_text(step) + "\n";
        if (view.turn % 3 == 0) {
            answer += "PING " + cell_text(goal) + " " + std::to_string(view.turn % 5) + "\n";
        }
    }
    answer += "DEBUG_DOT " + cell_text(view.position) + " " +
              std::to_string(0x102030 * (view.player + 1)) + "\n";
    return answer;
}

// How the runner and the players behave apart from the strategy.
struct Script {
    // Class numbers answered to INIT, per runner name, one per INIT received (the last repeats).
    std::map<std::string, std::vector<std::string>> class_answers;
    // Status of the reply to TO PLAYER / READ PLAYER for (runner name, turn), if not OK.
    std::map<std::pair<std::string, unsigned>, std::string> delivery_status;
    std::map<std::pair<std::string, unsigned>, std::string> read_status;
    // Status of the reply to the INIT's READ PLAYER, per runner name and INIT count.
    std::map<std::pair<std::string, unsigned>, std::string> init_read_status;
    // Answers replacing the strategy, or lines put before its answer.
    std::map<std::pair<std::string, unsigned>, std::string> replaced_answers;
    std::map<std::pair<std::string, unsigned>, std::string> extra_lines;
    // Observer frames (0 = opening frame) answered with another status.
    std::map<unsigned, std::string> observer_status;
    std::string scores_status = "OK";
};

class ScriptedPlayers {
public:
    explicit ScriptedPlayers(Script script) : script_(std::move(script)) {}

    std::string respond(const ServerMessage& message) {
        constexpr std::string_view to_player = "TO PLAYER ";
        constexpr std::string_view read_player = "READ PLAYER ";
        if (message.header.starts_with(to_player)) {
            const std::string rest = message.header.substr(to_player.size());
            const std::string name = rest.substr(0, rest.find(' '));
            Player& player = players_[name];
            player.last_message = message.body;
            if (message.body.starts_with("INIT ")) {
                ++player.inits;
                if (player.arena.tiles.empty()) {
                    player.arena = parse_arena(message.body);
                }
                return reply("OK");
            }
            const unsigned turn = parse_turn(message.body).turn;
            return reply(lookup(script_.delivery_status, name, turn, "OK"));
        }
        if (message.header.starts_with(read_player)) {
            const std::string name = message.header.substr(read_player.size());
            Player& player = players_[name];
            if (player.last_message.starts_with("INIT ")) {
                const std::string status =
                    lookup(script_.init_read_status, name, player.inits, "OK");
                const auto& answers = script_.class_answers.at(name);
                const std::string& answer =
                    answers.at(std::min<std::size_t>(player.inits, answers.size()) - 1);
                return reply(status, status == "OK" ? answer : "");
            }
            const TurnView view = parse_turn(player.last_message);
            const std::string status = lookup(script_.read_status, name, view.turn, "OK");
            if (status != "OK") {
                return reply(status);
            }
            const auto replaced = script_.replaced_answers.find({name, view.turn});
            if (replaced != script_.replaced_answers.end()) {
                return reply("OK", replaced->second);
            }
            // Spreads the bots over the zones so that some are held and some fought over.
            const std::size_t zone_choice = name.size() + static_cast<unsigned char>(name.back());
            return reply("OK", lookup(script_.extra_lines, name, view.turn, "") +
                                   strategy_answer(view, player.arena, zone_choice));
        }
        if (message.header == "TO OBSERVER") {
            const auto status = script_.observer_status.find(frames_++);
            return reply(status == script_.observer_status.end() ? "OK" : status->second,
                         "observer says hello");
        }
        if (message.header == "SCORES") {
            return reply(script_.scores_status);
        }
        return reply("UNEXPECTED");
    }

private:
    struct Player {
        std::string last_message;
        unsigned inits = 0;
        Arena arena;
    };

    static std::string lookup(const std::map<std::pair<std::string, unsigned>, std::string>& table,
                              const std::string& name, unsigned key, const std::string& fallback) {
        const auto found = table.find({name, key});
        return found == table.end() ? fallback : found->second;
    }

    Script script_;
    std::map<std::string, Player> players_;
    unsigned frames_ = 0;
};

Script match_script() {
    Script script;
    script.class_answers = {
        {"alice_1", {"1", "3"}}, // a shooter, a bomber when it comes back
        {"alice_2", {" +2 trailing words"}},
        {"bob_1", {"3\n1"}},
        {"bob_2", {"4"}},
        {"carol_7", {"2", "1"}},
        {"dave_3", {"1"}},      // dies during INIT: lost for the match
        {R"(er"in\_1)", {"9"}}, // not a class: lost; its owner name needs escaping in frames
    };
    script.init_read_status = {{{"dave_3", 1}, "DIED"}};
    script.delivery_status = {{{"bob_1", 4}, "FAILED"}, {{"carol_7", 20}, "DIED"}};
    script.read_status = {{{"alice_2", 5}, "DIED"}, {{"bob_2", 11}, "ok"}};
    script.replaced_answers = {
        {{"alice_1", 2}, ""},
        {{"bob_2", 3},
         "MOVE 1.5 2\nmove 3 4\nSHOOT 2147483648 0\nPING 3 4\n"
         "DEBUG_DOT 1 1e39 0\nDEBUG_LINE 1 2 3\nhello there\n"},
        {{"carol_7", 6}, "SHOOT 100000001 5\nPING 3 4 -1\nMOVE 0 0\n"},
        {{"alice_1", 7},
         "PING -1 3 1\nMOVE 99 99\nDEBUG_DOT 2.5 -0.125 green\n"
         "DEBUG_LINE 0 0 24.5 14 0X1f\nDEBUG_DOT 3 3 4294967296\n"},
    };
    // bob_2 waits next to bob_1's spawn cell until bob_1 comes back and spawns onto it.
    for (unsigned turn = 17; turn < 24; ++turn) {
        script.replaced_answers[{"bob_2", turn}] = "DEBUG_DOT 7 3 0\n";
    }
    script.extra_lines = {
        {{"bob_1", 8}, "SHOOT 0 0\nMOVE 0 0\n"},
        {{"alice_2", 12}, "SHOOT -100000000 100000000\nPING 0 0 0\n"},
    };
    script.observer_status = {{2, "DIED"}, {5, "FAILED"}};
    script.scores_status = "FAILED";
    return script;
}

const std::vector<std::string> match_players = {"alice_1", "alice_2", "bob_1",      "bob_2",
                                                "carol_7", "dave_3",  R"(er"in\_1)"};

std::string configuration(unsigned turns, std::int32_t seed) {
    std::string names;
    for (const std::string& name : match_players) {
        names += (names.empty() ? "" : " ") + name;
    }
    return reply("OK", names + "\narena.bmp " + std::to_string(turns) + " " + std::to_string(seed));
}

// Runs one match in a fresh directory holding the map, so that the configuration names the
// map file the same way on every machine.
// How the server plays: through `serve` or stepped by its driver.
using Play = ServerRun (*)(const std::string& first_reply, const Responder& respond);

ServerRun play_match(unsigned turns, std::int32_t seed, Play play = play_in_process) {
    const fs::path dir = fs::path(GOLDEN_WORK_DIR) /
                         ("match-" + std::to_string(seed) + "-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        std::ofstream map(dir / "arena.bmp", std::ios::binary);
        map << testing::text_bitmap(arena_picture);
    }
    // The map is named relative to the working directory; restored and cleaned up even if the
    // run throws.
    struct Cleanup {
        fs::path previous = fs::current_path();
        fs::path dir;
        ~Cleanup() {
            std::error_code ignored;
            fs::current_path(previous, ignored);
            fs::remove_all(dir, ignored);
        }
    } cleanup{.dir = dir};
    fs::current_path(dir);
    ScriptedPlayers players(match_script());
    return play(configuration(turns, seed),
                [&players](const ServerMessage& message) { return players.respond(message); });
}

// Standard output must be nothing but framed messages.
std::string reframed(const ServerRun& run) {
    std::string text;
    for (const ServerMessage& message : run.messages) {
        text += message.header + "\n" + message.body + ".\n";
    }
    return text;
}

void expect_frames_parse(const ServerRun& run) {
    std::size_t frames = 0;
    for (const ServerMessage& message : run.messages) {
        if (message.header != "TO OBSERVER") {
            continue;
        }
        ++frames;
        // The frame is one line; the channel's own line end makes the empty line after it.
        ASSERT_TRUE(message.body.ends_with("\n\n")) << message.body;
        const std::string frame = message.body.substr(0, message.body.size() - 2);
        ASSERT_EQ(frame.find('\n'), std::string::npos);
        nlohmann::json parsed;
        ASSERT_NO_THROW(parsed = nlohmann::json::parse(frame)) << frame;
        EXPECT_TRUE(parsed.is_object());
    }
    EXPECT_GT(frames, 0U);
}

constexpr unsigned match_turns = 30;
constexpr std::int32_t match_seed = 20261220;

TEST(WholeMatch, TranscriptAndLogMatchTheRecording) {
    const ServerRun run = play_match(match_turns, match_seed);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, reframed(run));
    expect_frames_parse(run);
    expect_golden(fs::path(GOLDEN_DATA_DIR) / "match.transcript", run.transcript);
    expect_golden(fs::path(GOLDEN_DATA_DIR) / "match.log", run.log);
}

// A driver that takes each message and hands back its reply sees the bytes the channel sees.
TEST(WholeMatch, TheSteppedMatchWritesTheRecording) {
    const ServerRun run = play_match(match_turns, match_seed, play_stepped);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, reframed(run));
    expect_golden(fs::path(GOLDEN_DATA_DIR) / "match.transcript", run.transcript);
    expect_golden(fs::path(GOLDEN_DATA_DIR) / "match.log", run.log);
}

TEST(WholeMatch, SameSeedGivesTheSameBytes) {
    for (const std::int32_t seed : {match_seed, 1, -7, 99991}) {
        const ServerRun first = play_match(match_turns, seed);
        const ServerRun second = play_match(match_turns, seed);
        EXPECT_EQ(first.exit_status, 0) << seed;
        EXPECT_EQ(first.output, second.output) << seed;
        EXPECT_EQ(first.log, second.log) << seed;
        EXPECT_EQ(first.transcript, second.transcript) << seed;
        EXPECT_EQ(first.output, reframed(first)) << seed;
        expect_frames_parse(first);
    }
}

TEST(WholeMatch, TheSeedDecidesTheMatch) {
    // The seed shuffles the players, so some other seed must change what the runner sees.
    const std::string reference = play_match(3, match_seed).output;
    bool differs = false;
    for (const std::int32_t seed : {1, -7, 99991}) {
        differs = differs || play_match(3, seed).output != reference;
    }
    EXPECT_TRUE(differs);
}

} // namespace
} // namespace arena::testing
