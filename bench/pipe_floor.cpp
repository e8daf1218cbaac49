// The floor under the runner: two processes doing ROUND_TRIPS exchanges over a pair of pipes,
// a message of MESSAGE_BYTES one way and a short answer back. Prints the wall time in seconds.
//
//   pipe_floor ROUND_TRIPS MESSAGE_BYTES

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Reads until the buffer ends with the terminator line; false at end of input.
bool read_message(int fd, std::string& buffer) {
    buffer.clear();
    char chunk[65536];
    while (!(buffer.size() >= 2 && buffer.ends_with(".\n") &&
             (buffer.size() == 2 || buffer[buffer.size() - 3] == '\n'))) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
}

bool write_all(int fd, const std::string& text) {
    return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: pipe_floor ROUND_TRIPS MESSAGE_BYTES\n");
        return 2;
    }
    const long round_trips = std::atol(argv[1]);
    const long size = std::atol(argv[2]);
    std::string message(static_cast<std::size_t>(size > 3 ? size - 3 : 0), 'x');
    message += "\n.\n";
    const std::string answer = "OK\n.\n";
    int there[2];
    int back[2];
    if (::pipe(there) != 0 || ::pipe(back) != 0) {
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(there[1]);
        ::close(back[0]);
        std::string buffer;
        while (read_message(there[0], buffer)) {
            if (!write_all(back[1], answer)) {
                break;
            }
        }
        ::_exit(0);
    }
    ::close(there[0]);
    ::close(back[1]);
    std::string buffer;
    for (long i = 0; i < round_trips; ++i) {
        if (!write_all(there[1], message) || !read_message(back[0], buffer)) {
            return 1;
        }
    }
    ::close(there[1]);
    ::waitpid(pid, nullptr, 0);
    std::printf("%.6f\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return 0;
}
