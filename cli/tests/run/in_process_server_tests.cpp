// The engine inside the runner against the arena-server program: the same input bytes give the
// same output, log and exit status; and what the program cannot show, an engine that throws.

#include "common/process.hpp"
#include "common/signals.hpp"
#include "run/in_process_server.hpp"
#include "run/match_loop.hpp"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace gridarena {
namespace {

namespace fs = std::filesystem;

const std::string duel = GRIDARENA_MAPS "/duel.bmp";

// What a server wrote for a whole input, and how it ended.
struct Played {
    std::string out;
    std::string log;
    std::optional<ExitStatus> exit;

    friend bool operator==(const Played&, const Played&) = default;
};

std::ostream& operator<<(std::ostream& os, const Played& p) {
    return os << "exit " << (p.exit ? p.exit->describe() : "none") << "\n--- out\n"
              << p.out << "--- log\n"
              << p.log;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class Folder {
public:
    Folder() {
        std::string pattern = (fs::path(::testing::TempDir()) / "in-process-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("no temporary folder");
        }
        path_ = pattern;
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The program, its input from a file, as a runner that wrote all of it at once.
Played through_program(const std::string& input) {
    const Folder folder;
    const fs::path in = folder.path() / "in";
    std::ofstream(in, std::ios::binary) << input;
    ProcessSpec launch;
    launch.program = "/bin/sh";
    launch.argv = {"sh", "-c", "exec \"$0\" < \"$1\" > \"$2\" 2> \"$3\"", ARENA_SERVER_PATH,
                   in.string(), (folder.path() / "out").string(),
                   (folder.path() / "log").string()};
    auto child = ChildProcess::start(launch);
    if (!child) {
        throw std::runtime_error(child.error());
    }
    child->stdin_fd().reset();
    const ExitStatus status = child->wait();
    return {read_file(folder.path() / "out"), read_file(folder.path() / "log"), status};
}

// The engine in this process, given the input in pieces of random sizes between its steps, as
// a runner's writes come; its input closed at the end.
Played in_process(const std::string& input, std::uint32_t pieces_seed) {
    std::mt19937 random(pieces_seed);
    InProcessServer server;
    Played played;
    for (std::size_t at = 0; at < input.size();) {
        const std::size_t n = std::min<std::size_t>(input.size() - at, 1 + random() % 40);
        server.write(std::string_view(input).substr(at, n));
        at += n;
        while (server.step(played.out, played.log)) {
        }
    }
    server.close_input();
    while (server.step(played.out, played.log)) {
    }
    played.exit = server.exit_status();
    return played;
}

std::string reply(std::string_view status, std::string_view body = "") {
    return std::string(status) + "\n" + std::string(body) + ".\n";
}

std::string configuration(std::string_view names, std::string_view map, int turns, int seed) {
    return reply("OK", std::string(names) + "\n" + std::string(map) + " " +
                           std::to_string(turns) + " " + std::to_string(seed) + "\n");
}

// Replies of every kind in a random order, a body for every kind of message among them.
std::string random_replies(std::mt19937& random, int count) {
    const char* statuses[] = {"OK", "OK", "OK", "OK", "FAILED", "DIED", "TIMEOUT", "OK\r"};
    const char* bodies[] = {"", "1\n", "2\n", "3\n", "4\n", "9\n", "x\n",
                            "MOVE 3 4\nSHOOT 10 10\n", "PING 5 5 3\n", "MOVE 1\n"};
    std::string replies;
    for (int i = 0; i < count; ++i) {
        replies += reply(statuses[random() % std::size(statuses)],
                         bodies[random() % std::size(bodies)]);
    }
    return replies;
}

TEST(InProcessServer, GivesTheProgramsBytesForTheSameInput) {
    struct Case {
        std::string what;
        std::string input;
    };
    std::vector<Case> cases = {
        {"no input at all", ""},
        {"no map file", reply("OK", "p_1 q_1\n")},
        {"no turn limit", reply("OK", "p_1 q_1\n" + duel + "\n")},
        {"a map that is not there", configuration("p_1 q_1", "/nowhere/map.bmp", 5, 1)},
        {"more bots than spawn points", configuration("a_1 a_2 a_3 a_4 b_1 b_2 b_3", duel, 5, 1)},
        {"a name that is no runner name", configuration("p_1 q", duel, 5, 1)},
        {"the configuration cut off", "OK\np_1 q_1\n" + duel + " 5"},
        {"every reply OK and empty", configuration("p_1 q_1", duel, 4, 3) +
                                         [] {
                                             std::string r;
                                             for (int i = 0; i < 60; ++i) {
                                                 r += reply("OK");
                                             }
                                             return r;
                                         }()},
        {"the input ends in a reply", configuration("p_1 q_1", duel, 8, 3) + reply("OK") +
                                          reply("OK", "1\n") + "OK\nMOVE 3"},
    };
    std::mt19937 random(20270104);
    for (int i = 0; i < 30; ++i) {
        std::string names;
        const int players = 1 + static_cast<int>(random() % 3);
        for (int p = 0; p < players; ++p) {
            for (int b = 1; b <= 1 + static_cast<int>(random() % 2); ++b) {
                names += (names.empty() ? "" : " ") + std::string(1, static_cast<char>('a' + p)) +
                         "_" + std::to_string(b);
            }
        }
        cases.push_back({"random " + std::to_string(i),
                         configuration(names, duel, static_cast<int>(random() % 12),
                                       static_cast<int>(random() % 1000)) +
                             random_replies(random, static_cast<int>(random() % 150))});
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const Played program = through_program(c.input);
        EXPECT_EQ(in_process(c.input, static_cast<std::uint32_t>(i)), program);
        EXPECT_TRUE(program.exit.has_value());
    }
}

TEST(InProcessServer, EndsAsTheProgramEnds) {
    // After END it waits for its input to close, and then ends well.
    {
        InProcessServer server;
        server.write(configuration("p_1", duel, 0, 1));
        std::string out;
        std::string log;
        while (server.step(out, log)) {
            server.write(reply("OK", "1\n"));
        }
        EXPECT_TRUE(out.ends_with("END\n.\n")) << out;
        EXPECT_EQ(server.exit_status(), std::nullopt);
        server.close_input();
        EXPECT_EQ(server.exit_status(), ExitStatus{});
    }
    // Stopped by a signal in the middle of the match, it ends at once by that signal and takes
    // no more input.
    {
        InProcessServer server;
        server.write(configuration("p_1 q_1", duel, 50, 1));
        std::string out;
        std::string log;
        ASSERT_TRUE(server.step(out, log));
        ASSERT_EQ(server.exit_status(), std::nullopt);
        server.kill(SIGTERM);
        EXPECT_EQ(server.exit_status(), (ExitStatus{true, SIGTERM}));
        server.write(reply("OK"));
        const std::string before = out;
        EXPECT_FALSE(server.step(out, log));
        EXPECT_EQ(out, before);
        EXPECT_EQ(server.failure(), std::nullopt);
    }
}

// An engine that plays the game and throws at its `at`-th reply (0: as it is set up).
class Throwing final : public ServerEngine {
public:
    Throwing(std::unique_ptr<ServerEngine> game, int at) : game_(std::move(game)), at_(at) {}
    [[nodiscard]] const arena::Message* message() const override { return game_->message(); }
    void reply(arena::Reply reply) override {
        if (++replies_ == at_) {
            throw std::out_of_range("bot 7 is not on the map");
        }
        game_->reply(std::move(reply));
    }

private:
    std::unique_ptr<ServerEngine> game_;
    int at_;
    int replies_ = 0;
};

EngineStart throwing_at(int at) {
    return [at](const arena::Reply& configuration, std::ostream& log) {
        if (at == 0) {
            log << "Seed: 1\n";
            throw std::bad_alloc();
        }
        return std::make_unique<Throwing>(start_game_engine(configuration, log), at);
    };
}

TEST(InProcessServer, AnEngineThatThrowsEndsWithWhatItThrew) {
    struct Case {
        int at;
        std::string failure;
    };
    const Case cases[] = {
        {0, "std::bad_alloc"},
        {3, "bot 7 is not on the map (std::out_of_range)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        InProcessServer server(throwing_at(c.at));
        server.write(configuration("p_1 q_1", duel, 20, 1));
        std::string out;
        std::string log;
        while (server.step(out, log)) {
            server.write(reply("OK", "1\n"));
        }
        EXPECT_EQ(server.failure(), c.failure);
        EXPECT_EQ(server.exit_status(), (ExitStatus{true, SIGABRT}));
        // What it wrote before it threw is kept.
        EXPECT_TRUE(log.starts_with("Seed: 1\n")) << log;
    }
}

// The runner itself plays on: the match fails with a message that says what was thrown, and
// every bot is stopped and reaped.
TEST(InProcessServer, AnEngineThatThrowsFailsTheMatchNotTheRunner) {
    const Folder folder;
    fs::create_directories(folder.path() / "bots");
    MatchSpec match;
    match.map = duel;
    match.turns = 30;
    match.limits.memory_mb = std::nullopt;
    match.limits.cpus = std::nullopt;
    // Answers every message with class 1 and nothing else, and never ends by itself.
    match.players.push_back(PlayerEntry{
        "p", 2, {"/bin/sh", "-c", "while read l; do [ \"$l\" = . ] && printf '1\\n.\\n'; done"},
        folder.path(), "/bin/sh", std::nullopt});
    BlockedSignals signals{SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGPIPE};
    RunSettings settings;
    settings.out_dir = folder.path();
    settings.seed = 1;
    settings.signals = &signals;
    settings.engine = throwing_at(9);
    const MatchOutcome outcome = play_match(match, settings);
    EXPECT_EQ(outcome.end, MatchOutcome::End::ServerFailed);
    EXPECT_TRUE(outcome.problem.starts_with(
        "the server inside gridarena failed: bot 7 is not on the map (std::out_of_range); the "
        "end of its log:\n"))
        << outcome.problem;
    ASSERT_EQ(outcome.players.size(), 1U);
    for (const BotReport& bot : outcome.players[0].bots) {
        EXPECT_TRUE(bot.exit.has_value()) << bot.name;
    }
    EXPECT_TRUE(read_file(folder.path() / "server.log").starts_with("Seed: 1\n"));
}

} // namespace
} // namespace gridarena
