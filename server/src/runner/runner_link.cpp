#include "runner/runner_link.hpp"

#include <istream>
#include <limits>
#include <ostream>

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

RunnerLink::RunnerLink(std::istream& in, std::ostream& out) : in_(in), out_(out) {}

void RunnerLink::send_message(std::string_view destination) {
    out_ << destination << '\n' << message_terminator << '\n' << std::flush;
}

void RunnerLink::send_message(std::string_view destination, std::string_view body) {
    out_ << destination << '\n' << body << '\n' << message_terminator << '\n' << std::flush;
}

void RunnerLink::send_message(std::string_view destination,
                              const std::vector<std::string>& arguments, std::string_view body) {
    out_ << destination;
    for (const std::string& argument : arguments) {
        out_ << ' ' << argument;
    }
    // The callers end every body line themselves, so the terminator stands on its own line.
    out_ << '\n' << body << message_terminator << '\n' << std::flush;
}

std::istringstream RunnerLink::receive_reply(ReplyStatus& status) {
    std::string line;
    read_line(in_, line);
    if (line == "OK") {
        status = ReplyStatus::Ok;
    } else if (line == "DIED") {
        status = ReplyStatus::Died;
    } else {
        status = ReplyStatus::Failed;
    }
    std::string body;
    while (read_line(in_, line) && line != message_terminator) {
        body += line;
        body += '\n';
    }
    return std::istringstream(std::move(body));
}

void RunnerLink::drain_input() {
    in_.ignore(std::numeric_limits<std::streamsize>::max());
}

} // namespace arena
