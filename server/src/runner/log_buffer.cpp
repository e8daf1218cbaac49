#include "runner/log_buffer.hpp"

#include <cerrno>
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
    pending_.append(s, static_cast<std::size_t>(n));
    if (const std::size_t last = pending_.rfind('\n'); last != std::string::npos) {
        write_through(last + 1);
    }
    return n;
}

int LogBuffer::sync() {
    write_through(pending_.size());
    return 0;
}

// Writes the first `length` pending bytes. A log that cannot be written (a closed standard
// error) loses its lines; the match goes on.
void LogBuffer::write_through(std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd_, pending_.data() + done, length - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    pending_.erase(0, length);
}

} // namespace arena
