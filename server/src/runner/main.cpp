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
    // The log goes out line by line. Neither it nor the replies' stream needs a tie to the
    // messages' stream to keep the program's order: the link flushes every message as it is
    // sent, and a tie would flush again before every piece of a log line and every reply line.
    std::cin.tie(nullptr);
    arena::LogBuffer log_buffer(STDERR_FILENO);
    std::ostream log(&log_buffer);

    arena::RunnerLink link(std::cin, std::cout);
    return arena::serve(link, log);
}
