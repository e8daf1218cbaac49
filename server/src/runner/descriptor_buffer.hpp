#pragma once

#include <array>
#include <streambuf>

namespace arena {

/// A stream buffer over a file descriptor, for the runner's pipes. Reading takes whatever the
/// descriptor holds, up to a large buffer, in one system call. Writing is not buffered: each
/// piece goes to the descriptor as it comes, in one system call when the descriptor takes it
/// whole, so that a message written in one piece leaves in one write; a flush has nothing to
/// do. A failed write reports the bytes it did write, which puts the stream in error, and the
/// stream writes nothing more, as it would over a standard file buffer.
class DescriptorBuffer final : public std::streambuf {
public:
    explicit DescriptorBuffer(int fd);
    DescriptorBuffer(const DescriptorBuffer&) = delete;
    DescriptorBuffer& operator=(const DescriptorBuffer&) = delete;

protected:
    int_type underflow() override;
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

private:
    int fd_;
    std::array<char, 65536> input_{};
};

} // namespace arena
