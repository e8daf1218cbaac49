#include "runner/log_buffer.hpp"
#include "runner/runner_link.hpp"
#include "runner/serve.hpp"

#include <csignal>
#include <iostream>
#include <ostream>
#include <unistd.h>

int main() {
    // A runner that closed its end of a pipe must not kill the server by signal: failed writes
    // are ignored and the match plays on.
    std::signal(SIGPIPE, SIG_IGN);
    std::ios::sync_with_stdio(false);
    // The log goes out line by line and flushes pending messages first, so both streams keep
    // the program's order.
    arena::LogBuffer log_buffer(STDERR_FILENO);
    std::ostream log(&log_buffer);
    log.tie(&std::cout);

    arena::RunnerLink link(std::cin, std::cout);
    return arena::serve(link, log);
}
