#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace fuzz {

// A file that lives in memory only, for code that reads a file by name: the bytes are written
// to an anonymous file and its name under /proc/self/fd is handed out. No disk, no clean-up.
class MemoryFile {
public:
    MemoryFile() : fd_(::memfd_create("fuzz-input", 0)) {}
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    ~MemoryFile() { ::close(fd_); }

    // Replaces the content; returns the name to open it by.
    std::string hold(const std::uint8_t* data, std::size_t size) {
        if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
            __builtin_trap();
        }
        std::size_t done = 0;
        while (done < size) {
            const auto wrote = ::write(fd_, data + done, size - done);
            if (wrote <= 0) {
                __builtin_trap();
            }
            done += static_cast<std::size_t>(wrote);
        }
        return "/proc/self/fd/" + std::to_string(fd_);
    }

private:
    int fd_;
};

} // namespace fuzz
