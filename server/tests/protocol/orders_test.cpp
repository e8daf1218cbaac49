/*
 * Feeds raw answer texts to parse_orders and compares all that came out of them with expected
 * values. Most tests go through expect_cases, which parses an answer, renders the resulting
 * TurnOrders as one line of text with describe and compares that line with the expected one, so an
 * order that should not have been taken shows up just like a missing one. The colour argument of
 * the debug drawings is also tested directly, through parse_color. The tests share no state and
 * can run in any order.
 */
#include "protocol/orders.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace arena {
namespace {

// A readable rendering of everything an answer produced, so a mismatch shows the whole picture.
std::string describe(const TurnOrders& orders) {
    std::ostringstream text;
    // Nine significant digits tell any two floats apart, so a coordinate that is off by the last
    // bit still changes the text. With the default of six, 0.1 and its neighbour would print
    // alike.
    text.precision(9);
    // The parts come out in a fixed order, move, shoot, ping, dots, lines, whatever order the
    // answer had. Expected strings must follow this order.
    if (orders.move) {
        text << "move " << orders.move->x << ' ' << orders.move->y << ';';
    }
    if (orders.shoot) {
        text << "shoot " << orders.shoot->x << ' ' << orders.shoot->y << ';';
    }
    if (orders.ping) {
        text << "ping " << orders.ping->first.x << ' ' << orders.ping->first.y << ' '
             << orders.ping->second << ';';
    }
    for (const DebugDot& dot : orders.dots) {
        // Hex output has no leading zeros, so the colour 0x00ff00 reads "#ff00" in the expected
        // text.
        text << "dot " << dot.x << ' ' << dot.y << " #" << std::hex << dot.colour << std::dec
             << ';';
    }
    for (const DebugLine& line : orders.lines) {
        text << "line " << line.x1 << ' ' << line.y1 << ' ' << line.x2 << ' ' << line.y2 << " #"
             << std::hex << line.colour << std::dec << ';';
    }
    return text.str();
}

// An empty orders string means that the answer yields nothing at all, neither an order nor a
// drawing.
struct Case {
    const char* answer;
    const char* orders;
};

void expect_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(describe(parse_orders(c.answer)), c.orders) << "answer: " << c.answer;
    }
}

TEST(ParseOrders, EmptyAnswerOrdersNothing) {
    const TurnOrders orders = parse_orders("");
    EXPECT_FALSE(orders.move);
    EXPECT_FALSE(orders.shoot);
    EXPECT_FALSE(orders.ping);
    EXPECT_TRUE(orders.dots.empty());
    EXPECT_TRUE(orders.lines.empty());
}

// Numbers are read one after another, each ending at the first character that cannot belong to it.
// "3 4x" is complete after the 4, "3x 4" fails because the second number would start at the x, and
// "3-4 5" gives 3 and -4. Coordinates must fit a signed 32-bit integer. The ping value is unsigned
// and a minus sign wraps it: -4294967295 becomes 4294967296 - 4294967295 = 1, while 4294967296
// itself is out of range and voids the ping.
TEST(ParseOrders, IntegerArguments) {
    expect_cases({
        {"MOVE 3 4\n", "move 3 4;"},
        {"MOVE 3 4", "move 3 4;"},
        {"MOVE -3 +4\n", "move -3 4;"},
        {"MOVE 3 4x\n", "move 3 4;"},
        {"MOVE 3x 4\n", ""},
        {"MOVE 1.5 2\n", ""},
        {"MOVE 3 4 5\n", "move 3 4;"},
        {"MOVE 3\n", ""},
        {"MOVE\n", ""},
        {"MOVE - 4\n", ""},
        {"MOVE 007 08\n", "move 7 8;"},
        {"MOVE 0x10 4\n", ""},
        {"MOVE 999999999 -999999999\n", "move 999999999 -999999999;"},
        {"MOVE 1000000000 -1000000000\n", "move 1000000000 -1000000000;"},
        {"MOVE 00000000000012 -0\n", "move 12 0;"},
        {"MOVE 3-4 5\n", "move 3 -4;"},
        {"MOVE +-3 4\n", ""},
        {"SHOOT -2147483648 0\n", "shoot -2147483648 0;"},
        {"SHOOT 2147483647 -2147483648\n", "shoot 2147483647 -2147483648;"},
        {"SHOOT 2147483648 0\n", ""},
        {"SHOOT 0 -2147483649\n", ""},
        {"SHOOT 99999999999999999999 0\n", ""},
        {"PING 3 4 2\n", "ping 3 4 2;"},
        {"PING 3 4 -1\n", "ping 3 4 4294967295;"},
        {"PING 3 4 -4294967295\n", "ping 3 4 1;"},
        {"PING 3 4 4294967295\n", "ping 3 4 4294967295;"},
        {"PING 3 4 4294967296\n", ""},
        {"PING 3 4 +7\n", "ping 3 4 7;"},
        {"PING 3 4\n", ""},
        {"PING 3 x 1\n", ""},
        {"PING -1 -2 0 extra words\n", "ping -1 -2 0;"},
    });
}

