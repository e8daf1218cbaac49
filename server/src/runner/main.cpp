#include "game/turn_loop.hpp"
#include "runner/configuration.hpp"
#include "runner/runner_link.hpp"

#include <csignal>
#include <iostream>

int main() {
    // A runner that closed its end of a pipe must not kill the server by signal: failed writes
    // are ignored and the match plays on.
    std::signal(SIGPIPE, SIG_IGN);
    std::ios::sync_with_stdio(false);
    // The log is unbuffered and flushes pending messages first, so both streams keep the
    // program's order.
    std::cerr.setf(std::ios::unitbuf);
    std::cerr.tie(&std::cout);

    arena::RunnerLink link(std::cin, std::cout);
    arena::SetupResult game = arena::read_configuration(link, std::cerr);
    if (!game) {
        // A fatal error ended its line of the log itself and takes no "Error: " line.
        if (!game.error().fatal) {
            std::cerr << "Error: " << game.error().code << '\n';
        }
        return 1;
    }
    arena::run(*game);
    link.send_message("END");
    link.drain_input();
    return 0;
}
