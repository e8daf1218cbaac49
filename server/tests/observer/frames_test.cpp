/*
 * Checks the observer frames from the smallest piece up: string escaping and colour text, then the
 * opening frame, the turn frame, and finally the sending of both over a runner link. Expected
 * frames are written out as exact text, so key order, spacing and number format are fixed along
 * with the values. Parsing into ordered_json then confirms that the text is one line of valid
 * JSON. Tests that need a game build a testing::Arena, which also holds the scripted replies, the
 * bytes sent and the log that the sending tests compare.
 */
#include "entities/bot_classes.hpp"
#include "entities/bullet.hpp"
#include "game/game.hpp"
#include "observer/frames.hpp"
#include "observer/observer_endpoint.hpp"
#include "runner/runner_link.hpp"
#include "support/arena.hpp"
#include "support/text_map.hpp"
#include "world/map.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace arena {
namespace {

using nlohmann::ordered_json;

// Every frame must be one line of valid JSON followed by its line end.
ordered_json parse_frame(const std::string& frame) {
    EXPECT_FALSE(frame.empty());
    // The first line end found must also be the last byte, so a raw line break inside a name would
    // fail here instead of splitting the frame in two.
    EXPECT_EQ(frame.back(), '\n');
    EXPECT_EQ(frame.find('\n'), frame.size() - 1);
    // The line end is cut off before parsing. Malformed text makes parse throw, which fails the
    // calling test.
    return ordered_json::parse(frame.substr(0, frame.size() - 1));
}

// Returns the keys in the order they stand in the frame. This works only because ordered_json
// keeps insertion order; plain nlohmann::json would sort them and hide a changed order.
std::vector<std::string> keys_of(const ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) {
        keys.push_back(item.key());
    }
    return keys;
}

// "\u0001" `times` times, as JSON writes that many bytes 0x01.
std::string repeated_escape(int times) {
    std::string text;
    for (int i = 0; i < times; ++i) {
        // The doubled backslash yields the six characters of the escape itself, not the byte, so 2
        // times gives 12 characters.
        text += "\\u0001";
    }
    return text;
}

