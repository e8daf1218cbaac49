/*
 * Drives the spawn queue against scripted runner replies and checks the three things a spawn
 * leaves behind: the messages sent, the log and the game state. For a due entry, spawn_due_bots
 * first tests the block around the spawn cell, then sends the INIT text, waits for its status,
 * asks for the bot's class with READ PLAYER and finally creates the bot. Each test therefore loads
 * the replies with arena.script before it calls spawn_due_bots, two replies for each bot that gets
 * through the exchange. The last test calls init_text directly to pin down the shape of its
 * sections.
 */
#include "game/deaths.hpp"
#include "protocol/spawning.hpp"
#include "support/arena.hpp"

#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace arena {
namespace {

using testing::Arena;
using testing::text_map;

// Used to script the same exchange for several bots in a row.
std::string repeated(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) {
        all += text;
    }
    return all;
}

// The counts in the headers are numbers of lines: MAP 4 is the size line plus three rows, and
// SPAWN_INFO 3 is the bot's own line plus two spawn cells. The own line "1 0" holds the number
// from the name a_1 and the owner's id; a cell line holds x, y and the id of the bot that spawns
// there.
constexpr const char* example_init = "INIT 0\n"
                                     "MAP 4\n"
                                     "7 3\n"
                                     "0 0 0 0 0 0 0\n"
                                     "0 4 0 5 0 4 0\n"
                                     "0 0 0 0 0 0 0\n"
                                     "SPAWN_INFO 3\n"
                                     "1 0\n"
                                     "1 1 0\n"
                                     "5 1 1\n"
                                     "ZONES 1\n"
                                     "3 1 7 25\n";

// The worked example: two bots on a 7 x 3 floor with two spawn cells and one zone centre.
struct ExampleMatch {
    // Spawn cells are assigned by hand so that the expected text does not depend on how the arena
    // hands them out. The names are passed with b_2 first, yet a_1 is expected to get id 0, so ids
    // must be looked up and not taken from the position in the list.
    ExampleMatch() {
        Game& game = *arena.game;
        a = arena.id_of("a_1");
        b = arena.id_of("b_2");
        game.spawn_positions = {{a, {1, 1}}, {b, {5, 1}}};
        game.zones = build_zones(game.map);
    }

    Arena arena{{"b_2", "a_1"}, text_map({".......", ".S.Z.S.", "......."})};
    std::uint32_t a = 0;
    std::uint32_t b = 0;
};

TEST(SpawnDueBots, WorkedExampleAndTheAnswersClass) {
    ExampleMatch match;
    Arena& arena = match.arena;
    Game& game = *arena.game;
    ASSERT_EQ(match.a, 0U);
    ASSERT_EQ(game.owner_of.at(match.a), 0U);

    // Each bot consumes two replies, a bare OK for the delivered INIT and then an OK with the
    // class. Here a_1 answers 3 and b_2 answers 1, and the different classes show that the answers
    // reach the right bots.
    arena.script("OK\n.\nOK\n3\n.\nOK\n.\nOK\n1\n.\n");
    spawn_due_bots(game, arena.link);

    const std::string sent = arena.sent.str();
    // The whole exchange with a_1 is compared, up to where b_2's begins. For b_2 it is enough to
    // look for its header and its own line, "2 1".
    EXPECT_EQ(sent.substr(0, sent.find("TO PLAYER b_2")),
              std::string{"TO PLAYER a_1 Player init\n"} + example_init +
                  ".\nREAD PLAYER a_1\n.\n");
    EXPECT_NE(sent.find("TO PLAYER b_2 Player init\nINIT 0\nMAP 4\n"), std::string::npos);
    EXPECT_NE(sent.find("SPAWN_INFO 3\n2 1\n1 1 0\n5 1 1\n"), std::string::npos);
    EXPECT_EQ(arena.log.str(), "Spawning bot a_1 for player a\nSpawning bot b_2 for player b\n");
    ASSERT_EQ(game.bots.size(), 2U);
    EXPECT_EQ(game.bots.at(match.a)->get_class_id(), 3);
    EXPECT_EQ(game.bots.at(match.a)->position, (Point{1, 1}));
    EXPECT_EQ(game.bots.at(match.b)->get_class_id(), 1);
    EXPECT_EQ(game.initialised_bots, (std::set<std::uint32_t>{match.a, match.b}));
    EXPECT_TRUE(game.spawn_queue.empty());
}