// A keyword must match as a whole word in upper case, so "MOVE:" and "MOVES" are unknown words. A
// line that is not understood is skipped without harm to the lines after it.
TEST(ParseOrders, KeywordsAreExactAndWhiteSpaceIsFree) {
    expect_cases({
        {"move 1 2\n", ""},
        {"Move 1 2\n", ""},
        {"MOVE: 1 2\n", ""},
        {"MOVE,1 2\n", ""},
        {"MOVES 1 2\n", ""},
        {"\n\n\nMOVE 1 2\n\n", "move 1 2;"},
        {"   \t MOVE \t  1     2\n", "move 1 2;"},
        {"MOVE\t1\t2\n", "move 1 2;"},
        {"garbage line\nSHOOT 5 6\n", "shoot 5 6;"},
    });
}

// A malformed order does not use up its keyword: of "SHOOT 1", "SHOOT 2 3" and "SHOOT 4 5", the
// second counts, because the first lacks a coordinate and the third comes too late.
TEST(ParseOrders, OnlyTheFirstWellFormedMoveShootAndPingCount) {
    expect_cases({
        {"MOVE 4 5\nMOVE 6 7\n", "move 4 5;"},
        {"MOVE x 5\nMOVE 6 7\n", "move 6 7;"},
        {"SHOOT 1\nSHOOT 2 3\nSHOOT 4 5\n", "shoot 2 3;"},
        {"PING 1 2\nPING 1 2 3\nPING 4 5 6\n", "ping 1 2 3;"},
        // The order of different keywords does not matter.
        {"PING 1 1 1\nSHOOT 9 9\nMOVE 6 5\n", "move 6 5;shoot 9 9;ping 1 1 1;"},
        {"MOVE 6 5\nSHOOT 9 9\nMOVE 1 1\nSHOOT 2 2\nPING 0 0 4\n",
         "move 6 5;shoot 9 9;ping 0 0 4;"},
    });
}

// Coordinates and colour fail differently. A coordinate that is missing, unreadable or too large
// for a float, such as 1e39, drops the drawing, whereas one too small, such as 1e-50, becomes 0. A
// missing or unreadable colour leaves the drawing in place with the colour ff0000. Unlike moves,
// drawings are all kept, dots and lines in separate lists, which is why the last case prints its
// dot before the line.
TEST(ParseOrders, DebugDrawings) {
    expect_cases({
        {"DEBUG_DOT 1.5 2.5 0x00ff00\n", "dot 1.5 2.5 #ff00;"},
        {"DEBUG_DOT 1 2\n", "dot 1 2 #ff0000;"},
        {"DEBUG_DOT 1 2 green\n", "dot 1 2 #ff0000;"},
        {"DEBUG_DOT 1 2 255 more words\n", "dot 1 2 #ff;"},
        {"DEBUG_DOT 1 1e39 0\n", ""},
        {"DEBUG_DOT -1e39 1 0\n", ""},
        {"DEBUG_DOT 1e-50 2 0\n", "dot 0 2 #0;"},
        {"DEBUG_DOT 1\n", ""},
        {"DEBUG_DOT inf 1 0\n", ""},
        {"DEBUG_DOT nan 1 0\n", ""},
        {"DEBUG_DOT 1e 1 0\n", ""},
        {"DEBUG_DOT 1e+ 1 0\n", ""},
        {"DEBUG_DOT 2.5e1 -.5 0\n", "dot 25 -0.5 #0;"},
        {"DEBUG_DOT 3. 1E2 0\n", "dot 3 100 #0;"},
        // A hex float reads as 0 and leaves "x1p3", on which the next value fails.
        {"DEBUG_DOT 0x1p3 1 0\n", ""},
        // Here the leftover "x1p3" becomes the colour token.
        {"DEBUG_DOT 1 0x1p3\n", "dot 1 0 #ff0000;"},
        {"DEBUG_DOT 1 2 0x12\nDEBUG_DOT 3 4\n", "dot 1 2 #12;dot 3 4 #ff0000;"},
        {"DEBUG_LINE 0 0 10 10 0x0000ff\n", "line 0 0 10 10 #ff;"},
        {"DEBUG_LINE 0 0 10\n", ""},
        {"DEBUG_LINE 0 0 10 1e40 1\n", ""},
        {"DEBUG_LINE 0.25 -0.75 3 4\n", "line 0.25 -0.75 3 4 #ff0000;"},
        {"DEBUG_LINE 1 2 3 4 5\nDEBUG_DOT 6 7 8\n", "dot 6 7 #8;line 1 2 3 4 #5;"},
    });
}

