#include "protocol/message_forms.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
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
        // The point at each place the six digits can put it.
        {0.000123456F, "0.000123456"},
        {0.00123456F, "0.00123456"},
        {0.0123456F, "0.0123456"},
        {-0.123456F, "-0.123456"},
        {1.23456F, "1.23456"},
        {12.3456F, "12.3456"},
        {-123.456F, "-123.456"},
        {1234.56F, "1234.56"},
        {12345.6F, "12345.6"},
        {0.00012F, "0.00012"},
        {1234.5F, "1234.5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_float(c.value), c.text) << c.text;
    }
}

// The conversion is written by hand for the values of a match; every float must still come
// out as the standard general conversion writes it.
TEST(FormatFloat, AgreesWithTheStandardConversion) {
    const auto standard = [](float value) {
        std::array<char, 32> text{};
        const auto end = std::to_chars(text.data(), text.data() + text.size(),
                                       static_cast<double>(value), std::chars_format::general, 6);
        return std::string(text.data(), end.ptr);
    };
    std::vector<float> values = {
        // Ties at the sixth digit round to even, as printf rounds the exact value.
        100000.5F,
        100001.5F,
        0.5F,
        1.5F,
        2.5F,
        999999.5F,
        99999.95F,
        9.999995F,
        0.00099999995F,
        0.000099999995F,
        1e-4F,
        1e6F,
        1e-5F,
        3.0517578125e-5F,
        std::numeric_limits<float>::min(),
        std::numeric_limits<float>::denorm_min(),
        std::numeric_limits<float>::max(),
        std::numeric_limits<float>::infinity(),
        std::numeric_limits<float>::quiet_NaN(),
        0.0F,
        -0.0F};
    // Every power of ten in the range and a few neighbours on each side.
    for (int exponent = -6; exponent <= 7; ++exponent) {
        const float power = std::pow(10.0F, static_cast<float>(exponent));
        float below = power;
        float above = power;
        for (int i = 0; i < 8; ++i) {
            below = std::nextafter(below, 0.0F);
            above = std::nextafter(above, 1e30F);
            values.insert(values.end(), {below, above});
        }
    }
    // Whole numbers take a path of their own up to 1e6: the small ones, a sample up to there
    // and every one around the bound, where the exponent form begins.
    for (std::uint32_t whole = 0; whole <= 1000; ++whole) {
        values.push_back(static_cast<float>(whole));
    }
    for (std::uint32_t whole = 1000; whole < 1000000; whole += 997) {
        values.push_back(static_cast<float>(whole));
    }
    for (std::uint32_t whole = 999000; whole <= 1001000; ++whole) {
        values.push_back(static_cast<float>(whole));
    }
    // A sweep over the bit patterns from about 1e-5 to 1e7.
    for (std::uint32_t bits = 0x3727C5ACU; bits < 0x4B189680U; bits += 7919) {
        values.push_back(std::bit_cast<float>(bits));
    }
    for (const float value : values) {
        for (const float signed_value : {value, -value}) {
            EXPECT_EQ(format_float(signed_value), standard(signed_value))
                << std::hexfloat << signed_value;
        }
    }
}

TEST(AppendDecimal, WritesWhatToStringWrites) {
    std::string text = "x";
    append_decimal(text, std::int32_t{-2147483647 - 1});
    text += ' ';
    append_decimal(text, std::uint64_t{18446744073709551615ULL});
    text += ' ';
    append_decimal(text, std::uint16_t{65535});
    text += ' ';
    append_decimal(text, 0);
    EXPECT_EQ(text, "x-2147483648 18446744073709551615 65535 0");
    append_section_header(text, " MAP", 7);
    EXPECT_EQ(text, "x-2147483648 18446744073709551615 65535 0 MAP 7\n");
}

// Room for every piece is made at once, so long pieces and many numbers must all fit.
TEST(AppendPieces, WritesWhatAStreamWrites) {
    const std::string long_name(300, 'n');
    const char* pointer = "ptr";
    std::string text = "kept ";
    append_pieces(text, "Bot ", long_name, ' ', std::string_view{"view"}, pointer, ' ',
                  std::int64_t{-9223372036854775807LL - 1}, ' ',
                  std::uint64_t{18446744073709551615ULL}, ' ', std::int16_t{-32768}, ' ', 0U, '\n');
    std::ostringstream stream;
    stream << "kept "
           << "Bot " << long_name << ' ' << std::string_view{"view"} << pointer << ' '
           << std::int64_t{-9223372036854775807LL - 1} << ' '
           << std::uint64_t{18446744073709551615ULL} << ' ' << std::int16_t{-32768} << ' ' << 0U
           << '\n';
    EXPECT_EQ(text, stream.str());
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
