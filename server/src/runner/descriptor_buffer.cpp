/*
 * Connects a std::streambuf to a file descriptor with plain read and write calls. underflow
 * refills the input buffer once the stream has used it up, and single characters leave by the same
 * path as longer pieces, through xsputn. The descriptor is not closed here.
 */
#include "runner/descriptor_buffer.hpp"

#include <cerrno>
#include <unistd.h>

namespace arena {

DescriptorBuffer::DescriptorBuffer(int fd) : fd_(fd) {}

DescriptorBuffer::int_type DescriptorBuffer::underflow() {
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    ssize_t n = 0;
    do {
        n = ::read(fd_, input_.data(), input_.size());
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        // The end of input, or an error, which ends it as well.
        setg(input_.data(), input_.data(), input_.data());
        return traits_type::eof();
    }
    setg(input_.data(), input_.data(), input_.data() + n);
    return traits_type::to_int_type(*gptr());
}

DescriptorBuffer::int_type DescriptorBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        // There is no character to put, and a value other than eof reports success.
        return traits_type::not_eof(c);
    }
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

std::streamsize DescriptorBuffer::xsputn(const char* s, std::streamsize n) {
    std::streamsize done = 0;
    while (done < n) {
        const ssize_t written = ::write(fd_, s + done, static_cast<std::size_t>(n - done));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            break;
        }
        // A short write goes on behind the bytes taken: with 6 of 10 written, the next call offers
        // 4 from s + 6.
        done += written;
    }
    return done;
}

} // namespace arena
