#include "runner/runner_link.hpp"

#include <istream>
#include <limits>
#include <ostream>
#include <utility>

namespace arena {

RunnerLink::RunnerLink(std::istream& in, std::ostream& out) : in_(in), out_(out) {}

void RunnerLink::send_message(std::string_view destination) {
    send(bare_message(destination));
}

void RunnerLink::send_message(std::string_view destination, std::string_view body) {
    send(line_message(destination, body));
}

void RunnerLink::send_message(std::string_view destination,
                              const std::vector<std::string>& arguments, std::string_view body) {
    send(addressed_message(destination, arguments, std::string{body}));
}

std::istringstream RunnerLink::receive_reply(ReplyStatus& status) {
    Reply reply = read_reply(in_);
    status = reply.status;
    return std::istringstream(std::move(reply.body));
}

void RunnerLink::drain_input() {
    in_.ignore(std::numeric_limits<std::streamsize>::max());
}

void RunnerLink::send(const Message& message) {
    // One flush per message, so a message is never left half-delivered in the buffer.
    out_ << message.header << '\n' << message.body << message_terminator << '\n' << std::flush;
}

Reply RunnerLink::receive() {
    return read_reply(in_);
}

void RunnerLink::drain() {
    drain_input();
}

} // namespace arena