// A bot that has already been initialised gets the current turn, the spawn cells and the zones,
// but no MAP section. The exact comparisons after the second script call cover just what was sent
// and logged since that call.
TEST(SpawnDueBots, RespawnGetsInitWithoutTheMap) {
    ExampleMatch match;
    Arena& arena = match.arena;
    Game& game = *arena.game;
    arena.script(repeated("OK\n.\nOK\n2\n.\n", 2));
    spawn_due_bots(game, arena.link);

    // Dies in turn 10, comes back in turn 18.
    game.turn = 10;
    // Zero health is what makes remove_dead_bots take the bot out and queue it again, eight turns
    // after the current one: 10 + 8 = 18.
    game.bots.at(match.a)->health = 0;
    remove_dead_bots(game);
    arena.script("OK\n.\nOK\n4\n.\n");
    // One turn early nothing may be sent, and the scripted replies must stay unread, because the
    // call in turn 18 needs them.
    game.turn = 17;
    spawn_due_bots(game, arena.link);
    EXPECT_EQ(arena.sent.str(), "");
    game.turn = 18;
    spawn_due_bots(game, arena.link);
    EXPECT_EQ(arena.sent.str(), "TO PLAYER a_1 Player init\n"
                                "INIT 18\n"
                                "SPAWN_INFO 3\n"
                                "1 0\n"
                                "1 1 0\n"
                                "5 1 1\n"
                                "ZONES 1\n"
                                "3 1 7 25\n"
                                ".\n"
                                "READ PLAYER a_1\n"
                                ".\n");
    EXPECT_EQ(arena.log.str(), "Spawning bot a_1 for player a\n");
    EXPECT_EQ(game.bots.at(match.a)->get_class_id(), 4);
}

// The map's text is built for the first INIT and copied into the later ones, so a change made
// to a hand-built map before the match must reach every bot, byte for byte.
TEST(SpawnDueBots, EveryFirstInitCarriesTheWholeMapAsItStands) {
    ExampleMatch match;
    Arena& arena = match.arena;
    Game& game = *arena.game;
    // Tiles are indexed by row and then column, so this is the cell x = 3, y = 2 and appears as
    // the 3 in the last map row below. The change has to come before the first spawn, when the
    // map's text is built.
    game.map.tiles[2][3] = TileType::Cover;
    arena.script(repeated("OK\n.\nOK\n2\n.\n", 2));
    spawn_due_bots(game, arena.link);

    // The two texts differ in nothing but the bot's own line, so that line is the parameter.
    const auto init = [](const char* own_line) {
        return std::string{"INIT 0\n"
                           "MAP 4\n"
                           "7 3\n"
                           "0 0 0 0 0 0 0\n"
                           "0 4 0 5 0 4 0\n"
                           "0 0 0 3 0 0 0\n"
                           "SPAWN_INFO 3\n"} +
               own_line +
               "1 1 0\n"
               "5 1 1\n"
               "ZONES 1\n"
               "3 1 7 25\n";
    };
    EXPECT_EQ(arena.sent.str(), "TO PLAYER a_1 Player init\n" + init("1 0\n") +
                                    ".\nREAD PLAYER a_1\n.\n"
                                    "TO PLAYER b_2 Player init\n" +
                                    init("2 1\n") + ".\nREAD PLAYER b_2\n.\n");
    EXPECT_EQ(game.bots.size(), 2U);
}

// Ids in the order their INIT went out.
std::vector<std::uint32_t> spawn_order(int bots) {
    std::vector<std::string> names;
    std::string spawn_row;
    for (int i = 0; i < bots; ++i) {
        names.push_back(std::string(1, static_cast<char>('a' + i)) + "_" + std::to_string(i));
        // Each bot gets a strip four cells wide with its spawn cell at x = 1 + 4 * id, for example
        // 9 for id 2. The 3 x 3 blocks of neighbours thus stay apart and no spawn kills or delays
        // another.
        spawn_row += ".S..";
    }
    Arena arena(names, text_map({std::string(spawn_row.size(), '.'), spawn_row,
                                 std::string(spawn_row.size(), '.')}));
    Game& game = *arena.game;
    for (std::uint32_t id = 0; id < static_cast<std::uint32_t>(bots); ++id) {
        game.spawn_positions[id] = Point{static_cast<std::int32_t>(1 + 4 * id), 1};
    }
    arena.script(repeated("OK\n.\nOK\n1\n.\n", bots));
    spawn_due_bots(game, arena.link);

    std::vector<std::uint32_t> order;
    std::istringstream sent{arena.sent.str()};
    for (std::string line; std::getline(sent, line);) {
        // The line after the SPAWN_INFO header is the bot's own, and its first word is the number
        // from its name. That number leads back to the id through the bots now in the game, so a
        // bot that failed to spawn would be absent from the result.
        if (line.starts_with("SPAWN_INFO")) {
            std::getline(sent, line);
            const std::string name = line.substr(0, line.find(' '));
            for (const auto& [id, bot] : game.bots) {
                // The underscore keeps numbers whole: "_1" does not match a name that ends in
                // "_11".
                if (bot->name.ends_with("_" + name)) {
                    order.push_back(id);
                }
            }
        }
    }
    EXPECT_EQ(game.bots.size(), static_cast<std::size_t>(bots));
    return order;
}