TEST(ParseOrders, ManyDrawingsKeepTheirOrder) {
    std::string answer;
    for (int i = 0; i < 10; ++i) {
        // The loop index serves as first and last coordinate and as decimal colour, so each line
        // is unique and a swap would be noticed. For i = 7 the text is "DEBUG_LINE 7 0 0 7 7".
        // These small whole numbers are exact as floats, so the comparison below can be exact too.
        answer += "DEBUG_LINE " + std::to_string(i) + " 0 0 " + std::to_string(i) + " " +
                  std::to_string(i) + "\n";
    }
    const TurnOrders orders = parse_orders(answer);
    ASSERT_EQ(orders.lines.size(), 10U);
    for (std::size_t i = 0; i < orders.lines.size(); ++i) {
        const auto expected = static_cast<float>(i);
        EXPECT_EQ(orders.lines[i],
                  (DebugLine{expected, 0.0F, 0.0F, expected, static_cast<std::uint32_t>(i)}));
    }
}

// The first word must be an unsigned number as a whole, decimal or hex after 0x, that fits 32
// bits; otherwise the result is 0xFF0000. Signs are refused here, although a ping value accepts
// them. Of a number that fits, the low 24 bits remain: 16777216 is 0x1000000 and gives 0,
// 0x1FFFFFF gives 0xFFFFFF. The limit is on the value and not on the digit count, so a long run of
// leading zeros does no harm.
TEST(ParseColor, Tokens) {
    struct ColourCase {
        const char* rest;
        std::uint32_t colour;
    };
    const ColourCase cases[] = {
        {"", 0xFF0000},
        {"   \t", 0xFF0000},
        {"255", 0x0000FF},
        {" 255", 0x0000FF},
        {"255 and more", 0x0000FF},
        {"0", 0x000000},
        {"16777215", 0xFFFFFF},
        {"16777216", 0x000000},
        {"4294967295", 0xFFFFFF},
        {"4294967296", 0xFF0000},
        {"99999999999999999999999", 0xFF0000},
        {"0X1f", 0x00001F},
        {"0x00ff00", 0x00FF00},
        {"0xABCDEF", 0xABCDEF},
        {"0x000", 0x000000},
        {"0x", 0xFF0000},
        {"0X", 0xFF0000},
        {"0x-1", 0xFF0000},
        {"0x+1", 0xFF0000},
        {"0xg", 0xFF0000},
        {"-1", 0xFF0000},
        {"+5", 0xFF0000},
        {"0x1FFFFFF", 0xFFFFFF},
        {"0xFFFFFFFF", 0xFFFFFF},
        {"0x00000000000000ff", 0x0000FF},
        {"0x100000000", 0xFF0000},
        {"12ab", 0xFF0000},
        {"1.5", 0xFF0000},
        {"00x5", 0xFF0000},
        {"x12", 0xFF0000},
        {"green", 0xFF0000},
    };
    for (const ColourCase& c : cases) {
        EXPECT_EQ(parse_color(c.rest), c.colour) << '"' << c.rest << '"';
    }
}

} // namespace
} // namespace arena
