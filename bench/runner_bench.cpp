// What the runner adds to one exchange (a message to a bot and the bot's answer), measured end
// to end: `gridarena run` between an echo server and an echo bot, against the same server and
// bot talking through a direct pipe pair. The difference per exchange is the runner's cost.
//
// The binary is its own server and bot: `runner_bench server N` and `runner_bench bot`.

#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int exchanges = 2000;
std::string self_path;

bool read_message(std::string& first_line) {
    std::string line;
    first_line.clear();
    bool first = true;
    while (std::getline(std::cin, line)) {
        if (line == ".") {
            return true;
        }
        if (first) {
            first_line = line;
            first = false;
        }
    }
    return false;
}

// Speaks the runner framing: configuration, then `n` TO PLAYER / READ PLAYER pairs with the
// first bot, then SCORES and END.
int serve(int n) {
    std::string line;
    std::getline(std::cin, line); // status line of the configuration reply
    std::string names;
    read_message(names); // the first body line holds the runner names
    const std::string bot = names.substr(0, names.find(' '));
    for (int turn = 0; turn < n; ++turn) {
        std::cout << "TO PLAYER " << bot << " [STARTING TURN " << turn << "]\nTURN " << turn
                  << "\nMY_BOT 3\n1 1 1 0\n10\n0\nVISIBLE_BOTS 0\nVISIBLE_BULLETS 0\nPINGS 0\n.\n"
                  << std::flush;
        read_message(line);
        std::cout << "READ PLAYER " << bot << "\n.\n" << std::flush;
        read_message(line);
    }
    std::cout << "SCORES\n" << bot.substr(0, bot.rfind('_')) << " 0\n.\n" << std::flush;
    read_message(line);
    std::cout << "END\n.\n" << std::flush;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

int echo_bot() {
    std::string first;
    while (read_message(first)) {
        std::cout << (first.starts_with("INIT") ? "1\n.\n" : "MOVE 2 2\n.\n") << std::flush;
    }
    return 0;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int run_command(const std::vector<std::string>& args) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (const auto& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::freopen("/dev/null", "w", stdout);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

void BM_ThroughRunner(benchmark::State& state) {
    const auto out = std::filesystem::temp_directory_path() / "runner_bench_out";
    for (auto _ : state) {
        std::filesystem::remove_all(out);
        const auto start = std::chrono::steady_clock::now();
        const int status =
            run_command({GRIDARENA_BIN, "run", "--server", self_path + "-server", "--map",
                         GRIDARENA_MAP, "--turns", "1", "--seed", "1", "--out", out.string(),
                         "--player", "echo=" + self_path + " bot"});
        state.SetIterationTime(seconds_since(start));
        if (status != 0) {
            state.SkipWithError("gridarena run failed");
        }
    }
    std::filesystem::remove_all(out);
    state.counters["s_per_exchange"] =
        benchmark::Counter(static_cast<double>(exchanges) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The same server and bot joined by two pipes, with a relay of no cost: the floor.
void BM_Direct(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        int to_bot[2], from_bot[2];
        if (::pipe(to_bot) != 0 || ::pipe(from_bot) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        const pid_t bot = ::fork();
        if (bot == 0) {
            ::dup2(to_bot[0], 0);
            ::dup2(from_bot[1], 1);
            ::close(to_bot[1]);
            ::close(from_bot[0]);
            ::execl(self_path.c_str(), self_path.c_str(), "bot", nullptr);
            ::_exit(127);
        }
        ::close(to_bot[0]);
        ::close(from_bot[1]);
        FILE* out = ::fdopen(to_bot[1], "w");
        FILE* in = ::fdopen(from_bot[0], "r");
        char line[256];
        for (int turn = 0; turn < exchanges; ++turn) {
            std::fprintf(out,
                         "TURN %d\nMY_BOT 3\n1 1 1 0\n10\n0\nVISIBLE_BOTS 0\n"
                         "VISIBLE_BULLETS 0\nPINGS 0\n.\n",
                         turn);
            std::fflush(out);
            while (std::fgets(line, sizeof line, in) != nullptr && std::strcmp(line, ".\n") != 0) {
            }
        }
        std::fclose(out);
        std::fclose(in);
        ::waitpid(bot, nullptr, 0);
        state.SetIterationTime(seconds_since(start));
    }
    state.counters["s_per_exchange"] =
        benchmark::Counter(static_cast<double>(exchanges) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_ThroughRunner)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Direct)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    self_path = std::filesystem::canonical("/proc/self/exe").string();
    if (argc >= 2 && std::string(argv[1]) == "bot") {
        return echo_bot();
    }
    // The runner starts its server without arguments; a link named *-server plays that part.
    if (std::string_view(argv[0]).ends_with("-server") ||
        (argc >= 2 && std::string(argv[1]) == "server")) {
        const int n = argc >= 3 ? std::atoi(argv[2]) : exchanges;
        return serve(n);
    }
    const auto link = self_path + "-server";
    std::error_code ec;
    std::filesystem::remove(link, ec);
    std::filesystem::create_symlink(self_path, link, ec);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
