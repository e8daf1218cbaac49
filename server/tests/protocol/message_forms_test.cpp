#include "protocol/message_forms.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace arena {
namespace {

TEST(FormatFloat, GeneralNotationWithSixSignificantDigits) {
    struct Case {
        float value;
        const char* text;
    };
    const Case cases[] = {
        {2.5F, "2.5"},
        {6.0F, "6"},
        {-2.0F, "-2"},
        {0.0F, "0"},
        // 0.1 is not exact as a float; six digits hide the difference.
        {0.1F, "0.1"},
        {2.25F, "2.25"},
        {7.125F, "7.125"},
        {1234567.0F, "1.23457e+06"},
        {999999.0F, "999999"},
        {1000000.0F, "1e+06"},
        {0.0001F, "0.0001"},
        {0.00001F, "1e-05"},
        {-0.00001F, "-1e-05"},
        {123456.7F, "123457"},
        {3.0e38F, "3e+38"},
        {15.367F, "15.367"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_float(c.value), c.text) << c.text;
    }
}

TEST(SectionHeader, KeywordSpaceCountLineFeed) {
    EXPECT_EQ(section_header("VISIBLE_BOTS", 0), "VISIBLE_BOTS 0\n");
    EXPECT_EQ(section_header("MAP", 4), "MAP 4\n");
    EXPECT_EQ(section_header("SPAWN_INFO", 4294967296ULL), "SPAWN_INFO 4294967296\n");
}

TEST(PlayerMessages, FrameAsTheRunnerReadsThem) {
    struct Case {
        const char* what;
        Message message;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"read player: no body", read_player_message("b_2"), "READ PLAYER b_2\n.\n"},
        {"to player: name, label, text unchanged",
         player_message("x_1", "[STARTING TURN 3]", "TURN 3\nMY_BOT 3\n"),
         "TO PLAYER x_1 [STARTING TURN 3]\nTURN 3\nMY_BOT 3\n.\n"},
        {"to player: a label with spaces", player_message("x_1", "Player init", "INIT 0\n"),
         "TO PLAYER x_1 Player init\nINIT 0\n.\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(framed(c.message), c.bytes) << c.what;
    }
}

} // namespace
} // namespace arena
