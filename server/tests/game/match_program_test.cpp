/*
 * Plays one complete match against scripted players inside the test process and compares
 * everything that comes out of it. The callback given to play_in_process stands in for the runner:
 * it remembers what was last sent to a player and uses that to choose the answer when the server
 * reads from the same player. The test then checks the exit status, the full log, the INIT
 * messages, the number of observer frames and the closing messages. The match is fixed by its
 * seed, so the log can be compared as one string.
 */
#include "support/bitmap.hpp"
#include "support/in_process.hpp"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace arena {
namespace {

using testing::play_in_process;
using testing::reply;
using testing::ServerMessage;
using testing::ServerRun;
using testing::TempDir;
using testing::write_bmp;

// Players answer from a script keyed by the turn of the TURN message they were just sent; an
// INIT is answered with the class of the bot's next life.
struct ScriptedPlayer {
    // One entry is used up per life, so a bot that dies once needs two; a missing entry makes at()
    // throw.
    std::vector<std::string> classes;
    std::map<std::string, std::string> answers; // turn number -> answer
};

// The reply to a read depends on the message sent before it, which is why the label is stored for
// each runner. Names end at the first space, so a scripted runner name must not contain one.
ServerRun play(const std::string& first_reply, std::map<std::string, ScriptedPlayer> players) {
    std::map<std::string, std::string> last_label; // runner name -> label of the last TO PLAYER
    std::map<std::string, std::size_t> lives;
    return play_in_process(first_reply, [&](const ServerMessage& message) {
        constexpr std::string_view to_player = "TO PLAYER ";
        constexpr std::string_view read_player = "READ PLAYER ";
        const std::string& header = message.header;
        if (header.starts_with(to_player)) {
            const std::string rest = header.substr(to_player.size());
            const std::size_t space = rest.find(' ');
            last_label[rest.substr(0, space)] = rest.substr(space + 1);
        } else if (header.starts_with(read_player)) {
            const std::string name = header.substr(read_player.size());
            const ScriptedPlayer& player = players.at(name);
            const std::string& label = last_label[name];
            // Labels other than this one are taken to be turn labels. The text before the number
            // is 15 characters long and one bracket follows it, so "[STARTING TURN 18]" with 18
            // characters yields substr(15, 2), which is "18".
            if (label == "Player init") {
                return reply("OK", player.classes.at(lives[name]++));
            }
            // "[STARTING TURN n]"
            const std::string turn = label.substr(15, label.size() - 16);
            // A turn without a script entry is answered with OK and an empty body, and the bot
            // then takes its turn without acting.
            const auto answer = player.answers.find(turn);
            return reply("OK", answer == player.answers.end() ? "" : answer->second);
        }
        return reply("OK");
    });
}

TEST(ShortMatch, LogsSetupSpawnsTurnsShotsDeathAndRespawn) {
    TempDir dir;
    const std::string map = write_bmp(dir.file("duel.bmp"), {
                                                                "........Z...........",
                                                                "....................",
                                                                ".S..............S...",
                                                                "....................",
                                                                "....................",
                                                            });
    // Seed 1 swaps the two players: bob_2 becomes bot 0 (owner 0), alice_1 bot 1 (owner 1).
    // Bob's bombs need three turns to reach (16, 2); the second one kills alice in turn 10 and
    // she comes back in turn 18 as a miner.
    const ServerRun run = play(
        reply("OK", "alice_1 bob_2\n" + map + " 19 1"),
        {
            {"bob_2", {{"3"}, {{"0", "SHOOT 16 2"}, {"1", "SHOOT 16 2"}, {"7", "SHOOT 16 2"}}}},
            {"alice_1", {{"3", "4"}, {{"0", "MOVE 16 3"}, {"18", "PING 3 3 2"}}}},
        });
    EXPECT_EQ(run.exit_status, 0);

    // The bots act in id order within a turn, bob before alice. Bob's second order comes one turn
    // after his first shot and is still refused by the cooldown.
    std::string expected = "Seed: 1\n"
                           "Bot named bob_2 owned by bob_2, ID: 0\n"
                           "Bot named alice_1 owned by alice_1, ID: 1\n"
                           "Spawn positions:\n"
                           "0 1 2\n"
                           "1 16 2\n"
                           "Spawning bot bob_2 for player bob\n"
                           "Spawning bot alice_1 for player alice\n"
                           "\n\n Turn 0\n\n"
                           "Bot bob_2 is taking is turn\n"
                           "Bot bob_2 shot at 16, 2\n"
                           "Bot alice_1 is taking is turn\n"
                           "Bot alice_1 moved to 16, 3\n"
                           "\n\n Turn 1\n\n"
                           "Bot bob_2 is taking is turn\n"
                           "Bot bob_2 failed to shoot: cooldown\n"
                           "Bot alice_1 is taking is turn\n";
    // The shot of turn 7 needs three turns like the first, which puts the death in turn 10.
    for (int turn = 2; turn <= 9; ++turn) {
        expected += "\n\n Turn " + std::to_string(turn) + "\n\n";
        expected += "Bot bob_2 is taking is turn\n";
        if (turn == 7) {
            expected += "Bot bob_2 shot at 16, 2\n";
        }
        expected += "Bot alice_1 is taking is turn\n";
    }
    // The death is logged before any bot acts, so alice has no line of her own from turn 10 on.
    // Her respawn is due at 10 + 8 = 18.
    for (int turn = 10; turn <= 17; ++turn) {
        expected += "\n\n Turn " + std::to_string(turn) + "\n\n";
        if (turn == 10) {
            expected += "Bot alice_1 died\n";
        }
        expected += "Bot bob_2 is taking is turn\n";
    }
    // The spawn comes before the bots act, so alice already takes a turn in the turn of her
    // return.
    expected += "\n\n Turn 18\n\n"
                "Spawning bot alice_1 for player alice\n"
                "Bot bob_2 is taking is turn\n"
                "Bot alice_1 is taking is turn\n"
                "Bot alice_1 pinged at 3, 3 with value 2\n";
    EXPECT_EQ(run.log, expected);

    std::vector<std::string> inits;
    int frames = 0;
    for (const ServerMessage& message : run.messages) {
        if (message.header.ends_with(" Player init")) {
            // Keeps the first two lines of the body. The search starts at 8 to pass the first line
            // break, which is at 6 after "INIT 0" and at 7 after "INIT 18"; a turn of three digits
            // would put it at 8 and cut the text after one line.
            inits.push_back(message.header + "\n" +
                            message.body.substr(0, message.body.find('\n', 8)));
        }
        frames += message.header == "TO OBSERVER" ? 1 : 0;
    }
    // The respawn's INIT carries the turn it happens in and no map.
    EXPECT_EQ(inits,
              (std::vector<std::string>{"TO PLAYER bob_2 Player init\nINIT 0\nMAP 6",
                                        "TO PLAYER alice_1 Player init\nINIT 0\nMAP 6",
                                        "TO PLAYER alice_1 Player init\nINIT 18\nSPAWN_INFO 3"}));
    EXPECT_EQ(frames, 20) << "the opening frame and one per turn";
    ASSERT_GE(run.messages.size(), 2U);
    // SCORES is the last message but one, ahead of END. Bob earns 25 points per turn, and 19 * 25
    // = 475.
    const ServerMessage& scores = run.messages[run.messages.size() - 2];
    EXPECT_EQ(scores.header, "SCORES");
    // Only bob's body reaches into the zone at (8, 0), every one of the 19 turns.
    EXPECT_EQ(scores.body, "alice 0\nbob 475\n");
    EXPECT_EQ(run.messages.back().header, "END");
}

} // namespace
} // namespace arena
