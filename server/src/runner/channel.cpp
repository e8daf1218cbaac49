#include "runner/channel.hpp"

#include <cstring>
#include <istream>
#include <ostream>
#include <streambuf>
#include <utility>

namespace arena {

namespace {

using Traits = std::istream::traits_type;

// Moves the bytes of the next line, without its line feed, to the end of `text`, as
// std::getline extracts a line: the end of input ends a last line without line feed and marks
// `in` exhausted; with nothing left to extract, `in` fails and false is returned. A stream that
// is already exhausted or failed stays that way, so every later read fails at once instead of
// blocking. The bytes are taken one by one from the stream buffer: a line of a reply is a few
// bytes, and the stream's own line reading costs several times more per line than that.
bool append_line(std::istream& in, std::string& text) {
    if (!in.good()) {
        in.setstate(std::ios::failbit);
        return false;
    }
    std::streambuf& source = *in.rdbuf();
    for (bool extracted = false;; extracted = true) {
        const Traits::int_type c = source.sbumpc();
        if (Traits::eq_int_type(c, Traits::eof())) {
            in.setstate(extracted ? std::ios::eofbit : std::ios::eofbit | std::ios::failbit);
            return extracted;
        }
        if (Traits::to_char_type(c) == '\n') {
            return true;
        }
        text.push_back(Traits::to_char_type(c));
    }
}

// Drops one carriage return that ended the line appended from `start` on.
void drop_carriage_return(std::string& text, std::size_t start) {
    if (text.size() > start && text.back() == '\r') {
        text.pop_back();
    }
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
    frame_into(bytes, message);
    return bytes;
}

std::array<std::string_view, 4> frame_pieces(const Message& message) {
    static constexpr std::string_view line_end = "\n";
    static constexpr std::string_view terminator_line = ".\n";
    static_assert(terminator_line.substr(0, 1) == message_terminator);
    return {message.header, line_end, message.body, terminator_line};
}

void frame_into(std::string& bytes, const Message& message) {
    // The size is known beforehand, so each piece is copied into place; appending them one by
    // one costs a call and a capacity check each.
    const std::array<std::string_view, 4> pieces = frame_pieces(message);
    std::size_t size = 0;
    for (const std::string_view piece : pieces) {
        size += piece.size();
    }
    // The size handed to the lambda may be the grown capacity rather than `size`: not used.
    bytes.resize_and_overwrite(size, [&pieces, size](char* data, std::size_t) {
        char* at = data;
        for (const std::string_view piece : pieces) {
            std::memcpy(at, piece.data(), piece.size());
            at += piece.size();
        }
        return size;
    });
}

ReplyStatus reply_status(std::string_view status_line) {
    if (status_line == "OK") {
        return ReplyStatus::Ok;
    }
    if (status_line == "DIED") {
        return ReplyStatus::Died;
    }
    return ReplyStatus::Failed;
}

Reply read_reply(std::istream& in) {
    // The stream's own line reading would flush a tied stream before each line.
    if (std::ostream* const tied = in.tie()) {
        tied->flush();
    }
    Reply reply;
    std::string status;
    if (append_line(in, status)) {
        drop_carriage_return(status, 0);
    }
    reply.status = reply_status(status);
    // Each line goes straight to the end of the body; the terminator line is taken off again.
    for (;;) {
        const std::size_t start = reply.body.size();
        if (!append_line(in, reply.body)) {
            break;
        }
        drop_carriage_return(reply.body, start);
        if (std::string_view(reply.body).substr(start) == message_terminator) {
            reply.body.resize(start);
            break;
        }
        reply.body += '\n';
    }
    return reply;
}

Reply exchange(Channel& link, const Message& message) {
    link.send(message);
    return link.receive();
}

} // namespace arena
