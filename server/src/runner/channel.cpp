#include "runner/channel.hpp"

#include <istream>
#include <utility>

namespace arena {

namespace {

// Reads one line without its LF and without one CR before it. A stream that is already
// exhausted or failed stays that way, so every later read fails at once instead of blocking.
bool read_line(std::istream& in, std::string& line) {
    if (!std::getline(in, line)) {
        line.clear();
        return false;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return true;
}

} // namespace

Message bare_message(std::string_view destination) {
    return Message{std::string{destination}, {}};
}

Message line_message(std::string_view destination, std::string_view body) {
    std::string text{body};
    text += '\n';
    return Message{std::string{destination}, std::move(text)};
}

Message addressed_message(std::string_view destination, const std::vector<std::string>& arguments,
                          std::string body) {
    std::string header{destination};
    for (const std::string& argument : arguments) {
        header += ' ';
        header += argument;
    }
    return Message{std::move(header), std::move(body)};
}

std::string framed(const Message& message) {
    std::string bytes;
    bytes.reserve(message.header.size() + message.body.size() + message_terminator.size() + 2);
    bytes += message.header;
    bytes += '\n';
    bytes += message.body;
    bytes += message_terminator;
    bytes += '\n';
    return bytes;
}

Reply read_reply(std::istream& in) {
    Reply reply;
    std::string line;
    read_line(in, line);
    if (line == "OK") {
        reply.status = ReplyStatus::Ok;
    } else if (line == "DIED") {
        reply.status = ReplyStatus::Died;
    } else {
        reply.status = ReplyStatus::Failed;
    }
    while (read_line(in, line) && line != message_terminator) {
        reply.body += line;
        reply.body += '\n';
    }
    return reply;
}

Reply exchange(Channel& link, const Message& message) {
    link.send(message);
    return link.receive();
}

} // namespace arena
