// A player program that answers at once. Raw reads and writes, so that its own cost stays far
// below the runner's.
//
//   bench_bot          class 1 at INIT, an empty answer to every TURN
//   bench_bot heavy    a class of its own at INIT, a move and a shot every TURN

#include "scenario.hpp"

#include <string>
#include <string_view>
#include <unistd.h>

int main(int argc, char** argv) {
    const bool heavy = argc > 1 && std::string_view(argv[1]) == "heavy";
    // The bot is not told its name; its process id picks its class and seeds its orders.
    const std::string name = std::to_string(::getpid());
    const std::string init_answer =
        heavy ? std::to_string(::getpid() % 4 + 1) + "\n.\n" : std::string("1\n.\n");
    std::string buffer;
    std::size_t scanned = 0;
    char chunk[65536];
    for (;;) {
        const std::size_t end = buffer.find("\n.\n", scanned >= 2 ? scanned - 2 : 0);
        if (end == std::string::npos) {
            scanned = buffer.size();
            const ssize_t n = ::read(0, chunk, sizeof chunk);
            if (n <= 0) {
                return 0;
            }
            buffer.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        const std::string_view message = std::string_view(buffer).substr(0, end + 1);
        std::string answer;
        if (message.starts_with("INIT")) {
            answer = init_answer;
        } else if (heavy) {
            answer = bench::heavy_orders(name, message) + ".\n";
        } else {
            answer = ".\n";
        }
        if (!bench::write_all(1, answer)) {
            return 0;
        }
        buffer.erase(0, end + 3);
        scanned = 0;
    }
}
