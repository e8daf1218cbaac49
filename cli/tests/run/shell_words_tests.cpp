/*
 * Checks that text is split into words by shell quoting rules with nothing expanded, that text
 * ending inside a quote or on a lone backslash gives no result, and that joined words split back
 * into the same list.
 */
#include "common/shell_words.hpp"

#include <gtest/gtest.h>

namespace gridarena {
namespace {

TEST(ShellWords, SplitsLikeAShell) {
    struct Case {
        std::string text;
        std::vector<std::string> words;
    };
    // Inside double quotes a backslash goes only where it escapes something: \" becomes a quote,
    // but \n stays two characters. '' makes one empty word, whereas empty text makes no word at
    // all.
    const std::vector<Case> cases = {
        {"build/bot --aggressive", {"build/bot", "--aggressive"}},
        {"  a \t b\n", {"a", "b"}},
        {"", {}},
        {"'two words' x", {"two words", "x"}},
        {"\"say \\\"hi\\\"\" \\$HOME", {"say \"hi\"", "$HOME"}},
        {"\"keep \\n as is\"", {"keep \\n as is"}},
        {"a\\ b", {"a b"}},
        {"''", {""}},
        {"pre'mid'\"end\"", {"premidend"}},
        {"$HOME *.py ~", {"$HOME", "*.py", "~"}},
    };
    for (const auto& c : cases) {
        auto words = split_shell_words(c.text);
        ASSERT_TRUE(words.has_value()) << c.text;
        EXPECT_EQ(*words, c.words) << c.text;
    }
}

TEST(ShellWords, RefusesUnfinishedQuoting) {
    for (const char* text : {"'open", "\"open", "end\\"}) {
        EXPECT_FALSE(split_shell_words(text).has_value()) << text;
    }
}

TEST(ShellWords, JoinGivesTheWordsBack) {
    const std::vector<std::vector<std::string>> lists = {
        {"python3", "bot.py"}, {"it's", "a b", ""}, {"$x", "\"q\"", "back\\slash"}};
    for (const auto& words : lists) {
        auto again = split_shell_words(join_shell_words(words));
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(*again, words);
    }
}

} // namespace
} // namespace gridarena
