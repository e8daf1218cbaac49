#include "support/bitmap.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <random>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Seeded random runners against the real binary: random maps of odd sizes, garbage and binary
// replies, huge lines and input that ends anywhere. Whatever comes in, the server either plays
// every turn and ends with END or refuses the set-up with its error line, and never crashes,
// hangs or trips a sanitizer (the sanitizer build runs the same cases).

namespace arena {
namespace {

using testing::TempDir;

struct Outcome {
    int exit_status = -1; // exit code, or 128 + signal number, or -1 when it had to be killed
    std::string output;
    std::string log;
};

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the server in `dir` with `input` as its whole standard input; the end of the file is the
// runner closing its end, so the server must manage without any reply it has not been given.
Outcome run_with_input(const TempDir& dir, const std::string& input) {
    const std::string in_path = testing::write_file(dir.file("input"), input);
    const std::string out_path = dir.file("output");
    const std::string err_path = dir.file("log");
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open(in_path.c_str(), O_RDONLY);
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || ::chdir(dir.file("").c_str()) != 0) {
            ::_exit(126);
        }
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execl(ARENA_SERVER_PATH, ARENA_SERVER_PATH, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    Outcome outcome;
    // Generous: the cases are small, but the sanitizer build on a busy machine is slow.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            outcome.output = read_all(out_path);
            outcome.log = read_all(err_path);
            return outcome;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    outcome.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.output = read_all(out_path);
    outcome.log = read_all(err_path);
    return outcome;
}

// The headers of the messages in the server's output (a message is a header line, body lines
// and a "." line).
std::vector<std::string> message_headers(const std::string& output) {
    std::vector<std::string> headers;
    std::istringstream lines(output);
    bool in_message = false;
    for (std::string line; std::getline(lines, line);) {
        if (!in_message) {
            headers.push_back(line);
            in_message = true;
        } else if (line == ".") {
            in_message = false;
        }
    }
    return headers;
}

class Chaos {
public:
    explicit Chaos(std::uint32_t seed) : random_(seed) {}

    // 0 .. n - 1, and 0 for an empty range.
    std::uint32_t below(std::uint32_t n) {
        return n == 0 ? 0 : static_cast<std::uint32_t>(random_() % n);
    }
    bool chance(std::uint32_t percent) { return below(100) < percent; }
    template <typename T>
    const T& pick(const std::vector<T>& items) {
        return items[below(static_cast<std::uint32_t>(items.size()))];
    }

    // A map of an odd size, mostly floor and spawn points.
    std::vector<std::string> map_rows() {
        const std::uint32_t width = pick<std::uint32_t>({1, 2, 3, 4, 5, 7, 9, 13, 21});
        const std::uint32_t height = pick<std::uint32_t>({1, 2, 3, 5, 8, 11});
        const std::string tiles = "......SSSS##occZOY";
        std::vector<std::string> rows(height);
        for (std::string& row : rows) {
            for (std::uint32_t x = 0; x < width; ++x) {
                row += tiles[below(static_cast<std::uint32_t>(tiles.size()))];
            }
        }
        return rows;
    }

    std::string number() {
        switch (below(8)) {
        case 0:
            return std::to_string(static_cast<std::int32_t>(random_()));
        case 1:
            return pick<std::string>({"99999999999999999999", "-0", "1e9", "nan", "inf", "0x10",
                                      "1.5", "", "abc", "-2147483648", "4294967295"});
        default:
            return std::to_string(static_cast<int>(below(30)) - 3);
        }
    }

    std::string answer_line() {
        switch (below(12)) {
        case 0:
            return "MOVE " + number() + " " + number();
        case 1:
            return "SHOOT " + number() + " " + number();
        case 2:
            return "PING " + number() + " " + number() + " " + number();
        case 3:
            return "DEBUG_DOT " + number() + " " + number() + " " +
                   pick<std::string>({"0xff0000", "#fff", "red", "0x", "", "123"});
        case 4:
            return "DEBUG_LINE " + number() + " " + number() + " " + number() + " " + number();
        case 5: { // binary bytes, NUL and carriage returns included
            std::string bytes;
            for (std::uint32_t i = below(40); i > 0; --i) {
                const char byte = static_cast<char>(below(256));
                if (byte != '\n') {
                    bytes += byte;
                }
            }
            return bytes;
        }
        case 6: // a huge line
            return std::string(below(20000) + 1000, pick<char>({'x', '7', ' ', '\0'}));
        case 7:
            return pick<std::string>({".", " .", "MOVE", "SHOOT 1", "\r"});
        default:
            return std::to_string(below(6)); // a class number, or garbage for TURN
        }
    }