TEST(JsonString, EscapesQuotesBackslashesAndControlBytesOnly) {
    struct Case {
        std::string text;
        std::string json;
    };
    // Bytes below 0x20 take the long form with lowercase hex, even tab and line feed, which JSON
    // could also shorten to \t and \n. 0x7f, the slash and UTF-8 bytes pass through unchanged. The
    // NUL case gives its length of 5 explicitly, because a plain literal would end at the NUL.
    const Case cases[] = {
        {"alice_1", R"("alice_1")"},
        {"", R"("")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"tab\there\nline", R"("tab\u0009here\u000aline")"},
        {std::string("nul\0x", 5), R"("nul\u0000x")"},
        {"\x1f\x7f", "\"\\u001f\x7f\""},
        {"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},
        {"/slash", R"("/slash")"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json_string(c.text), c.json) << c.text;
    }
    // A standard parser reads back the text for every valid UTF-8 case.
    for (const Case& c : cases) {
        // Parses the expected text, which the loop above has already matched with the result of
        // json_string, so the two loops together prove the round trip.
        EXPECT_EQ(ordered_json::parse(c.json).get<std::string>(), c.text) << c.json;
    }
}

TEST(ColourText, SixLowercaseHexDigitsOfTheLow24Bits) {
    struct Case {
        std::uint32_t colour;
        const char* text;
    };
    // The top byte is dropped and short values are padded with zeros: 0x12FF8000 keeps 0xFF8000
    // and gives #ff8000, while 255 is 0x0000ff and gives #0000ff.
    const Case cases[] = {
        {255, "#0000ff"},        {0xFF8000, "#ff8000"},   {0, "#000000"},
        {0xFF000000, "#000000"}, {0x12FF8000, "#ff8000"}, {0xFFFFFFFF, "#ffffff"},
        {0xABCDEF, "#abcdef"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(colour_text(c.colour), c.text) << c.colour;
    }
}

TEST(OpeningFrame, SmallMapWithoutBotsOrZones) {
    Map map = testing::open_map(2, 1);
    // Tiles are indexed by row first, then column, so this is the right-hand cell of the only row
    // and appears as the second entry of the inner array.
    map.tiles[0][1] = TileType::Wall;
    const std::string frame = opening_frame(map, {}, {});
    // Bots and zones are empty arrays here, while bullets, pings and scores are null in an opening
    // frame. A reader has to accept both forms.
    EXPECT_EQ(frame, R"({"turn":0,"map":{"width":2,"height":1,"tiles":[[{"type":0},{"type":1}]]},)"
                     R"("bots":[],"bullets":null,"pings":null,"zones":[],"scores":null})"
                     "\n");
    const ordered_json parsed = parse_frame(frame);
    EXPECT_EQ(keys_of(parsed), (std::vector<std::string>{"turn", "map", "bots", "bullets", "pings",
                                                         "zones", "scores"}));
}

TEST(OpeningFrame, MapsWithoutCellsStillHaveOneArrayPerRow) {
    struct Case {
        std::uint32_t width;
        std::uint32_t height;
        const char* map_json;
    };
    // Height alone decides the number of inner arrays: 0 by 2 gives two empty rows, not an empty
    // list.
    const Case cases[] = {
        {0, 0, R"({"width":0,"height":0,"tiles":[]})"},
        {0, 2, R"({"width":0,"height":2,"tiles":[[],[]]})"},
        {1, 2, R"({"width":1,"height":2,"tiles":[[{"type":0}],[{"type":0}]]})"},
    };
    for (const Case& c : cases) {
        const std::string frame = opening_frame(testing::open_map(c.width, c.height), {}, {});
        EXPECT_EQ(frame, std::string(R"({"turn":0,"map":)") + c.map_json +
                             R"(,"bots":[],"bullets":null,"pings":null,"zones":[],"scores":null})"
                             "\n");
        // Called for the checks inside it; the parsed value is not needed.
        parse_frame(frame);
    }
}

TEST(OpeningFrame, RowsComeTopFirstAndBotsAndZonesInTheGivenOrder) {
    Map map = testing::open_map(3, 2);
    // Together with the untouched floor cell these tiles cover the type numbers 0, 2, 3, 4 and 5;
    // the wall, number 1, is covered by the small map above.
    map.tiles[0][2] = TileType::Cover;
    map.tiles[1][0] = TileType::SpawnPoint;
    map.tiles[1][1] = TileType::ZoneCentre;
    map.tiles[1][2] = TileType::Obstacle;
    // The two numbers are the bot id and then the owner, shown as bot_id 3 and player 1. They
    // differ so that swapping them would change the text.
    HealerBot healer("quote\"d_2", 3, 1);
    // Positions off the map and negative health are written as they are, without clamping.
    healer.position = Point{-1, 12};
    healer.health = -4;
    healer.shoot_cooldown = 2;
    MinerBot miner("m_1", 7, 0);
    miner.position = Point{1, 1};
    // The zones are deliberately not sorted by position, and their last values, 25 and 15, have no
    // key in the frame: only position and radius are written.
    const std::vector<Zone> zones{Zone{Point{1, 1}, zone_radius, 25},
                                  Zone{Point{0, 0}, zone_radius, 15}};
    const std::string frame = opening_frame(map, zones, {&healer, &miner});
    EXPECT_EQ(frame,
              R"({"turn":0,"map":{"width":3,"height":2,"tiles":[[{"type":0},{"type":0},)"
              R"({"type":3}],[{"type":4},{"type":5},{"type":2}]]},"bots":[)"
              R"({"name":"quote\"d_2","class":"HealerBot","position":[-1,12],"health":-4,)"
              R"("width":3,"length":3,"vision_range":36,"player":1,"bot_id":3,"shoot_cooldown":2},)"
              R"({"name":"m_1","class":"MinerBot","position":[1,1],"health":26,"width":3,)"
              R"("length":3,"vision_range":14,"player":0,"bot_id":7,"shoot_cooldown":0}],)"
              R"("bullets":null,"pings":null,"zones":[{"position":[1,1],"radius":7},)"
              R"({"position":[0,0],"radius":7}],"scores":null})"
              "\n");
    const ordered_json parsed = parse_frame(frame);
    // The parser undoes the escape, so the name compares equal to the one the bot was built with.
    EXPECT_EQ(parsed["bots"][0]["name"], "quote\"d_2");
    EXPECT_EQ(keys_of(parsed["bots"][0]),
              (std::vector<std::string>{"name", "class", "position", "health", "width", "length",
                                        "vision_range", "player", "bot_id", "shoot_cooldown"}));
}

// An open 30 x 30 map with six spawn cells in a row.
Map frame_map() {
    std::vector<std::string> rows(30, std::string(30, '.'));
    // Overwrites columns 2 to 7 with the same number of characters, so the row stays 30 wide like
    // the others.
    rows[2].replace(2, 6, "SSSSSS");
    return testing::text_map(rows);
}

TEST(TurnFrame, EmptyListsAreEmptyArrays) {
    testing::Arena f({}, frame_map());
    f.game->turn = 4;
    const std::string frame = turn_frame(*f.game);
    // Compared with the opening frame, map is null here, while bullets and pings are arrays even
    // when empty.
    EXPECT_EQ(frame, R"({"turn":4,"map":null,"bots":[],"bullets":[],"pings":[],"players":[],)"
                     R"("debug_draw":[]})"
                     "\n");
    EXPECT_EQ(keys_of(parse_frame(frame)),
              (std::vector<std::string>{"turn", "map", "bots", "bullets", "pings", "players",
                                        "debug_draw"}));
}

// A name escaped to six times its length still fits the record written for it.
TEST(TurnFrame, LongNamesOfControlBytesAreEscapedWhole) {
    testing::Arena f({}, frame_map());
    // The 303 bytes of this name grow to 1804 when escaped: 300 times 6, then 2 for the quote and
    // 2 for the rest.
    const std::string name = std::string(300, '\x01') + "\"_1";
    f.game->bots.emplace(0, std::make_unique<ShooterBot>(name, 0, 0));
    const std::string frame = turn_frame(*f.game);
    // The search text runs on into the class field, so a name cut short or missing its closing
    // quote is not found.
    EXPECT_NE(frame.find(R"({"name":")" + repeated_escape(300) + R"(\"_1","class":"ShooterBot",)"),
              std::string::npos);
    EXPECT_EQ(parse_frame(frame)["bots"][0]["name"], name);
}

TEST(TurnFrame, ShowsEveryListInItsOrder) {
    testing::Arena f({"bob_1", "alice_1"}, frame_map());
    Game& game = *f.game;
    // The largest 32-bit value shows that the turn is printed as unsigned; through a signed int it
    // would come out as -1.
    game.turn = 4294967295U;
    // Players are looked up by name and their owner_index is read back later, so the test does not
    // depend on how the arena numbers them.
    Player& alice = f.player_named("alice");
    Player& bob = f.player_named("bob");
    alice.score = 40;
    bob.score = -3;

    auto shooter = std::make_unique<ShooterBot>("bob_1", 0, bob.owner_index);
    shooter->position = Point{5, 6};
    shooter->shoot_cooldown = 4;
    auto bomber = std::make_unique<BomberBot>("alice_1", 1, alice.owner_index);
    bomber->position = Point{20, 21};
    bomber->health = 5;
    // The bomber is inserted first but has the higher key. The expected text lists bot 0 before
    // bot 1, so the order comes from the key, not from insertion.
    game.bots.emplace(1, std::move(bomber));
    game.bots.emplace(0, std::move(shooter));

    auto bullet = std::make_unique<BasicBullet>(Point{2, 3}, Point{8, 11}, 4.0F, bob.owner_index, 0,
                                                6.0F, 5, 17);
    // Position and direction are set by hand to known fractions, so the expected text does not
    // depend on what the constructor computes from its two points.
    bullet->position = PointF{2.5F, 3.0F};
    bullet->direction = PointF{0.6F, -0.8F};
    auto bomb = std::make_unique<BombBullet>(Point{20, 21}, Point{20, 25}, 7.0F, alice.owner_index,
                                             1, 5.0F, 4, 18);
    // Floats are written with six significant digits, switching to exponent form when very large
    // or small: 1234567 becomes 1.23457e+06 and 0.00001 becomes 1e-05.
    bomb->position = PointF{1234567.0F, 0.00001F};
    bomb->direction = PointF{0.0F, -5.0F};
    bomb->alive = false; // stopped this turn, still shown
    game.bullets.emplace(17, std::move(bullet));
    game.bullets.emplace(18, std::move(bomb));

    // Pings come by owner index, then in stored order.
    Player& first = game.players.begin()->second;
    Player& second = std::next(game.players.begin())->second;
    // The values after the point are the ping value, the owner and the bot; the final 1 does not
    // reach the frame.
    first.pings = {Ping{Point{1, 2}, 4, first.owner_index, 9, 1},
                   Ping{Point{3, 4}, 0, first.owner_index, 9, 1}};
    second.pings = {Ping{Point{5, 6}, 2, second.owner_index, 8, 1}};
    second.pending_pings = {Ping{Point{7, 7}, 1, second.owner_index, 8, 1}}; // not shown yet

    // Kind 0 is written as a dot from its first two coordinates, and the other two are dropped.
    // Kind 1 uses all four as start and end. The colour 0x7FFF8000 loses its top byte and gives
    // #ff8000.
    game.debug_drawings = {
        DebugDrawing{0, 1.5F, -2.0F, 0.0F, 0.0F, 255, 0, bob.owner_index},
        DebugDrawing{1, 0.0F, 0.1F, 10.0F, 0.333333333F, 0x7FFF8000, 1, alice.owner_index},
    };

    const std::string frame = turn_frame(game);
    const std::string p0 = std::to_string(first.owner_index);
    const std::string p1 = std::to_string(second.owner_index);
    const std::string a = std::to_string(alice.owner_index);
    const std::string b = std::to_string(bob.owner_index);
    // The players list is expected with alice before bob, although the arena was given bob_1
    // first. The ping that is still pending at 7,7 appears nowhere, which the comparison of the
    // whole text enforces.
    EXPECT_EQ(frame,
              R"({"turn":4294967295,"map":null,"bots":[)"
              R"({"name":"bob_1","class":"ShooterBot","position":[5,6],"health":15,"width":3,)"
              R"("length":3,"vision_range":26,"player":)" +
                  b +
                  R"(,"bot_id":0,"shoot_cooldown":4},)"
                  R"({"name":"alice_1","class":"BomberBot","position":[20,21],"health":5,)"
                  R"("width":3,"length":3,"vision_range":24,"player":)" +
                  a +
                  R"(,"bot_id":1,"shoot_cooldown":0}],"bullets":[)"
                  R"({"position":[2.5,3],"direction":[0.6,-0.8],"owner":)" +
                  b +
                  R"(,"id":17,"bot_id":0},)"
                  R"({"position":[1.23457e+06,1e-05],"direction":[0,-5],"owner":)" +
                  a +
                  R"(,"id":18,"bot_id":1}],"pings":[)"
                  R"({"position":[1,2],"value":4,"bot":9,"player":)" +
                  p0 + "}," + R"({"position":[3,4],"value":0,"bot":9,"player":)" + p0 + "}," +
                  R"({"position":[5,6],"value":2,"bot":8,"player":)" + p1 + "}]," +
                  R"("players":[{"name":"alice","score":{"final_score":40}},)"
                  R"({"name":"bob","score":{"final_score":-3}}],"debug_draw":[)"
                  R"({"type":"dot","pos":[1.5,-2],"color":"#0000ff","bot":0,"player":)" +
                  b + "}," +
                  R"({"type":"line","start":[0,0.1],"end":[10,0.333333],"color":"#ff8000",)"
                  R"("bot":1,"player":)" +
                  a + "}]}\n");

    const ordered_json parsed = parse_frame(frame);
    EXPECT_EQ(keys_of(parsed["bullets"][0]),
              (std::vector<std::string>{"position", "direction", "owner", "id", "bot_id"}));
    EXPECT_EQ(keys_of(parsed["pings"][0]),
              (std::vector<std::string>{"position", "value", "bot", "player"}));
    EXPECT_EQ(keys_of(parsed["debug_draw"][0]),
              (std::vector<std::string>{"type", "pos", "color", "bot", "player"}));
    // A line has start and end where a dot has pos, so a reader must look at type before it picks
    // the coordinates.
    EXPECT_EQ(keys_of(parsed["debug_draw"][1]),
              (std::vector<std::string>{"type", "start", "end", "color", "bot", "player"}));
}

TEST(TurnFrame, AnyDrawingKindOtherThanZeroIsALine) {
    testing::Arena f({}, frame_map());
    // Kind 7 is neither of the two values used above, yet all four coordinates appear as start and
    // end.
    f.game->debug_drawings = {DebugDrawing{7, 1.0F, 2.0F, 3.0F, 4.0F, 0x10, 2, 0}};
    const std::string frame = turn_frame(*f.game);
    EXPECT_NE(frame.find(R"("debug_draw":[{"type":"line","start":[1,2],"end":[3,4],)"
                         R"("color":"#000010","bot":2,"player":0}])"),
              std::string::npos)
        << frame;
    parse_frame(frame);
}

TEST(SendFrames, GoToTheObserverWithAnEmptyLineBeforeTheTerminator) {
    testing::Arena f({}, frame_map());
    // The first reply carries a body line, which has to be read up to its terminator, or the
    // second send would take that text for its status.
    f.replies.str("OK\nwhatever the observer said\n.\nOK\n.\n");
    Map map = testing::open_map(1, 1);
    // Swapping in a map of one cell keeps the expected opening frame short.
    f.game->map = map;
    send_opening_frame(*f.game, f.link, {});
    send_turn_frame(*f.game, f.link);
    // Each frame brings its own line end, the second one makes the empty line, and the dot line
    // then closes the message.
    EXPECT_EQ(f.sent.str(),
              "TO OBSERVER\n"
              R"({"turn":0,"map":{"width":1,"height":1,"tiles":[[{"type":0}]]},"bots":[],)"
              R"("bullets":null,"pings":null,"zones":[],"scores":null})"
              "\n\n.\n"
              "TO OBSERVER\n"
              R"({"turn":0,"map":null,"bots":[],"bullets":[],"pings":[],"players":[],)"
              R"("debug_draw":[]})"
              "\n\n.\n");
    EXPECT_EQ(f.log.str(), "");
    // Nothing is left to read, so each send consumed exactly one whole reply.
    EXPECT_EQ(f.replies.rdbuf()->in_avail(), 0);
}

TEST(SendFrames, EachUnacknowledgedFrameLogsOneLine) {
    testing::Arena f({}, frame_map());
    // Three replies for four sends: two statuses other than OK, one of them with a body, then an
    // OK, and after that the end of input.
    f.replies.str("DIED\n.\nFAILED\nbody\n.\nOK\n.\n");
    send_opening_frame(*f.game, f.link, {});
    EXPECT_EQ(f.log.str(), "Could not send data to observer\n");
    send_turn_frame(*f.game, f.link);
    EXPECT_EQ(f.log.str(), "Could not send data to observer\nCould not send data to observer\n");
    send_turn_frame(*f.game, f.link);
    // The log is unchanged from the previous check, because an acknowledged frame adds no line.
    EXPECT_EQ(f.log.str(), "Could not send data to observer\nCould not send data to observer\n");
    send_turn_frame(*f.game, f.link); // input exhausted: Failed
    EXPECT_EQ(f.log.str(), "Could not send data to observer\nCould not send data to observer\n"
                           "Could not send data to observer\n");
}

} // namespace
} // namespace arena
