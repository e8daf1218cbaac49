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
    // The log goes out line by line. It needs no tie to the messages' stream to keep the
    // program's order across both: the link flushes every message as it is sent.
    arena::LogBuffer log_buffer(STDERR_FILENO);
    std::ostream log(&log_buffer);

    arena::RunnerLink link(std::cin, std::cout);
    return arena::serve(link, log);
}