// Entries due in the same turn do not leave first in, first out. The expected orders are those of
// a binary heap in which the right child rises on a tie: 0 1 2 3 becomes 2 1 3 after the first pop
// and 1 3 after the second, which gives 0, 2, 1, 3. The order decides who talks to the runner
// first, so a different queue would change the transcript of a match.
TEST(SpawnDueBots, EquallyDueBotsLeaveTheQueueInHeapOrder) {
    EXPECT_EQ(spawn_order(4), (std::vector<std::uint32_t>{0, 2, 1, 3}));
    EXPECT_EQ(spawn_order(5), (std::vector<std::uint32_t>{0, 2, 4, 1, 3}));
}

TEST(SpawnDueBots, StopsAtTheFirstEntryNotYetDue) {
    Arena arena({"a_1"}, text_map({".....", ".S...", "....."}));
    Game& game = *arena.game;
    // The turn lies beyond 16 bits. Cut to 16 bits, 70000 would turn into 4464 and the entry would
    // already be due in turn 69999.
    game.spawn_queue.front().spawn_turn = 70000;
    game.turn = 69999;
    arena.script("");
    spawn_due_bots(game, arena.link);
    EXPECT_EQ(arena.sent.str(), "");
    EXPECT_EQ(game.spawn_queue.size(), 1U);

    game.turn = 70000;
    arena.script("OK\n.\nOK\n1\n.\n");
    spawn_due_bots(game, arena.link);
    EXPECT_TRUE(game.spawn_queue.empty());
    EXPECT_EQ(game.bots.size(), 1U);
}

// Losing the bot and being initialised are separate outcomes. A class that reads as a number but
// does not exist, such as 0 or 7, loses the bot and still marks it initialised; an unreadable
// class, a dead player or an undelivered INIT loses it without the mark. The class is read as an
// unsigned number, so -1 is reported as 4294967295 and -4294967295 wraps to the valid class 1,
// while "2.9" stops at the point and gives 2. A status must be exactly OK, without a trailing
// space, and replies that end early count as a failure.
TEST(SpawnBot, EveryOutcomeOfTheInitExchange) {
    struct Case {
        const char* replies;
        const char* log; // after the "Spawning bot" line
        int class_id;    // 0: the bot is lost
        bool initialised;
        bool read_sent;
    };
    const Case cases[] = {
        {"OK\n.\nOK\n1\n.\n", "", 1, true, true},
        {"OK\n.\nOK\n4\n.\n", "", 4, true, true},
        {"OK\n.\nOK\n +2\n.\n", "", 2, true, true},
        {"OK\n.\nOK\n\n\n\t3 x\nmore\n.\n", "", 3, true, true},
        {"OK\n.\nOK\n2.9\n.\n", "", 2, true, true},
        {"OK\n.\nOK\n0003\n.\n", "", 3, true, true},
        {"OK\n.\nOK\n0\n.\n", "Invalid bot class : 0, spawning failed\n", 0, true, true},
        {"OK\n.\nOK\n7\n.\n", "Invalid bot class : 7, spawning failed\n", 0, true, true},
        {"OK\n.\nOK\n-1\n.\n", "Invalid bot class : 4294967295, spawning failed\n", 0, true, true},
        {"OK\n.\nOK\n-4294967295\n.\n", "", 1, true, true},
        {"OK\n.\nOK\n4294967296\n.\n",
         "Error in reading bot_class_id from player a_1\nBot initialization failed\n", 0, false,
         true},
        {"OK\n.\nOK\nx\n.\n",
         "Error in reading bot_class_id from player a_1\nBot initialization failed\n", 0, false,
         true},
        {"OK\n.\nOK\n.\n",
         "Error in reading bot_class_id from player a_1\nBot initialization failed\n", 0, false,
         true},
        {"OK\n.\nOK\n+\n.\n",
         "Error in reading bot_class_id from player a_1\nBot initialization failed\n", 0, false,
         true},
        {"OK\n.\nDIED\n1\n.\n", "Player a_1 died during init\nBot initialization failed\n", 0,
         false, true},
        {"OK\n.\nFAILED\n1\n.\n", "Player a_1 died during init\nBot initialization failed\n", 0,
         false, true},
        {"OK\n.\n", "Player a_1 died during init\nBot initialization failed\n", 0, false, true},
        {"DIED\n.\n", "Runner could not send data to a_1\nBot initialization failed\n", 0, false,
         false},
        {"OK \n.\n", "Runner could not send data to a_1\nBot initialization failed\n", 0, false,
         false},
        {"", "Runner could not send data to a_1\nBot initialization failed\n", 0, false, false},
    };
    for (const Case& c : cases) {
        Arena arena({"a_1"}, text_map({".....", ".S...", "....."}));
        Game& game = *arena.game;
        arena.script(c.replies);
        spawn_due_bots(game, arena.link);

        EXPECT_EQ(arena.log.str(), std::string{"Spawning bot a_1 for player a\n"} + c.log)
            << c.replies;
        // The expected INIT comes from init_text itself, because this test is about the exchange
        // and the text has literal checks elsewhere. The arguments after the zones are one spawn
        // cell, the bot's number 1, owner 0, turn 0 and the flag that includes the map.
        const std::string init = "TO PLAYER a_1 Player init\n" +
                                 init_text(game.map, game.zones, {{{1, 1}, 0}}, 1, 0, 0, true) +
                                 ".\n";
        // INIT goes out in all the cases, but the class is asked for only once the runner has
        // confirmed the delivery.
        EXPECT_EQ(arena.sent.str(), init + (c.read_sent ? "READ PLAYER a_1\n.\n" : ""))
            << c.replies;
        if (c.class_id == 0) {
            EXPECT_TRUE(game.bots.empty()) << c.replies;
        } else {
            ASSERT_EQ(game.bots.size(), 1U) << c.replies;
            EXPECT_EQ(game.bots.at(0)->get_class_id(), c.class_id) << c.replies;
            EXPECT_TRUE(game.bots.at(0)->placed);
        }
        EXPECT_EQ(game.initialised_bots.contains(0), c.initialised) << c.replies;
        // A lost bot is never queued again.
        EXPECT_TRUE(game.spawn_queue.empty()) << c.replies;
    }
}

