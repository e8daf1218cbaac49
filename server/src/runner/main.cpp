#include "runner/descriptor_link.hpp"
#include "runner/log_buffer.hpp"
#include "runner/serve.hpp"

#include <csignal>
#include <ostream>
#include <unistd.h>

int main() {
    // A runner that closed its end of a pipe must not kill the server by signal: failed writes
    // are ignored and the match plays on.
    std::signal(SIGPIPE, SIG_IGN);
    // The link talks to the pipes themselves, without the standard streams, their buffers and
    // their ties: each message goes out in one write, and the log goes out line by line.
    arena::LogBuffer log_buffer(STDERR_FILENO);
    std::ostream log(&log_buffer);
    arena::DescriptorLink link(STDIN_FILENO, STDOUT_FILENO);
    return arena::serve(link, log);
}
