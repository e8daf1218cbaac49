// Tests of the C++ kit: messages, the protocol loop and the map helpers.
#include <fstream>
#include <gridarena/kit.hpp>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace ga = gridarena;

namespace {

// The first INIT example every kit's tests read.
std::string read_message(const std::string& name) {
    // Binary mode keeps the bytes as they are in the file, with no translation of line ends.
    std::ifstream in(std::string(GRIDARENA_KIT_MESSAGES) + "/" + name, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read the test message " + name);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// This is read while globals are initialised, so an unreadable file throws outside any test and
// ends the program before the first one runs.
const std::string init_first = read_message("first_init.txt");
// A later INIT without a MAP section. The 3 after SPAWN_INFO counts the lines below it: one with
// two numbers, then two spawns given as x, y and player.
const std::string init_respawn = "INIT 18\nSPAWN_INFO 3\n1 0\n1 1 0\n5 1 1\nZONES 1\n3 1 7 25\n";
// The 3 after MY_BOT also counts lines: position, class and player on the first, then health, then
// cooldown. The other sections count one line per item.
const std::string turn_text = "TURN 12\nMY_BOT 3\n10 4 1 1\n15\n3\nVISIBLE_BOTS 1\n14 6 3 0\n"
                              "VISIBLE_BULLETS 1\n14 11 0 1 14 16 5 3 7 2 0\nPINGS 1\n20 7 2 2\n";
// The bot stands at (3, 1), the zone's cell in the INIT messages, with class 4, which is what
// Recorder answers.
const std::string turn_empty = "TURN 0\nMY_BOT 3\n3 1 4 0\n26\n0\nVISIBLE_BOTS 0\n"
                               "VISIBLE_BULLETS 0\nPINGS 0\n";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    // Only the first match is replaced, and a missing one leaves the text unchanged. A malformed
    // case whose pattern no longer matches therefore stays valid and fails its EXPECT_THROW
    // instead of passing unnoticed.
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// A map from rows of tile digits, e.g. "0010".
ga::Map open_map(const std::vector<std::string>& rows) {
    ga::MapData data;
    // The width comes from the first row alone, so callers must pass at least one row and keep the
    // rows equally long.
    data.width = static_cast<int>(rows.front().size());
    data.height = static_cast<int>(rows.size());
    for (const std::string& r : rows) {
        std::vector<int> row;
        for (const char c : r) {
            row.push_back(c - '0');
        }
        data.tiles.push_back(row);
    }
    return ga::Map(data);
}

// The call's parentheses let a braced list stand inside a test macro, which would otherwise split
// its arguments at the commas between braces.
std::vector<ga::Point> pts(std::initializer_list<ga::Point> list) {
    return list;
}

TEST(Messages, FirstInitCarriesMapSpawnsAndZones) {
    const ga::Init init = ga::parse_init(init_first);
    EXPECT_EQ(init.turn, 0U);
    EXPECT_EQ(init.number, 1);
    EXPECT_EQ(init.player, 0);
    // This is an ASSERT because the lines below dereference the map; the size checks before
    // indexing are ASSERTs for the same reason.
    ASSERT_TRUE(init.map);
    EXPECT_EQ(init.map->width, 7);
    EXPECT_EQ(init.map->height, 3);
    // The first index is y, so this is the middle row, with the 5 of the zone centre at x = 3.
    EXPECT_EQ(init.map->tiles[1], (std::vector<int>{0, 4, 0, 5, 0, 4, 0}));
    ASSERT_EQ(init.spawns.size(), 2U);
    EXPECT_EQ(init.spawns[1].position, (ga::Point{5, 1}));
    EXPECT_EQ(init.spawns[1].player, 1);
    ASSERT_EQ(init.zones.size(), 1U);
    EXPECT_EQ(init.zones[0].position, (ga::Point{3, 1}));
    EXPECT_EQ(init.zones[0].radius, 7);
    EXPECT_EQ(init.zones[0].points, 25);
}

TEST(Messages, RespawnInitHasNoMap) {
    const ga::Init init = ga::parse_init(init_respawn);
    EXPECT_EQ(init.turn, 18U);
    // An INIT without a map is valid to the parser; whether the bot already has one is checked
    // when the message is answered.
    EXPECT_FALSE(init.map);
    EXPECT_EQ(init.spawns.size(), 2U);
}

TEST(Messages, TurnListsWhatTheBotSees) {
    const ga::Turn turn = ga::parse_turn(turn_text);
    EXPECT_EQ(turn.turn, 12U);
    EXPECT_EQ(turn.me.position, (ga::Point{10, 4}));
    EXPECT_EQ(turn.me.class_id, 1);
    EXPECT_EQ(turn.me.player, 1);
    EXPECT_EQ(turn.me.health, 15);
    EXPECT_EQ(turn.me.cooldown, 3);
    ASSERT_EQ(turn.bots.size(), 1U);
    EXPECT_EQ(turn.bots[0].position, (ga::Point{14, 6}));
    // The third number of the line "14 6 3 0" is the class, and bot_class() turns that 3 into the
    // table entry.
    EXPECT_STREQ(turn.bots[0].bot_class().name, "BomberBot");
    ASSERT_EQ(turn.bullets.size(), 1U);
    // The line "14 11 0 1 14 16 5 3 7 2 0" reads as position, step, target, speed, lifetime,
    // damage, kind and owner. The 2 in tenth place makes it a bomb; the next test has a 1 there
    // and expects no bomb.
    const ga::Bullet& bomb = turn.bullets[0];
    EXPECT_EQ(bomb.x, 14.0);
    EXPECT_EQ(bomb.y, 11.0);
    EXPECT_EQ(bomb.step, (ga::Point{0, 1}));
    EXPECT_EQ(bomb.target, (ga::Point{14, 16}));
    EXPECT_EQ(bomb.speed, 5.0);
    EXPECT_EQ(bomb.lifetime, 3U);
    EXPECT_EQ(bomb.damage, 7.0);
    EXPECT_TRUE(bomb.is_bomb());
    EXPECT_EQ(bomb.owner, 0);
    ASSERT_EQ(turn.pings.size(), 1U);
    EXPECT_EQ(turn.pings[0].position, (ga::Point{20, 7}));
    EXPECT_EQ(turn.pings[0].value, 2U);
    EXPECT_EQ(turn.pings[0].number, 2U);
}

TEST(Messages, FloatFormsOfBullets) {
    // Positions may come with a fraction or an exponent, so 1.23457e+06 must read as 1234570, and
    // step parts and damage may be negative.
    const ga::Turn turn = ga::parse_turn(
        replaced(turn_text, "14 11 0 1 14 16 5 3 7 2 0", "2.25 1.23457e+06 -3 2 0 0 6 5 -2 1 1"));
    EXPECT_EQ(turn.bullets[0].x, 2.25);
    EXPECT_EQ(turn.bullets[0].y, 1234570.0);
    EXPECT_EQ(turn.bullets[0].step, (ga::Point{-3, 2}));
    EXPECT_EQ(turn.bullets[0].damage, -2.0);
    EXPECT_FALSE(turn.bullets[0].is_bomb());
}

TEST(Messages, MalformedMessagesAreRefused) {
    // In order: a count of two bots with one line, so the next header is taken for a bot; a
    // message that ends before PINGS; a word where health belongs; and a bullet line cut from
    // eleven numbers to nine.
    const std::vector<std::string> turns{
        replaced(turn_text, "VISIBLE_BOTS 1", "VISIBLE_BOTS 2"),
        replaced(turn_text, "PINGS 1\n20 7 2 2\n", ""),
        replaced(turn_text, "15\n", "fifteen\n"),
        replaced(turn_text, " 2 0\nPINGS", "\nPINGS"),
    };
    for (const std::string& t : turns) {
        // Only the exception matters, so the cast discards the parsed result on purpose.
        EXPECT_THROW((void)ga::parse_turn(t), ga::ProtocolError) << t;
    }
    // The first case lowers the MAP count and drops the last row together, so the count still
    // agrees with the lines and only the map's height shows the gap. The second has a row of six
    // tiles instead of seven, and the third lacks the spawn section.
    const std::vector<std::string> inits{
        replaced(replaced(init_first, "MAP 4", "MAP 3"), "0 0 0 0 0 0 0\nSPAWN", "SPAWN"),
        replaced(init_first, "0 4 0 5 0 4 0", "0 4 0 5 0 4"),
        replaced(init_first, "SPAWN_INFO 3\n1 0\n1 1 0\n5 1 1\n", ""),
    };
    for (const std::string& i : inits) {
        EXPECT_THROW((void)ga::parse_init(i), ga::ProtocolError) << i;
    }
}

TEST(Messages, OrdersText) {
    ga::Orders orders;
    orders.move = ga::Point{4, 5};
    orders.shoot = ga::Point{-2, 9};
    // The last field, 0, does not appear in the text: a ping is written as its cell and value,
    // "PING 1 2 3".
    orders.ping = ga::Ping{{1, 2}, 3, 0};
    // Colours are written as six hex digits with leading zeros kept, and whole coordinates without
    // a decimal point, hence "1.5 2 0x00ff00".
    orders.dots.push_back({1.5, 2, ga::green});
    orders.lines.push_back({0, 0, 3.25, 4, 0x123456});
    EXPECT_EQ(orders.text(), "MOVE 4 5\nSHOOT -2 9\nPING 1 2 3\nDEBUG_DOT 1.5 2 0x00ff00\n"
                             "DEBUG_LINE 0 0 3.25 4 0x123456\n");
    EXPECT_EQ(ga::Orders{}.text(), "");
}

// Answers with a miner, and moves and shoots at fixed cells.
class Recorder : public ga::Bot {
public:
    std::vector<unsigned> inits;

    ga::BotClass choose_class(const ga::Init& init) override {
        // Recording the turn shows that the loop asks for a class at each INIT, not just the
        // first.
        inits.push_back(init.turn);
        return ga::miner;
    }
    void play() override {
        move(position() + ga::Point{1, 0});
        move(position()); // the last call wins
        shoot(position() + ga::Point{0, 2});
        ping({6, 1}, 4);
        debug_dot(1, 1);
    }
};

TEST(Protocol, LoopAnswersEachMessageAndKeepsTheMap) {
    // A line with a single dot ends each message. The second INIT has no map, and the turn after
    // it is the first one renumbered to 18.
    std::istringstream in(init_first + ".\n" + turn_empty + ".\n" + init_respawn + ".\n" +
                          replaced(turn_empty, "TURN 0", "TURN 18") + ".\n");
    std::ostringstream out;
    Recorder bot;
    ga::run(bot, in, out);
    // From (3, 1) the second move call gives "MOVE 3 1", and the shot two cells on in y gives
    // "SHOOT 3 3". The dot gets the default colour.
    const std::string turn = "MOVE 3 1\nSHOOT 3 3\nPING 6 1 4\nDEBUG_DOT 1 1 0xff0000\n.\n";
    // Both turns must give the same text, so no orders may be left over from the first one.
    EXPECT_EQ(out.str(), "4\n.\n" + turn + "4\n.\n" + turn);
    EXPECT_EQ(bot.inits, (std::vector<unsigned>{0, 18}));
    // The map of the first INIT must survive the respawn INIT, which brings none.
    EXPECT_EQ(bot.map.tile({3, 1}), ga::ZoneCentre);
    EXPECT_EQ(bot.turn, 18U);
}

TEST(Protocol, CrLfLineEnds) {
    std::string text = init_first + ".\n";
    std::string crlf;
    for (const char c : text) {
        // Each line end becomes two characters, so the closing dot arrives as ".\r" and must still
        // be recognised, while the answer keeps plain line ends.
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    std::istringstream in(crlf);
    std::ostringstream out;
    Recorder bot;
    ga::run(bot, in, out);
    EXPECT_EQ(out.str(), "4\n.\n");
}

TEST(Protocol, FailuresAreLoggedAndTheBotGoesOn) {
    // Without its own choose_class the bot uses the kit's default, which answers class 1.
    class Broken : public ga::Bot {
        void play() override { throw std::runtime_error("boom"); }
    };
    Broken bot;
    testing::internal::CaptureStderr();
    // The order matters. The respawn INIT must come first, while the bot has no map, to cause its
    // error, yet it still gets a class. A failed turn and an unknown message give empty answers,
    // and each later message is still handled.
    const std::vector<std::string> answers{bot.answer(init_respawn), bot.answer(init_first),
                                           bot.answer(turn_empty), bot.answer("HELLO\n")};
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answers, (std::vector<std::string>{"1\n", "1\n", "", ""}));
    EXPECT_NE(err.find("INIT without a map"), std::string::npos) << err;
    EXPECT_NE(err.find("boom"), std::string::npos) << err;
    EXPECT_NE(err.find("unknown message 'HELLO'"), std::string::npos) << err;
}

TEST(Geometry, LineStepsAndCornerPasses) {
    struct Case {
        ga::Point target;
        std::vector<ga::Point> seen; // stepped onto, corner passes left out
    };
    // Lines run between cell centres and the start is left out. Towards (3, 1), y is 0.5 at x =
    // 1.5, exactly on a corner, so the path goes from (1, 0) straight to (2, 1). Towards (2, 1), y
    // is 0.5 at x = 1, the middle of a cell's side, so both (1, 0) and (1, 1) are entered.
    const std::vector<Case> cases{
        {{1, 1}, pts({{1, 1}})},
        {{3, 1}, pts({{1, 0}, {2, 1}, {3, 1}})},
        {{2, 1}, pts({{1, 0}, {1, 1}, {2, 1}})},
        {{4, 2}, pts({{1, 0}, {1, 1}, {2, 1}, {3, 1}, {3, 2}, {4, 2}})},
        {{3, 3}, pts({{1, 1}, {2, 2}, {3, 3}})},
        {{-3, -1}, pts({{-1, 0}, {-2, -1}, {-3, -1}})},
        {{0, -3}, pts({{0, -1}, {0, -2}, {0, -3}})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ga::line_cells({0, 0}, c.target), c.seen) << c.target;
    }
}

TEST(Geometry, TraceStopsAtWallsButSlipsThroughCorners) {
    struct Case {
        std::set<ga::Point> walls;
        ga::Point target;
        ga::Point end;
    };
    // A wall touched only at its corner does not stop the line, nor do two walls that meet at the
    // corner it crosses. A wall in the way is itself the end cell, and a blocked start ends the
    // trace at once.
    const std::vector<Case> cases{
        {{{2, 0}}, {3, 1}, {3, 1}},
        {{{1, 0}}, {3, 1}, {1, 0}},
        {{{1, 0}, {0, 1}}, {1, 1}, {1, 1}},
        {{{0, 0}}, {5, 5}, {0, 0}},
    };
    for (const Case& c : cases) {
        const ga::Point end =
            ga::trace({0, 0}, c.target, [&](ga::Point p) { return c.walls.count(p) != 0; });
        EXPECT_EQ(end, c.end) << c.target;
    }
}

TEST(Geometry, RoundingAndDistances) {
    // Halves round away from zero on both sides: 2.5 becomes 3, -2.5 becomes -3 and -0.5 becomes
    // -1.
    EXPECT_EQ(ga::round_cell(2.5, -2.5), (ga::Point{3, -3}));
    EXPECT_EQ(ga::round_cell(0.49, -0.5), (ga::Point{0, -1}));
    EXPECT_EQ(ga::distance({0, 0}, {3, 4}), 5.0);
    EXPECT_EQ(ga::manhattan({0, 0}, {1, -1}), 2);
    // Bodies are three cells wide, so they overlap while their centres differ by at most 2 on both
    // axes; 5 and 8 are 3 apart and the bodies only touch.
    EXPECT_TRUE(ga::bodies_overlap({5, 5}, {7, 3}));
    EXPECT_FALSE(ga::bodies_overlap({5, 5}, {8, 5}));
}

TEST(MapHelpers, BlockingQueries) {
    const ga::Map m = open_map({"0123", "4500"});
    EXPECT_FALSE(m.blocks_sight({0, 0}));
    EXPECT_TRUE(m.blocks_sight({1, 0}));
    EXPECT_FALSE(m.blocks_sight({2, 0}));
    EXPECT_TRUE(m.blocks_movement({2, 0}));
    EXPECT_FALSE(m.blocks_movement({3, 0}));
    // Cells outside the map block everything and have tile -1, so callers need no range check of
    // their own.
    for (const ga::Point outside : pts({{-1, 0}, {4, 0}, {0, 2}, {0, -1}})) {
        EXPECT_TRUE(m.blocks_sight(outside) && m.blocks_movement(outside)) << outside;
        EXPECT_EQ(m.tile(outside), -1);
    }
}

TEST(MapHelpers, CoverHidesBotsBeyondSevenCells) {
    const ga::Map m = open_map({"0000000333333", "0000000333333", "0000000333333"});
    // Centred at (9, 1) the nearest body cell (8, 1) is 8 away; at (8, 1) one is 7 away.
    EXPECT_FALSE(m.can_see_bot({0, 1}, 26, {9, 1}));
    EXPECT_TRUE(m.can_see_bot({0, 1}, 26, {8, 1}));
    // The same bot is out of reach with vision 5, since its nearest cell is 7 away.
    EXPECT_FALSE(m.can_see_bot({0, 1}, 5, {8, 1}));
}

TEST(MapHelpers, WallsHideAndObstaclesDoNot) {
    // All five rows have the wall at x = 4, so no line from the viewer can pass above or below it.
    const ga::Map walled = open_map(std::vector<std::string>(5, "0000100000"));
    EXPECT_FALSE(walled.can_see_bot({1, 2}, 26, {8, 2}));
    EXPECT_FALSE(walled.clear_shot({1, 2}, {8, 2}));
    const ga::Map pool = open_map(std::vector<std::string>(5, "0000200000"));
    EXPECT_TRUE(pool.can_see_bot({1, 2}, 26, {8, 2}));
    EXPECT_TRUE(pool.clear_shot({1, 2}, {8, 2}));
}

TEST(MapHelpers, LegalMovesKeepTheBodyOnFreeGround) {
    const ga::Map m =
        open_map({"000000", "000000", "000200", "000000", "000000", "000000", "000000"});
    // The comparison covers order too: staying comes first. From (1, 1) a step right would put the
    // body on the obstacle at (3, 2), and a step left or up would push it off the map.
    EXPECT_EQ(m.legal_moves({1, 1}), pts({{1, 1}, {1, 2}}));
    EXPECT_EQ(m.legal_moves({1, 2}), pts({{1, 2}, {1, 3}, {1, 1}}));
    // The other body covers y 4 to 6, and a step to (1, 3) would cover y 2 to 4, so that step
    // drops out.
    EXPECT_EQ(m.legal_moves({1, 2}, {{1, 5}}), pts({{1, 2}, {1, 1}}));
    // At the corner the body itself does not fit, so not even staying is legal.
    EXPECT_TRUE(m.legal_moves({0, 0}).empty());
}

TEST(MapHelpers, PathsWalkRoundWalls) {
    const ga::Map m =
        open_map({"0000000", "0000000", "0000000", "1111000", "0000000", "0000000", "0000000"});
    // The gap covers x 4 to 6, just one body wide, so every route must pass with its centre at x =
    // 5. The path leaves out the start and includes the goal, so its size is the number of steps.
    const auto path = m.shortest_path({1, 1}, {1, 5});
    ASSERT_EQ(path.size(), 12U); // over to x = 5, down 4, back 4
    EXPECT_EQ(path.back(), (ga::Point{1, 5}));
    ga::Point at{1, 1};
    for (const ga::Point p : path) {
        EXPECT_EQ(ga::manhattan(at, p), 1);
        EXPECT_TRUE(m.fits(p));
        at = p;
    }
    // Going down first is impossible, as a body at (1, 2) would touch the wall row, so the first
    // step can only be to the right.
    EXPECT_EQ(m.step_towards({1, 1}, {1, 5}), (ga::Point{2, 1}));
    EXPECT_EQ(m.path_length({1, 1}, {1, 5}), 12);
    const ga::Map sealed =
        open_map({"00000", "00000", "00000", "11111", "00000", "00000", "00000"});
    // An unreachable goal gives an empty path, a step that stays at the start, and a length of -1.
    EXPECT_TRUE(sealed.shortest_path({2, 1}, {2, 5}).empty());
    EXPECT_EQ(sealed.step_towards({2, 1}, {2, 5}), (ga::Point{2, 1}));
    EXPECT_EQ(sealed.path_length({2, 1}, {2, 5}), -1);
}

TEST(Tactics, HoldCellsPreferOverlappingZones) {
    const ga::Map m = open_map(std::vector<std::string>(9, std::string(40, '0')));
    const std::vector<ga::Zone> zones{{{8, 4}, 7, 15}, {{30, 4}, 7, 25}, {{36, 4}, 7, 20}};
    // The cell (33, 4) lies 3 from the centres of the second and third zones, so it earns 25 + 20
    // = 45, while the first zone is 25 away.
    EXPECT_EQ(ga::zone_value(zones, {33, 4}), 45);
    const auto best = ga::hold_cell(m, zones, {1, 4});
    // The last argument asks for the next choice after the best. It must be worth as much but lie
    // more than 2 away, so that two bodies can stand there without overlapping.
    const auto second = ga::hold_cell(m, zones, {1, 4}, 1);
    ASSERT_TRUE(best && second);
    EXPECT_EQ(ga::zone_value(zones, *best), 45);
    EXPECT_EQ(ga::zone_value(zones, *second), 45);
    EXPECT_GT(ga::chebyshev(*best, *second), 2);
}

TEST(Tactics, AimLeadsMovingTargets) {
    EXPECT_EQ(ga::aim_at({0, 0}, {12, 0}), (ga::Point{12, 0}));
    // Twelve cells at speed 6 take two turns, yet the expected lead is three steps of (0, 1), so
    // the aim is (12, 3).
    EXPECT_EQ(ga::aim_at({0, 0}, {12, 0}, {0, 1}, 6.0), (ga::Point{12, 3}));
    EXPECT_EQ(ga::aim_at({0, 0}, {0, 0}), (ga::Point{0, 0}));
}

TEST(Tactics, VelocityFromThePreviousTurn) {
    const ga::SeenBot now{{5, 6}, 1, 2};
    // Only the first entry can be the same bot. The second is as near but differs in the number
    // after its position and would give (0, -1), and the third is too far away for one turn.
    const std::vector<ga::SeenBot> before{{{5, 5}, 1, 2}, {{5, 7}, 2, 2}, {{20, 20}, 1, 2}};
    EXPECT_EQ(ga::velocity(now, before), (ga::Point{0, 1}));
    // With nothing to match, the bot counts as standing still.
    EXPECT_EQ(ga::velocity(now, {}), (ga::Point{0, 0}));
}

} // namespace
