#pragma once

#include <streambuf>
#include <string>

namespace arena {

/// The log's stream buffer: collects each line and hands it to the file descriptor in one
/// write when its line feed arrives, so that a line costs one system call rather than one per
/// piece it is built from. A flush writes what is pending; so does the destructor, for a last
/// line without a line feed.
class LogBuffer final : public std::streambuf {
public:
    explicit LogBuffer(int fd);
    ~LogBuffer() override;
    LogBuffer(const LogBuffer&) = delete;
    LogBuffer& operator=(const LogBuffer&) = delete;

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    // Writes the first `length` pending bytes and drops them.
    void write_through(std::size_t length);
    // Writes `length` bytes in as few system calls as the descriptor takes.
    void write_all(const char* bytes, std::size_t length) const;

    int fd_;
    std::string pending_;
};

} // namespace arena
