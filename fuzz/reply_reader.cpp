// Replies of the runner as the server reads them off its input, one after another.
#include "runner/channel.hpp"
#include "runner/runner_link.hpp"

#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream in(text);
    std::size_t body_bytes = 0;
    // Every reply consumes at least its status line, so the input runs out within its size.
    for (std::size_t replies = 0; in && replies <= size + 1; ++replies) {
        body_bytes += arena::read_reply(in).body.size();
    }
    if (in) {
        __builtin_trap(); // a reply that consumed nothing
    }
    if (body_bytes > size + size) {
        __builtin_trap(); // a body is never longer than the input plus the line ends it adds
    }
    std::istringstream again(text);
    std::ostringstream out;
    arena::RunnerLink link(again, out);
    arena::ReplyStatus status = arena::ReplyStatus::Ok;
    (void)link.receive_reply(status);
    link.drain_input();
    if (link.receive() != arena::Reply{}) {
        __builtin_trap(); // an exhausted input gives Failed and an empty body
    }
    return 0;
}
