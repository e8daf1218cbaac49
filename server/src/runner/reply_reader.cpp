/*
 * Turns bytes that arrive in arbitrary chunks into whole replies. feed appends a chunk, next
 * passes complete lines to take until one ends a reply, and a half-built reply waits in reply_
 * between calls. cut_off expects next to have run dry, since it takes all remaining bytes as one
 * line.
 */
#include "runner/reply_reader.hpp"

#include <utility>

namespace arena {

void ReplyReader::feed(std::string_view bytes) {
    // What was taken is dropped before the buffer grows, so it holds at most one partial line
    // and whatever came after it.
    if (start_ > 0) {
        buffer_.erase(0, start_);
        // scan_ is never before start_, so this cannot wrap: with start_ 5, a scan_ of 7 becomes
        // 2.
        scan_ -= start_;
        start_ = 0;
    }
    buffer_.append(bytes);
}

std::optional<Reply> ReplyReader::next() {
    for (;;) {
        const std::size_t end = buffer_.find('\n', scan_);
        if (end == std::string::npos) {
            scan_ = buffer_.size();
            return std::nullopt;
        }
        const std::string_view line(buffer_.data() + start_, end - start_);
        start_ = end + 1;
        scan_ = start_;
        if (take(line)) {
            return std::exchange(reply_, Reply{});
        }
    }
}

Reply ReplyReader::cut_off() {
    const std::string_view rest = std::string_view(buffer_).substr(start_);
    // Settled before take runs, which clears in_reply_ when the rest is a last "." without line
    // feed.
    const bool any = in_reply_ || !rest.empty();
    if (!rest.empty()) {
        take(rest);
    }
    buffer_.clear();
    start_ = 0;
    scan_ = 0;
    in_reply_ = false;
    Reply last = std::exchange(reply_, Reply{});
    return any ? last : Reply{};
}

bool ReplyReader::take(std::string_view line) {
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    if (!in_reply_) {
        // The first line is the status whatever it holds, so a "." here gives Failed and does not
        // end the reply.
        in_reply_ = true;
        reply_.status = reply_status(line);
        return false;
    }
    if (line == message_terminator) {
        in_reply_ = false;
        return true;
    }
    reply_.body += line;
    reply_.body += '\n';
    return false;
}

} // namespace arena
