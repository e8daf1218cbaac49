// Matches per second of the same match played in-process (the server's ResponderChannel, as a
// tournament runner or a training loop would use it) and through the arena-server binary over
// pipes. The difference is what the process and the text framing on the pipes cost.
//
// Both runs answer every message with the same scripted players: six bots of two players on
// maps/duel.bmp, 100 turns, every bot moving about and shooting.

#include "runner/channel.hpp"
#include "runner/responder_channel.hpp"
#include "runner/serve.hpp"

#include <benchmark/benchmark.h>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace arena;

constexpr std::string_view players = "keeper_1 keeper_2 keeper_3 hunter_1 hunter_2 hunter_3";
constexpr int turns = 100;

std::string configuration_body() {
    return std::string{players} + "\n" + GRIDARENA_MAP + " " + std::to_string(turns) + " 42\n";
}

// One answer for INIT (the class number on the first line) and TURN alike: the turn number in
// the label picks a direction, so bots wander, and every bot shoots at the middle of the map.
Reply scripted_answer(const Message& message, int& reads) {
    if (!message.header.starts_with("READ PLAYER ")) {
        return {ReplyStatus::Ok, ""};
    }
    ++reads;
    const int step = reads % 4;
    const std::string move = step == 0   ? "MOVE 5 5"
                             : step == 1 ? "MOVE 6 5"
                             : step == 2 ? "MOVE 6 6"
                                         : "MOVE 5 6";
    return {ReplyStatus::Ok, std::to_string(1 + reads % 4) + "\nSHOOT 20 10\n" + move + "\n"};
}

void match_in_process(benchmark::State& state) {
    std::size_t bot_turns = 0;
    for (auto _ : state) {
        int reads = 0;
        ResponderChannel link(Reply{ReplyStatus::Ok, configuration_body()},
                              [&reads](const Message& m) { return scripted_answer(m, reads); });
        std::ostringstream log;
        if (serve(link, log) != 0) {
            state.SkipWithError("the match did not run");
            return;
        }
        const std::string text = log.str();
        bot_turns = 0;
        for (std::size_t at = 0; (at = text.find(" is taking is turn\n", at)) != std::string::npos;
             ++at) {
            ++bot_turns;
        }
    }
    state.SetItemsProcessed(state.iterations());
    // Shows that the bots really play: about six bots times the turns, less the dead ones.
    state.counters["bot_turns_per_match"] = static_cast<double>(bot_turns);
    state.SetLabel("items = matches");
}
BENCHMARK(match_in_process)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reads one framed message (header line, body lines, "." line) from the server.
bool read_message(std::FILE* from, std::string& header) {
    char* line = nullptr;
    std::size_t capacity = 0;
    bool first = true;
    bool complete = false;
    while (::getline(&line, &capacity, from) > 0) {
        const std::string_view text(line);
        if (first) {
            header.assign(text.substr(0, text.size() - 1));
            first = false;
        } else if (text == ".\n") {
            complete = true;
            break;
        }
    }
    std::free(line);
    return complete;
}

void match_through_binary(benchmark::State& state) {
    std::signal(SIGPIPE, SIG_IGN);
    for (auto _ : state) {
        int to_server[2];
        int from_server[2];
        if (::pipe2(to_server, O_CLOEXEC) != 0 || ::pipe2(from_server, O_CLOEXEC) != 0) {
            state.SkipWithError("pipe failed");
            return;
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(to_server[0], 0);
            ::dup2(from_server[1], 1);
            ::dup2(null, 2);
            ::execl(ARENA_SERVER_PATH, ARENA_SERVER_PATH, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(to_server[0]);
        ::close(from_server[1]);
        std::FILE* to = ::fdopen(to_server[1], "w");
        std::FILE* from = ::fdopen(from_server[0], "r");
        std::fputs(("OK\n" + configuration_body() + ".\n").c_str(), to);
        std::fflush(to);
        int reads = 0;
        Message message;
        while (read_message(from, message.header) && message.header != "END") {
            const Reply reply = scripted_answer(message, reads);
            std::fputs(("OK\n" + reply.body + ".\n").c_str(), to);
            std::fflush(to);
        }
        std::fclose(to);
        std::fclose(from);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the server did not end the match");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("items = matches");
}
BENCHMARK(match_through_binary)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
