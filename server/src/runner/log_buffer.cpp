#include "runner/log_buffer.hpp"

#include <cerrno>
#include <string_view>
#include <unistd.h>

namespace arena {

LogBuffer::LogBuffer(int fd) : fd_(fd) {}

LogBuffer::~LogBuffer() {
    write_through(pending_.size());
}

LogBuffer::int_type LogBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    pending_ += traits_type::to_char_type(c);
    if (traits_type::to_char_type(c) == '\n') {
        write_through(pending_.size());
    }
    return c;
}

std::streamsize LogBuffer::xsputn(const char* s, std::streamsize n) {
    // Only the new piece can hold the line feed that completes a line.
    const std::string_view piece(s, static_cast<std::size_t>(n));
    const std::size_t last = piece.rfind('\n');
    if (last == std::string_view::npos) {
        pending_ += piece;
        return n;
    }
    if (pending_.empty()) {
        write_all(s, last + 1);
    } else {
        pending_.append(s, last + 1);
        write_through(pending_.size());
    }
    pending_.append(s + last + 1, piece.size() - last - 1);
    return n;
}

int LogBuffer::sync() {
    write_through(pending_.size());
    return 0;
}

void LogBuffer::write_through(std::size_t length) {
    write_all(pending_.data(), length);
    pending_.erase(0, length);
}

// A log that cannot be written (a closed standard error) loses its lines; the match goes on.
void LogBuffer::write_all(const char* bytes, std::size_t length) const {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd_, bytes + done, length - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
}

} // namespace arena
