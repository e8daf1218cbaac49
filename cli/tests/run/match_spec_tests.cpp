/*
 * Checks how a match description is built from player flags and from a JSON match file, and how
 * the two are combined. The flag tests parse a NAME[:BOTS]=COMMAND string and lay the result over
 * a MatchSpec with override_player; the file tests use a fixture that writes text into a temporary
 * folder, loads it and compares fields. The round trip goes from match_file_text through
 * load_match_file and back to match_file_text, which holds writer and reader to one format. Error
 * messages are compared in full, so rewording one in the parser means changing it here too.
 */
#include "common/utf8.hpp"
#include "run/match_spec.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <tuple>

namespace gridarena {
namespace {

TEST(MatchSpec, PlayerNamesThatTheFramingAndFilesCanCarry) {
    for (const char* good : {"alice", "Bob-2", "team_red", "a.b", "x"}) {
        EXPECT_EQ(player_name_problem(good), std::nullopt) << good;
    }
    // A blank, a tab, a line break, a slash, the two dot folders, a byte outside ASCII and a
    // semicolon are refused, while a dot inside a name, as in a.b above, is fine.
    for (const char* bad :
         {"", "al ice", "tab\there", "new\nline", "a/b", "..", ".", "caf\xc3\xa9", "semi;colon"}) {
        EXPECT_NE(player_name_problem(bad), std::nullopt) << bad;
    }
    // Refused for its length: the letter itself is acceptable in a name.
    EXPECT_NE(player_name_problem(std::string(65, 'a')), std::nullopt);
}

TEST(MatchSpec, PlayerFlagGivesNameBotsAndCommandWords) {
    // The single quotes keep the blank inside one word, so the command gives three words and not
    // four. Relative paths in it belong to the folder passed as second argument, kept as base_dir.
    auto p = parse_player_flag("alice:3=python3 'my bot.py' --fast", "/tmp");
    ASSERT_TRUE(p.has_value()) << p.error().message();
    EXPECT_EQ(p->player.name, "alice");
    EXPECT_EQ(p->player.bots, 3);
    // Kept apart from the count, because a count of 1 can be typed or be the default;
    // override_player needs to know which when it replaces a player.
    EXPECT_TRUE(p->bots_given);
    EXPECT_EQ(p->player.command, (std::vector<std::string>{"python3", "my bot.py", "--fast"}));
    EXPECT_EQ(p->player.base_dir, "/tmp");

    // The first equals sign ends the name, and later ones belong to the command: the program here
    // is ./bot=x.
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
    // The counts 0 and 101 lie just outside the range at either end. Each message repeats the flag
    // as typed and, once the value has split into its parts, names the part at fault.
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
        // The next line reads error(), which is there only after a failed parse, so a success has
        // to end this test here.
        ASSERT_FALSE(p.has_value()) << c.value;
        EXPECT_EQ(p.error().message(), c.message);
    }
}

TEST(MatchSpec, AFlagPlayerReplacesTheFilePlayerOfTheSameName) {
    MatchSpec match_spec;
    // The braces give name, bots, command, base_dir, program and folder, in that order.
    match_spec.players = {{"alice", 2, {"a"}, "/x", {}, {}}, {"bob", 1, {"b"}, "/x", {}, {}}};
    // bob is replaced where he stands, at index 1, and takes the count 3 because the flag says it
    // was given.
    override_player(match_spec, PlayerFlag{PlayerEntry{"bob", 3, {"new"}, "/x", {}, {}}, true});
    // There is no cy to replace, so this player goes to the end with the base_dir it came with,
    // which makes three.
    override_player(match_spec, PlayerFlag{PlayerEntry{"cy", 1, {"c"}, "/y", {}, {}}, false});
    ASSERT_EQ(match_spec.players.size(), 3u);
    EXPECT_EQ(match_spec.players[1].command, std::vector<std::string>{"new"});
    EXPECT_EQ(match_spec.players[1].bots, 3);
    EXPECT_EQ(match_spec.players[2].name, "cy");
    EXPECT_EQ(match_spec.players[2].base_dir, "/y");
}

TEST(MatchSpec, AReplacingPlayerKeepsTheFilesCountAndFoldersAndFindsWhatItNamedFromHere) {
    namespace fs = std::filesystem;
    // Words of the command are compared with what is on disk, so bots/bot.pl has to exist under
    // this folder, while run.sh and missing.pl must not.
    const fs::path here = fs::path(::testing::TempDir()) / "gridarena-override-here";
    fs::create_directories(here / "bots");
    std::ofstream(here / "bots" / "bot.pl") << "1;\n";
    MatchSpec match_spec;
    match_spec.players = {{"me", 4, {"perl", "old.pl"}, "/matches", {}, fs::path("/matches/me")}};
    auto flag = parse_player_flag("me=perl bots/bot.pl --fast ./run.sh missing.pl", here);
    ASSERT_TRUE(flag.has_value());
    override_player(match_spec, *flag);
    const PlayerEntry& me = match_spec.players.at(0);
    // The flag named no count, so the 4 of the file stands.
    EXPECT_EQ(me.bots, 4);
    // The flag was typed in one folder and the player keeps another as base_dir. A relative word
    // that names a file therefore has to become a full path, or it would be looked for under
    // /matches.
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
    // Of the two bad rows without a note, \xff is a byte that UTF-8 does not use at all, and \x80
    // is a continuation byte with no lead byte before it.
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
    // Whole characters pass through. The stray byte \xff becomes U+FFFD, while the escape
    // character and the tab each become a question mark, so a terminal sequence such as the one
    // for clearing the screen is left as plain visible text.
    EXPECT_EQ(printable("caf\xc3\xa9 \xff\x1b[2J\tend"), "caf\xc3\xa9 \uFFFD?[2J?end");
}

// What a match file says of a player; the program is resolved again from the command.
auto player_as_read(const PlayerEntry& p) {
    return std::tuple(p.name, p.bots, p.command, p.base_dir, p.folder);
}

// Puts the limits in one tuple so that a single comparison covers them. A limit added to
// MatchLimits has to be added here too, or the round trip would not notice that it got lost.
auto limits_as_read(const MatchLimits& l) {
    return std::tuple(l.init_ms, l.turn_ms, l.memory_mb, l.answer_bytes, l.log_bytes);
}

// Gives each test a folder of its own, made before it and removed with its contents afterwards.
// The write method uses the same file name each time, so a second call in one test replaces the
// first text.
class MatchFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the six X in place, so the pattern must be a writable string and
        // folder_ can be set only after the call.
        std::string pattern = (std::filesystem::temp_directory_path() / "match-file-XXXXXX");
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::filesystem::path write(const std::string& text) const {
        const auto path = folder_ / "match.json";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a caller can open the path.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    std::filesystem::path folder_;
};

// `gridarena run RUN/match.json` plays the match of RUN again: what the run writes reads back
// as the same match, whatever its limits, players and sandbox.
TEST_F(MatchFile, WhatARunWritesReadsBackAsTheSameMatch) {
    // The three limits that can be absent are emptied and must read back as absent, not as some
    // default. The log size of 0 is a value in its own right and has to come back as 0.
    MatchLimits none;
    none.init_ms.reset();
    none.turn_ms.reset();
    none.memory_mb.reset();
    none.answer_bytes = 12;
    none.log_bytes = 0;
    MatchLimits wide;
    wide.init_ms = 86'400'000;
    wide.turn_ms = 1;
    wide.memory_mb = 1 << 20;
    wide.answer_bytes = 1 << 30;
    // This does not fit in 32 bits: the literal is widened before the shift, and both writer and
    // reader have to carry the number in 64 bits.
    wide.log_bytes = 1LL << 34;
    // The blank in the second word and the quotes in the third must survive the file, so that the
    // command comes back as the same three words.
    const PlayerEntry alice{
        "alice", 3, {"python3", "my bot.py", "--say=\"hi\""}, "/bots/a", "/usr/bin/python3", {}};
    const PlayerEntry bob{"b.o-b_2", 1, {"./bot"}, "/bots/b", "/bots/b/bot", "/bots/shared"};
    struct Case {
        std::string what;
        std::filesystem::path file;
        std::int32_t seed;
        MatchLimits limits;
        bool sandbox;
        std::vector<PlayerEntry> players;
    };
    // The seeds cover both ends of the 32-bit range. The smallest is written as a subtraction
    // because 2147483648 does not fit in an int before the minus sign is applied.
    const std::vector<Case> cases = {
        {"the defaults, from flags alone", "", 0, {}, false, {alice}},
        {"no limits, a drawn seed", "/m/match.json", -2147483647 - 1, none, false, {alice, bob}},
        {"the widest limits, sandboxed", "/m/match.json", 2147483647, wide, true, {bob, alice}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MatchSpec played;
        played.file = c.file;
        played.map = "/maps/duel map.bmp";
        played.turns = 2147483647;
        played.seed = std::nullopt; // drawn by the run, recorded in the file
        played.players = c.players;
        played.limits = c.limits;
        played.sandbox = c.sandbox;
        const std::string text =
            match_file_text(played, c.seed, PlayedWith{"1.2.3", std::nullopt, "/bin/arena-server"});
        const auto path = write(text);

        const auto read = load_match_file(path);
        ASSERT_TRUE(read.has_value()) << read.error().message() << "\n" << text;
        // The origin is the one field meant to differ: it is the path just loaded, not the file
        // the match was first played from.
        EXPECT_EQ(read->file, path);
        EXPECT_EQ(read->map, played.map);
        EXPECT_EQ(read->turns, played.turns);
        EXPECT_EQ(read->seed, c.seed);
        EXPECT_EQ(limits_as_read(read->limits), limits_as_read(played.limits));
        EXPECT_EQ(read->sandbox, played.sandbox);
        // The loop below indexes both lists by the size of one, so a difference in size has to
        // stop the test.
        ASSERT_EQ(read->players.size(), played.players.size());
        for (std::size_t i = 0; i < played.players.size(); ++i) {
            EXPECT_EQ(player_as_read(read->players[i]), player_as_read(played.players[i]));
        }
        // Written again, the match read back gives the same file but for where it came from.
        MatchSpec again = *read;
        // The program is looked up anew after loading, so it is copied from the match that was
        // played, and the origin is put back below. Without both, the two texts could differ in
        // those entries.
        for (std::size_t i = 0; i < again.players.size(); ++i) {
            again.players[i].program = played.players[i].program;
        }
        again.file = c.file;
        EXPECT_EQ(
            match_file_text(again, c.seed, PlayedWith{"1.2.3", std::nullopt, "/bin/arena-server"}),
            text);
    }
}

// The file also tells the reader what played the match, which playing it again leaves alone.
TEST_F(MatchFile, ARunsFileNamesWhatPlayedIt) {
    MatchSpec played;
    played.map = "/maps/duel.bmp";
    played.players = {{"alice", 2, {"./bot"}, "/bots", "/bots/bot", {}}};
    // The second row has no server version: the key stays in the file with null as its value.
    const struct {
        PlayedWith with;
        nlohmann::json versions;
    } cases[] = {
        {{"1.2.3", "1.2.3", "/opt/bin/arena-server"},
         {{"gridarena", "1.2.3"},
          {"server", "1.2.3"},
          {"server_program", "/opt/bin/arena-server"}}},
        {{"1.2.3", std::nullopt, "/elsewhere/server"},
         {{"gridarena", "1.2.3"}, {"server", nullptr}, {"server_program", "/elsewhere/server"}}},
    };
    for (const auto& c : cases) {
        // Compared as parsed JSON, so that neither spacing nor the order of keys matters.
        const auto doc = nlohmann::json::parse(match_file_text(played, 5, c.with));
        EXPECT_EQ(doc["versions"], c.versions);
        // The file lists the bots by name, the player's name with a number from 1, where the spec
        // holds the count 2. The reader turns the list back into a count, as the round trip above
        // checks.
        EXPECT_EQ(doc["players"][0]["bots"], nlohmann::json({"alice_1", "alice_2"}));
        EXPECT_EQ(doc["players"][0]["program"], "/bots/bot");
        EXPECT_TRUE(doc["match_file"].is_null());
        // The loader has to accept the entries about versions and programs, although they do not
        // describe the match itself.
        EXPECT_TRUE(load_match_file(write(doc.dump())).has_value());
    }
}

// A fork's entry: what it was forked from, at which turn, and which players play otherwise.
TEST_F(MatchFile, AForksEntryReadsBackAndItsMistakesAreNamed) {
    MatchSpec played;
    played.map = "/maps/duel.bmp";
    played.players = {{"a", 1, {"./a"}, "/bots", "/bots/a", {}},
                      {"b", 2, {"./b", "--fixed"}, "/bots", "/bots/b", {}}};
    // The fields are from, at, replaced, recorded and earlier. The file merges the two name lists
    // into one object: b was given a new command, so its words are written there, while a gets the
    // word recorded. Reading has to split them again.
    played.fork = ForkEntry{"/runs/old", 12, {"b"}, {"a"}, {3, 7}};
    const auto text = match_file_text(played, 5, PlayedWith{"1.2.3", "1.2.3", "/bin/s"});
    EXPECT_EQ(nlohmann::json::parse(text)["fork"],
              nlohmann::json::parse(R"({"from": "/runs/old", "at": 12, "earlier": [3, 7],
                                        "replaced": {"a": "recorded", "b": ["./b", "--fixed"]}})"));
    const auto read = load_match_file(write(text));
    ASSERT_TRUE(read.has_value()) << read.error().message();
    ASSERT_TRUE(read->fork.has_value());
    EXPECT_EQ(std::tie(read->fork->from, read->fork->at, read->fork->replaced, read->fork->recorded,
                       read->fork->earlier),
              std::tie(played.fork->from, played.fork->at, played.fork->replaced,
                       played.fork->recorded, played.fork->earlier));

    // Pairs of a fork entry and the complaint about it. The turns in earlier must lie strictly
    // before the fork: with at 5, a 5 in the list is already refused.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"3", "fork: must be an object with from and at"},
        {R"({"at": 1})", "fork.from: is missing"},
        {R"({"from": "r"})", "fork.at: is missing"},
        {R"({"from": "r", "at": -1})", "fork.at: must be between 0 and 2147483647, not -1"},
        {R"({"from": "r", "at": 5, "replaced": {"a": 7}})",
         "fork.replaced.a: must be \"recorded\" or a command"},
        {R"({"from": "r", "at": 5, "earlier": [3, 2]})",
         "fork.earlier: must list turns in ascending order"},
        {R"({"from": "r", "at": 5, "earlier": [5]})",
         "fork.earlier: must list turns before fork.at"},
        {R"({"from": "r", "at": 5, "when": 1})",
         "fork.when: unknown key (known: from, at, replaced, earlier)"},
    };
    for (const auto& [fork, message] : bad) {
        // The rest of the file is small and valid, so the complaint can come only from the fork
        // entry.
        const auto path = write(R"({"map": "m.bmp", "players": [{"name": "a", "command": "x"}],
                                   "fork": )" +
                                fork + "}");
        const auto loaded = load_match_file(path);
        ASSERT_FALSE(loaded.has_value()) << fork;
        EXPECT_EQ(loaded.error().message(), path.string() + ": " + message);
    }
}

} // namespace
} // namespace gridarena