    std::string reply() {
        std::string text = pick<std::string>({"OK", "OK", "OK", "OK", "OK", "OK", "DIED", "FAIL",
                                              "ok", "", "OK\r", "OK "}) +
                           "\n";
        for (std::uint32_t lines = below(5); lines > 0; --lines) {
            text += answer_line() + "\n";
        }
        return text + ".\n";
    }

    std::string player_names() {
        std::string names;
        for (std::uint32_t n = below(6); n > 0; --n) {
            names += pick<std::string>({"a", "b", "c\"q", "d\\"}) + "_" +
                     (chance(10) ? pick<std::string>({"x", "-1", "99999999999", "0"})
                                 : std::to_string(below(3) + 1)) +
                     " ";
        }
        return names;
    }

private:
    std::mt19937 random_;
};

TEST(Robustness, RandomRunnersNeverBreakTheServer) {
    constexpr std::uint32_t cases = 120;
    std::uint32_t matches_played = 0;
    for (std::uint32_t seed = 1; seed <= cases; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Chaos chaos(seed);
        TempDir dir;
        std::string map = testing::text_bitmap(chaos.map_rows());
        if (chaos.chance(10)) {
            map.resize(chaos.below(static_cast<std::uint32_t>(map.size())));
        }
        testing::write_file(dir.file("map.bmp"), map);
        const std::string turn_word = chaos.pick<std::string>({"0", "1", "6", "20", "3abc"});
        const std::uint32_t turns = turn_word == "3abc" ? 3 : std::stoul(turn_word);
        std::string input = "OK\n" + chaos.player_names() + "\nmap.bmp " + turn_word + " " +
                            chaos.number() + "\n.\n";
        const std::size_t configuration_size = input.size();
        for (std::uint32_t n = chaos.below(300); n > 0; --n) {
            input += chaos.reply();
        }
        const bool cut = chaos.chance(30);
        if (cut) {
            input.resize(configuration_size + chaos.below(static_cast<std::uint32_t>(
                                                  input.size() - configuration_size)));
        }

        const Outcome outcome = run_with_input(dir, input);
        ASSERT_TRUE(outcome.exit_status == 0 || outcome.exit_status == 1)
            << "exit status " << outcome.exit_status << "\n"
            << outcome.log.substr(outcome.log.size() > 3000 ? outcome.log.size() - 3000 : 0);
        EXPECT_EQ(outcome.log.find("runtime error"), std::string::npos);
        EXPECT_EQ(outcome.log.find("Sanitizer"), std::string::npos);
        if (outcome.exit_status == 1) {
            // A refused set-up: its own last line and not a byte to the runner.
            const bool refused = outcome.log.ends_with("Error: 1\n") ||
                                 outcome.log.ends_with("Error: 2\n") ||
                                 outcome.log.ends_with("more bots than spawnpoints.");
            EXPECT_TRUE(refused) << outcome.log;
            EXPECT_EQ(outcome.output, "");
            continue;
        }
        // A match always plays all its turns, however the runner behaves.
        ++matches_played;
        const std::vector<std::string> headers = message_headers(outcome.output);
        ASSERT_FALSE(headers.empty());
        EXPECT_EQ(headers.back(), "END");
        EXPECT_TRUE(outcome.output.ends_with("END\n.\n"));
        EXPECT_EQ(std::count(headers.begin(), headers.end(), "TO OBSERVER"), turns + 1);
        EXPECT_EQ(std::count(headers.begin(), headers.end(), "SCORES"), 1);
        const auto turn_header = [](std::uint32_t turn) {
            return "\n\n Turn " + std::to_string(turn) + "\n\n";
        };
        if (turns > 0) {
            EXPECT_NE(outcome.log.find(turn_header(turns - 1)), std::string::npos);
        }
        EXPECT_EQ(outcome.log.find(turn_header(turns)), std::string::npos);
    }
    // The random set-ups must mostly be playable, or the cases test little beyond set-up.
    EXPECT_GT(matches_played, cases / 2);
}

} // namespace
} // namespace arena
