/*
 * Runs the built server binary as a child process and checks its exit status, output and log for
 * refused configurations, complete matches and closed streams. Input comes in two ways: run_server
 * plays a runner that answers each message and keeps the input open, while run_from_file and
 * run_with_streams feed a file, so the input ends right after the configuration. One test also
 * plays the same match in-process and expects identical results. The fixture gives each test its
 * own directory for maps, input and captured streams.
 */
#include "support/bitmap.hpp"
#include "support/in_process.hpp"
#include "support/scripted_runner.hpp"

#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace arena {
namespace {

using testing::reply;
using testing::run_server;
using testing::text_bitmap;

// The two S cells at columns 1 and 8 of row 1 are the spawn points, enough for the two bots of the
// largest match here. The scripted SHOOT 8 1 aims at the second of them.
const std::vector<std::string> arena_rows = {
    "..........", ".S......S.", "..........", "....Z.....", "..........",
};

// Runs the server with the given descriptors as its standard streams and returns its raw wait
// status. `-1` for a stream means: a pipe whose other end is already closed.
int run_with_streams(const std::string& input_path, int out_fd, int err_fd) {
    int broken[2];
    if (::pipe(broken) != 0) {
        // On Linux a raw status of -1 does not count as a normal exit, so the WIFEXITED assertion
        // in the callers fails instead of reading a false exit code.
        return -1;
    }
    ::close(broken[0]); // nobody will ever read what is written to broken[1]
    // The pipe is made before the fork so that the child inherits its write end. The child
    // replaces its three standard streams and then becomes the server; exit code 127 means that
    // exec failed.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // An ignored signal stays ignored across exec; the server must set this up itself.
        ::signal(SIGPIPE, SIG_DFL);
        const int in = ::open(input_path.c_str(), O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out_fd < 0 ? broken[1] : out_fd, 1);
        ::dup2(err_fd < 0 ? broken[1] : err_fd, 2);
        ::execl(ARENA_SERVER_PATH, ARENA_SERVER_PATH, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(broken[1]);
    // The wait has no deadline; it relies on the server ending once its input file is used up.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

std::string read_file(const std::string& path) {
    // Binary mode keeps the bytes as written. A file that cannot be opened yields an empty string,
    // the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct FileRun {
    // This is the raw value from waitpid, not an exit code; take it apart with WIFEXITED and
    // WEXITSTATUS.
    int status = -1;
    std::string output;
    std::string log;
};

// Runs the server with its input read from a file, so that the input ends right after it.
FileRun run_from_file(const std::filesystem::path& dir, const std::string& input) {
    const std::string input_path = (dir / "input.txt").string();
    const std::string out_path = (dir / "out.txt").string();
    const std::string err_path = (dir / "err.txt").string();
    // The temporary stream is closed at the end of this statement, so the whole input is on disk
    // before the server opens it.
    std::ofstream(input_path, std::ios::binary) << input;
    // Truncation matters because one test runs many cases in the same directory; without it, the
    // end of a longer earlier output could remain behind a shorter one.
    const int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    FileRun run;
    run.status = run_with_streams(input_path, out_fd, err_fd);
    ::close(out_fd);
    ::close(err_fd);
    // Read only after the child has been waited for, when nothing more can be written to the
    // files.
    run.output = read_file(out_path);
    run.log = read_file(err_path);
    return run;
}

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        // The test name together with the process id keeps directories apart when several test
        // processes run at the same time.
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir_ = std::filesystem::path(::testing::TempDir()) /
               ("program_" + name + "_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Writes the bytes unchanged and returns the path for use in a configuration. An existing file
    // of that name is replaced, which the closed-stream test relies on for its input.
    std::string file(const std::string& name, const std::string& bytes) {
        const std::filesystem::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    std::filesystem::path dir_;
};

TEST_F(Program, ConfigurationErrorsEndWithTheirLogAndNothingOnOutput) {
    const std::string map = file("arena.bmp", text_bitmap(arena_rows));
    const std::string no_spawn = file("bare.bmp", text_bitmap({"Z.", ".#"}));
    const std::string png = file("picture.png", "\x89PNG\r\n\x1a\n and so on");
    const std::string missing = (dir_ / "missing.bmp").string();
    const std::string no_map = "No map file specified in games.json, aborting\n";
    const std::string no_turns = "No turn limit specified in games.json, aborting\n";
    struct Case {
        const char* what;
        std::string first_reply;
        std::string log;
    };
    // The cases also fix the order of the checks: map name, turn limit, loading the map, player
    // names, then spawn points. A missing map is therefore reported even when the player name is
    // bad as well.
    const std::vector<Case> cases = {
        {"only names", reply("OK", "a_1 b_2"), no_map + "Error: 1\n"},
        {"input closed at once", "", no_map + "Error: 1\n"},
        {"status line only", "OK\n", no_map + "Error: 1\n"},
        {"names then end of input", "OK\na_1 b_2\n", no_map + "Error: 1\n"},
        {"the status is ignored", reply("DIED", "a_1"), no_map + "Error: 1\n"},
        {"no turn limit", reply("OK", "a_1\n" + map), no_turns + "Error: 1\n"},
        {"turn limit not a number", reply("OK", "a_1\n" + map + " ten 4"), no_turns + "Error: 1\n"},
        {"turn limit out of range", reply("OK", "a_1\n" + map + " 4294967295"),
         no_turns + "Error: 1\n"},
        {"CR LF line ends", "OK\r\na_1\r\n" + map + "\r\n.\r\n", no_turns + "Error: 1\n"},
        {"missing map file", reply("OK", "a_1\n" + missing + " 10"),
         "Can not open file: " + missing + "\nCould not load map\nError: 1\n"},
        {"not a bitmap", reply("OK", "a_1\n" + png + " 10"),
         "Unsupported file format, please use .bmp\nCould not load map\nError: 1\n"},
        {"bad map wins over a bad name", reply("OK", "plain\n" + missing + " 10"),
         "Can not open file: " + missing + "\nCould not load map\nError: 1\n"},
        {"player name without underscore", reply("OK", "a_1 plain b_2\n" + map + " 10 5"),
         "plain\nInvalid player name format\nError: 2\n"},
        // The fatal line has no line end and takes no "Error: " line after it.
        {"no spawn point for the only bot", reply("OK", "a_01\n" + no_spawn + " 10 5"),
         "Seed: 5\nBot named a_01 owned by a_1, ID: 0\n"
         "FATAL ERROR: There are more bots than spawnpoints."},
    };
    for (const Case& c : cases) {
        // Through a runner that keeps the input open: nothing waits for more input.
        if (c.first_reply.ends_with(".\n")) {
            // Only a reply with a complete terminator is tried this way, because a cut one would
            // leave the server waiting for the rest. The CR LF case ends in a carriage return and
            // line feed, so it too runs from a file only.
            const testing::ServerRun run =
                run_server(ARENA_SERVER_PATH, c.first_reply, testing::ok_to_everything());
            EXPECT_FALSE(run.timed_out) << c.what;
            EXPECT_EQ(run.exit_status, 1) << c.what;
            EXPECT_EQ(run.log, c.log) << c.what;
            EXPECT_EQ(run.output, "") << c.what;
        }
        const FileRun run = run_from_file(dir_, c.first_reply);
        // An assertion rather than an expectation, since WEXITSTATUS has a meaning only after a
        // normal exit.
        ASSERT_TRUE(WIFEXITED(run.status)) << c.what;
        // The exit status is 1 for every refusal, even where the log says Error: 2.
        EXPECT_EQ(WEXITSTATUS(run.status), 1) << c.what;
        EXPECT_EQ(run.log, c.log) << c.what;
        EXPECT_EQ(run.output, "") << c.what;
    }
}

TEST_F(Program, CompleteMatchEndsWithEndAndExitsWhenInputCloses) {
    const std::string map = file("arena.bmp", text_bitmap(arena_rows));
    // The empty first line means no players; 2 is the turn limit and 7 the seed, which the log
    // repeats in its first line.
    const testing::ServerRun run = run_server(ARENA_SERVER_PATH, reply("OK", "\n" + map + " 2 7"),
                                              testing::ok_to_everything());
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, 0);
    ASSERT_FALSE(run.messages.empty());
    EXPECT_EQ(run.messages.back().header, "END");
    EXPECT_EQ(run.messages.back().body, "");
    // Checks the raw bytes as well: with an empty body the terminator follows the header directly,
    // without a blank line.
    EXPECT_TRUE(run.output.ends_with("\nEND\n.\n"));
    EXPECT_TRUE(run.log.starts_with("Seed: 7\n")) << run.log;
}

// The other whole-match tests play in-process; the binary adds nothing but its streams.
TEST_F(Program, TheBinaryWritesWhatTheMatchWritesInProcess) {
    const std::string map = file("arena.bmp", text_bitmap(arena_rows));
    const std::string configuration = reply("OK", "a_1 b_2\n" + map + " 6 11");
    // Answers both INIT (class 2, a healer) and TURN; one TURN message is not delivered.
    const testing::Responder respond = [](const testing::ServerMessage& message) {
        // A single undelivered message, which must show up in the log below while the match goes
        // on.
        if (message.header == "TO PLAYER b_2 [STARTING TURN 3]") {
            return reply("DIED");
        }
        // No observer message is ever acknowledged, and the body after the status must be skipped;
        // the match still has to end with exit status 0.
        if (message.header == "TO OBSERVER") {
            return reply("FAILED", "busy");
        }
        return reply("OK", "2\nSHOOT 8 1\nMOVE 2 2\nPING 4 3 1\nDEBUG_DOT 1 1 0x123456\n");
    };
    // Both runs get the same seed, and the responder keeps no state, so equal messages get equal
    // answers and the results can be compared byte for byte.
    const testing::ServerRun binary = run_server(ARENA_SERVER_PATH, configuration, respond);
    const testing::ServerRun in_process = testing::play_in_process(configuration, respond);
    EXPECT_FALSE(binary.timed_out);
    EXPECT_EQ(binary.exit_status, 0);
    EXPECT_EQ(in_process.exit_status, 0);
    EXPECT_EQ(binary.output, in_process.output);
    EXPECT_EQ(binary.log, in_process.log);
    EXPECT_EQ(binary.transcript, in_process.transcript);
    // Turns count from 0, so the last of the 6 is Turn 5. This and the next two checks make sure
    // that the compared logs really contain a full match, a shot and a failed delivery.
    EXPECT_NE(binary.log.find("\n\n Turn 5\n\n"), std::string::npos) << binary.log;
    EXPECT_NE(binary.log.find("Bot b_2 shot at 8, 1"), std::string::npos) << binary.log;
    EXPECT_NE(binary.log.find("Runner could not send data to b_2"), std::string::npos);
}

TEST_F(Program, ClosedOutputOrLogDoesNotKillTheServer) {
    const std::string map = file("arena.bmp", text_bitmap(arena_rows));
    struct Case {
        const char* what;
        std::string configuration;
        bool log_closed;
        int exit_status;
    };
    // With the input exhausted after the configuration every reply is a failure, and the match
    // still plays all its turns.
    const std::vector<Case> cases = {
        {"no players, output closed", reply("OK", "\n" + map + " 3 1"), false, 0},
        {"one player, output closed", reply("OK", "a_1\n" + map + " 3 1"), false, 0},
        {"one player, log closed", reply("OK", "a_1\n" + map + " 3 1"), true, 0},
        {"configuration error, log closed", reply("OK", "a_1"), true, 1},
    };
    for (const Case& c : cases) {
        const std::string input = file("input.txt", c.configuration);
        const std::string log_path = (dir_ / "log.txt").string();
        const int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // When the log is the closed stream, output goes to /dev/null, so each case breaks only
        // one of the two.
        const int null_fd = ::open("/dev/null", O_WRONLY);
        const int status = c.log_closed ? run_with_streams(input, null_fd, -1)
                                        : run_with_streams(input, -1, log_fd);
        ::close(log_fd);
        ::close(null_fd);
        // A server killed by SIGPIPE would not have exited normally; the message then names the
        // signal.
        ASSERT_TRUE(WIFEXITED(status)) << c.what << ": ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), c.exit_status) << c.what;
        if (!c.log_closed) {
            std::ifstream log(log_path);
            std::stringstream text;
            text << log.rdbuf();
            EXPECT_TRUE(text.str().starts_with("Seed: 1\n")) << c.what << ": " << text.str();
            // With 3 turns the last header is Turn 2, which shows that the match ran to its end
            // although nobody could read the output.
            EXPECT_NE(text.str().find("\n\n Turn 2\n\n"), std::string::npos) << c.what;
        }
    }
}

} // namespace
} // namespace arena
