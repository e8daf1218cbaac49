#include "protocol/message_forms.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <sstream>
#include <string>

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

TEST(ReadPlayerReply, SendsHeaderAndTerminatorThenReturnsTheAnswer) {
    std::istringstream in{"OK\nMOVE 1 2\nSHOOT 3 4\n.\n"};
    std::ostringstream out;
    RunnerLink link{in, out};
    ReplyStatus status = ReplyStatus::Failed;
    std::istringstream body = read_player_reply(link, "b_2", status);
    EXPECT_EQ(out.str(), "READ PLAYER b_2\n.\n");
    EXPECT_EQ(status, ReplyStatus::Ok);
    EXPECT_EQ(body.str(), "MOVE 1 2\nSHOOT 3 4\n");
}

TEST(ReadPlayerReply, PassesOtherStatusesOn) {
    struct Case {
        const char* reply;
        ReplyStatus status;
    };
    const Case cases[] = {
        {"DIED\n.\n", ReplyStatus::Died},
        {"FAIL\nleft over\n.\n", ReplyStatus::Failed},
        {"", ReplyStatus::Failed},
    };
    for (const Case& c : cases) {
        std::istringstream in{c.reply};
        std::ostringstream out;
        RunnerLink link{in, out};
        ReplyStatus status = ReplyStatus::Ok;
        (void)read_player_reply(link, "x_1", status);
        EXPECT_EQ(status, c.status) << c.reply;
        EXPECT_EQ(out.str(), "READ PLAYER x_1\n.\n");
    }
}

} // namespace
} // namespace arena
