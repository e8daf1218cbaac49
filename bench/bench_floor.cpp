// The I/O floor of a recorded match: reads the runner's replies and writes the server's
// recorded messages and log with no game logic, one write per message and per log line, so
// that its CPU time is what the exchanges alone cost.
//
//   bench_floor SCENARIO

#include "scenario.hpp"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

using namespace bench;

// Reads from standard input until one whole reply (ended by its "." line) is buffered.
class ReplyReader {
public:
    bool next() {
        buffer_.erase(0, consumed_);
        consumed_ = 0;
        std::size_t scanned = 0;
        for (;;) {
            const std::size_t end = message_end(buffer_, scanned);
            if (end != std::string::npos) {
                consumed_ = end;
                return true;
            }
            scanned = buffer_.size();
            char chunk[65536];
            const ssize_t n = ::read(0, chunk, sizeof chunk);
            if (n <= 0) {
                return false;
            }
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    void drain() {
        char chunk[65536];
        while (::read(0, chunk, sizeof chunk) > 0) {
        }
    }

private:
    std::string buffer_;
    std::size_t consumed_ = 0;
};

void write_lines(std::string_view log) {
    while (!log.empty()) {
        const std::size_t end = log.find('\n');
        const std::size_t length = end == std::string_view::npos ? log.size() : end + 1;
        if (!write_all(2, log.substr(0, length))) {
            return;
        }
        log.remove_prefix(length);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_floor SCENARIO\n");
        return 2;
    }
    const auto scenario = Scenario::open(argv[1]);
    if (!scenario) {
        std::fprintf(stderr, "%s\n", scenario.error().c_str());
        return 2;
    }
    ReplyReader replies;
    for (const Record& record : scenario->records()) {
        switch (record.kind) {
        case RecordKind::ConfigReply:
        case RecordKind::Reply:
            replies.next();
            break;
        case RecordKind::Log:
            write_lines(record.bytes);
            break;
        case RecordKind::Message:
            (void)write_all(1, record.bytes);
            break;
        }
    }
    replies.drain();
    return 0;
}