// The body covers 3 x 3 cells, so a bot centred on (1, 1) reaches the wall at (0, 0), which
// touches it just at the corner. The wall is noticed when the bot is created, after the class has
// been read, so the player has had its INIT and counts as initialised, and the bot is not queued
// again.
TEST(SpawnBot, SpawnCellTouchingAWallLosesTheBotAfterInit) {
    Arena arena({"a_1"}, text_map({"#....", ".S...", "....."}));
    Game& game = *arena.game;
    arena.script("OK\n.\nOK\n2\n.\n");
    spawn_due_bots(game, arena.link);
    EXPECT_EQ(arena.log.str(),
              "Spawning bot a_1 for player a\n"
              "SERVER ERROR : Failed to instantiate bot object - intersects wall \n");
    EXPECT_TRUE(arena.sent.str().ends_with("READ PLAYER a_1\n.\n"));
    EXPECT_TRUE(game.bots.empty());
    EXPECT_TRUE(game.spawn_queue.empty());
    EXPECT_TRUE(game.initialised_bots.contains(0));
}

TEST(SpawnBot, BotsInsideTheSpawnBlockDieAndTheSpawnWaitsATurn) {
    // Spawn cells two apart: the second bot's 3 x 3 block overlaps the first one's body.
    Arena arena({"a_1", "b_2"}, text_map({".......", ".S.S...", "......."}));
    Game& game = *arena.game;
    // Which bot goes first is read from the queue and not assumed; everything below is phrased in
    // terms of first and second.
    const std::uint32_t first = game.spawn_queue.front().bot_id;
    const std::uint32_t second = first == 0 ? 1 : 0;
    const std::string first_name = first == arena.id_of("a_1") ? "a_1" : "b_2";
    const std::string second_name = first_name == "a_1" ? "b_2" : "a_1";
    // The body at (1, 1) covers columns 0 to 2 and the block around (3, 1) covers columns 2 to 4,
    // so they share column 2.
    game.spawn_positions = {{first, {1, 1}}, {second, {3, 1}}};

    arena.script("OK\n.\nOK\n1\n.\n");
    spawn_due_bots(game, arena.link);
    // The second bot got no INIT: the block test comes before the exchange.
    EXPECT_EQ(arena.sent.str().find("TO PLAYER " + second_name), std::string::npos);
    // The kill only sets the health to 0. The bot stays in game.bots until remove_dead_bots runs.
    EXPECT_EQ(game.bots.at(first)->health, 0);
    EXPECT_FALSE(game.initialised_bots.contains(second));
    ASSERT_EQ(game.spawn_queue.size(), 1U);
    EXPECT_EQ(game.spawn_queue.front().bot_id, second);
    EXPECT_EQ(game.spawn_queue.front().runner_name, second_name);
    EXPECT_EQ(game.spawn_queue.front().owner_name, second_name.substr(0, 1));
    // The entry returns with its names unchanged and is due in the turn after the current one, 0 +
    // 1.
    EXPECT_EQ(game.spawn_queue.front().spawn_turn, 1U);

    // The removal has to come before the next spawn call, as it clears the blocking body. It runs
    // while the turn is still 0, which fixes the killed bot's return at turn 8.
    remove_dead_bots(game);
    EXPECT_TRUE(game.bots.empty());
    game.turn = 1;
    arena.script("OK\n.\nOK\n3\n.\n");
    spawn_due_bots(game, arena.link);
    EXPECT_TRUE(
        arena.sent.str().starts_with("TO PLAYER " + second_name + " Player init\nINIT 1\nMAP 4\n"));
    EXPECT_EQ(game.bots.at(second)->get_class_id(), 3);
    // The killed bot comes back eight turns after its removal in turn 0.
    ASSERT_EQ(game.spawn_queue.size(), 1U);
    EXPECT_EQ(game.spawn_queue.front().bot_id, first);
    EXPECT_EQ(game.spawn_queue.front().spawn_turn, 8U);
}

