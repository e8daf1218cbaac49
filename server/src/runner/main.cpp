#include "runner/descriptor_buffer.hpp"
#include "runner/log_buffer.hpp"
#include "runner/runner_link.hpp"
#include "runner/serve.hpp"

#include <csignal>
#include <istream>
#include <ostream>
#include <unistd.h>

int main() {
    // A runner that closed its end of a pipe must not kill the server by signal: failed writes
    // are ignored and the match plays on.
    std::signal(SIGPIPE, SIG_IGN);
    // The streams are the descriptors themselves, not the standard streams with their buffers
    // and their ties: the link writes each message in one piece, which goes out in one write,
    // and the log goes out line by line.
    arena::DescriptorBuffer reply_buffer(STDIN_FILENO);
    arena::DescriptorBuffer message_buffer(STDOUT_FILENO);
    arena::LogBuffer log_buffer(STDERR_FILENO);
    std::istream replies(&reply_buffer);
    std::ostream messages(&message_buffer);
    std::ostream log(&log_buffer);

    arena::RunnerLink link(replies, messages);
    return arena::serve(link, log);
}
