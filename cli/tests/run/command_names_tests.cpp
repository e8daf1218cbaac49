/*
 * Pins how a mistyped command word is answered: which command is guessed, and the exact text shown
 * for an unknown or a missing one. Both tests read the same command list, and the second expects
 * its names in list order, so adding or moving a command there changes the expected message too.
 */
#include "common/command_names.hpp"

#include <gtest/gtest.h>

namespace gridarena {
namespace {

const std::vector<std::string> commands{"run", "replay-bot", "map", "new", "view", "tournament",
                                        "sandbox-check"};

TEST(CommandNames, AMistypedWordGetsTheNearestCommandAndAWordUnlikeAllGetsNone) {
    struct Case {
        const char* word;
        std::optional<std::string> guess;
    };
    // A beginning counts even when another command is fewer edits away: "re" is two edits from
    // "run" yet gives "replay-bot". A word from the middle does not, so "play" finds nothing.
    const Case cases[] = {
        {"rnu", "run"},               // two letters swapped
        {"runn", "run"},              // one too many
        {"veiw", "view"},
        {"tournamnet", "tournament"}, // a swap deep inside
        {"tourn", "tournament"},      // the start of a command
        {"re", "replay-bot"},
        {"sandbox", "sandbox-check"},
        {"mpa", "map"},
        {"r", std::nullopt},          // one letter is the start of too much to guess
        {"xyz", std::nullopt},        // three edits from "new", the nearest
        {"play", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nearest_name(c.word, commands), c.guess) << c.word;
    }
}

TEST(CommandNames, TheMessagesNameTheWordTheGuessAndEveryCommand) {
    EXPECT_EQ(unknown_command_message("gridarena", "rnu", commands),
              "gridarena: \"rnu\" is not a command; did you mean \"run\"?\n"
              "The commands: run, replay-bot, map, new, view, tournament, sandbox-check\n"
              "Run \"gridarena --help\" for what each does.");
    // The first argument may hold a subcommand, which then also appears in the help line. With no
    // near name, the "did you mean" part drops out.
    EXPECT_EQ(unknown_command_message("gridarena map", "qqqq", {"check", "render"}),
              "gridarena map: \"qqqq\" is not a command\n"
              "The commands: check, render\n"
              "Run \"gridarena map --help\" for what each does.");
    EXPECT_EQ(missing_command_message("gridarena map", {"check", "render"}),
              "gridarena map: a command is required\n"
              "The commands: check, render\n"
              "Run \"gridarena map --help\" for what each does.");
}

} // namespace
} // namespace gridarena