// The number is what follows the last underscore, written back as a value: "007" comes out as 7.
// The largest 32-bit value must not pass through a signed type, which would print it as -1. An
// empty owner name, as in "_12", is accepted.
TEST(SpawnBot, SpawnInfoCarriesTheStoredNumberUnsigned) {
    struct Case {
        const char* runner_name;
        const char* own_line;
    };
    const Case cases[] = {
        {"x_007", "SPAWN_INFO 2\n7 0\n"},
        {"x_y_4294967295", "SPAWN_INFO 2\n4294967295 0\n"},
        {"_12", "SPAWN_INFO 2\n12 0\n"},
    };
    for (const Case& c : cases) {
        Arena arena({c.runner_name}, text_map({".....", ".S...", "....."}));
        arena.script("OK\n.\nOK\n1\n.\n");
        spawn_due_bots(*arena.game, arena.link);
        EXPECT_NE(arena.sent.str().find(c.own_line), std::string::npos) << arena.sent.str();
    }
}

// The SPAWN_INFO count includes the bot's own line, so it is 1 even without spawn cells. In the
// column each row is a single number with no space after it; the same tiles in one row give MAP 2,
// the size line and one row.
TEST(InitText, MapSectionShapes) {
    // Every tile number, on a map one cell wide.
    const Map column = text_map({"#", "o", "c", ".", "S", "Z"});
    EXPECT_EQ(init_text(column, {}, {}, 5, 2, 3, true), "INIT 3\n"
                                                        "MAP 7\n"
                                                        "1 6\n"
                                                        "1\n2\n3\n0\n4\n5\n"
                                                        "SPAWN_INFO 1\n"
                                                        "5 2\n"
                                                        "ZONES 0\n");
    EXPECT_EQ(init_text(text_map({"#ocSZ."}), {}, {}, 0, 0, 0, true),
              "INIT 0\nMAP 2\n6 1\n1 2 3 4 5 0\nSPAWN_INFO 1\n0 0\nZONES 0\n");
    // A map of width 0 still writes one line for each row, here two blank ones, so that the count
    // in MAP 3 stays true.
    Map empty_rows;
    empty_rows.height = 2;
    empty_rows.tiles.resize(2);
    EXPECT_EQ(init_text(empty_rows, {}, {}, 1, 0, 0, true),
              "INIT 0\nMAP 3\n0 2\n\n\nSPAWN_INFO 1\n1 0\nZONES 0\n");
    // With the flag off the map is left out although one is passed. Negative coordinates and zone
    // values keep their sign, and the id 65535 is written as it is.
    EXPECT_EQ(init_text(column, {{{-3, 4}, 7, -20}}, {{{-1, 2}, 65535}}, 9, 1, 0, false),
              "INIT 0\nSPAWN_INFO 2\n9 1\n-1 2 65535\nZONES 1\n-3 4 7 -20\n");
}

} // namespace
} // namespace arena
