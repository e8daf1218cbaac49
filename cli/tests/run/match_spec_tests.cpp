#include "common/utf8.hpp"
#include "run/match_spec.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace gridarena {
namespace {

TEST(MatchSpec, PlayerNamesThatTheFramingAndFilesCanCarry) {
    for (const char* good : {"alice", "Bob-2", "team_red", "a.b", "x"}) {
        EXPECT_EQ(player_name_problem(good), std::nullopt) << good;
    }
    for (const char* bad :
         {"", "al ice", "tab\there", "new\nline", "a/b", "..", ".", "caf\xc3\xa9", "semi;colon"}) {
        EXPECT_NE(player_name_problem(bad), std::nullopt) << bad;
    }
    EXPECT_NE(player_name_problem(std::string(65, 'a')), std::nullopt);
}

TEST(MatchSpec, PlayerFlagGivesNameBotsAndCommandWords) {
    auto p = parse_player_flag("alice:3=python3 'my bot.py' --fast", "/tmp");
    ASSERT_TRUE(p.has_value()) << p.error().message();
    EXPECT_EQ(p->player.name, "alice");
    EXPECT_EQ(p->player.bots, 3);
    EXPECT_TRUE(p->bots_given);
    EXPECT_EQ(p->player.command, (std::vector<std::string>{"python3", "my bot.py", "--fast"}));
    EXPECT_EQ(p->player.base_dir, "/tmp");

    auto one = parse_player_flag("bob=./bot=x", "/tmp");
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->player.bots, 1);
    EXPECT_FALSE(one->bots_given);
    EXPECT_EQ(one->player.command, (std::vector<std::string>{"./bot=x"}));
}

TEST(MatchSpec, PlayerFlagErrorsNameTheFlagAndThePart) {
    struct Case {
        std::string value;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"alice", "--player alice: expected NAME[:BOTS]=COMMAND"},
        {"alice:0=bot", "--player alice:0=bot: bots: must be a number from 1 to 100"},
        {"alice:101=bot", "--player alice:101=bot: bots: must be a number from 1 to 100"},
        {"=bot", "--player =bot: name: a player name must not be empty"},
        {"alice=", "--player alice=: command: names no program"},
        {"alice=\"bot", "--player alice=\"bot: command: unterminated double quote"},
    };
    for (const auto& c : cases) {
        auto p = parse_player_flag(c.value, "/tmp");
        ASSERT_FALSE(p.has_value()) << c.value;
        EXPECT_EQ(p.error().message(), c.message);
    }
}

TEST(MatchSpec, AFlagPlayerReplacesTheFilePlayerOfTheSameName) {
    MatchSpec match_spec;
    match_spec.players = {{"alice", 2, {"a"}, "/x", {}, {}}, {"bob", 1, {"b"}, "/x", {}, {}}};
    override_player(match_spec, PlayerFlag{PlayerEntry{"bob", 3, {"new"}, "/x", {}, {}}, true});
    override_player(match_spec, PlayerFlag{PlayerEntry{"cy", 1, {"c"}, "/y", {}, {}}, false});
    ASSERT_EQ(match_spec.players.size(), 3u);
    EXPECT_EQ(match_spec.players[1].command, std::vector<std::string>{"new"});
    EXPECT_EQ(match_spec.players[1].bots, 3);
    EXPECT_EQ(match_spec.players[2].name, "cy");
    EXPECT_EQ(match_spec.players[2].base_dir, "/y");
}

TEST(MatchSpec, AReplacingPlayerKeepsTheFilesCountAndFoldersAndFindsWhatItNamedFromHere) {
    namespace fs = std::filesystem;
    const fs::path here = fs::path(::testing::TempDir()) / "gridarena-override-here";
    fs::create_directories(here / "bots");
    std::ofstream(here / "bots" / "bot.pl") << "1;\n";
    MatchSpec match_spec;
    match_spec.players = {{"me", 4, {"perl", "old.pl"}, "/matches", {}, fs::path("/matches/me")}};
    auto flag = parse_player_flag("me=perl bots/bot.pl --fast ./run.sh missing.pl", here);
    ASSERT_TRUE(flag.has_value());
    override_player(match_spec, *flag);
    const PlayerEntry& me = match_spec.players.at(0);
    EXPECT_EQ(me.bots, 4);
    EXPECT_EQ(me.base_dir, "/matches");
    EXPECT_EQ(me.folder, fs::path("/matches/me"));
    // What names a file from here, or the program as a path, is found from the match's folder;
    // options and words that name nothing stay as typed.
    EXPECT_EQ(me.command, (std::vector<std::string>{"perl", (here / "bots/bot.pl").string(),
                                                    "--fast", "./run.sh", "missing.pl"}));

    auto counted = parse_player_flag("me:2=./bot", here);
    ASSERT_TRUE(counted.has_value());
    override_player(match_spec, *counted);
    EXPECT_EQ(match_spec.players.at(0).bots, 2);
    EXPECT_EQ(match_spec.players.at(0).command, std::vector<std::string>{(here / "bot").string()});
    fs::remove_all(here);
}

TEST(MatchSpec, TellsUtf8FromOtherBytes) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {"plain ascii", true},
        {"caf\xc3\xa9", true},
        {"\xe2\x82\xac and \xf0\x9f\x98\x80", true},
        {"\xff", false},
        {"caf\xc3", false},          // cut in the middle of a character
        {"\xc0\xaf", false},         // an overlong "/"
        {"\xed\xa0\x80", false},     // a surrogate
        {"\xf4\x90\x80\x80", false}, // past the last code point
        {"\x80", false},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(is_utf8(text), expected) << text;
    }
    EXPECT_EQ(printable("caf\xc3\xa9 \xff\x1b[2J\tend"), "caf\xc3\xa9 \uFFFD?[2J?end");
}

} // namespace
} // namespace gridarena
