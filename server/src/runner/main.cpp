#include "runner/runner_link.hpp"
#include "runner/serve.hpp"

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
    return arena::serve(link, std::cerr);
}
