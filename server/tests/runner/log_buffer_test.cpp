/*
 * Checks when a LogBuffer passes text on to its descriptor: at a line feed, at a flush and at
 * destruction. Each test writes through an ostream into a pipe and reads back what has arrived so
 * far, so text still held in the buffer shows up as missing.
 */
#include "runner/log_buffer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <unistd.h>

namespace arena {
namespace {

// A pipe whose read end tells what the log buffer has written so far.
class Pipe {
public:
    Pipe() { EXPECT_EQ(::pipe(fds_), 0); }
    ~Pipe() {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    // A copy would close the same two descriptors a second time.
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    [[nodiscard]] int write_end() const { return fds_[1]; }

    // Everything written since the last call; an empty pipe reads as nothing written.
    std::string written() {
        std::string text;
        char chunk[4096];
        // This object keeps the write end open, so a blocking read on an empty pipe would wait
        // forever. Non-blocking, it returns -1 and the loop ends.
        static_cast<void>(::fcntl(fds_[0], F_SETFL, O_NONBLOCK));
        for (;;) {
            const ssize_t n = ::read(fds_[0], chunk, sizeof chunk);
            if (n <= 0) {
                break;
            }
            text.append(chunk, static_cast<std::size_t>(n));
        }
        return text;
    }

private:
    int fds_[2] = {-1, -1};
};

TEST(LogBuffer, WritesEachLineWholeWhenItsLineFeedArrives) {
    Pipe pipe;
    {
        // The inner scope destroys the buffer while the pipe is still open, so its last write can
        // be read afterwards.
        LogBuffer buffer(pipe.write_end());
        std::ostream log(&buffer);
        log << "Bot "
            << "p_1"
            << " moved to " << 3 << ", " << -4;
        EXPECT_EQ(pipe.written(), "") << "half a line stays in the buffer";
        log << '\n';
        EXPECT_EQ(pipe.written(), "Bot p_1 moved to 3, -4\n");
        // Only the text up to the last line feed may go out.
        log << "two\nlines\nand a half";
        EXPECT_EQ(pipe.written(), "two\nlines\n");
        log << std::flush;
        EXPECT_EQ(pipe.written(), "and a half") << "a flush writes what is pending";
        log << "FATAL ERROR: no line feed";
    }
    EXPECT_EQ(pipe.written(), "FATAL ERROR: no line feed") << "the destructor writes the rest";
}

TEST(LogBuffer, FlushesTheTiedStreamBeforeItsOwnOutput) {
    Pipe pipe;
    std::string order;
    // A tied stream whose buffer notes when it is flushed.
    struct Noting : std::streambuf {
        std::string& order;
        explicit Noting(std::string& o) : order(o) {}
        // Flushing an ostream ends up here through its buffer.
        int sync() override {
            order += "flush ";
            return 0;
        }
    } noting(order);
    std::ostream messages(&noting);
    LogBuffer buffer(pipe.write_end());
    std::ostream log(&buffer);
    log.tie(&messages);
    // Each insertion first flushes the tied stream, so this must stay a single insertion for
    // exactly one "flush " to be noted.
    log << "line\n";
    EXPECT_EQ(order, "flush ");
    EXPECT_EQ(pipe.written(), "line\n");
}

} // namespace
} // namespace arena
