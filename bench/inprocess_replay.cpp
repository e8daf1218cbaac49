// A recorded match replayed to the server's game inside this process (its ResponderChannel, as
// a tournament runner would use it): the same replies, read by the server's own reply reader, but
// no pipes, no system calls and no other process between two exchanges. Its CPU time is the game's
// own work with warm caches; beside the pipe replay and the floor it tells how much of the server's
// time beyond the floor is that work and how much is the cost of coming back to cold caches after
// each exchange.
//
//   inprocess_replay SCENARIO
//
// Prints one JSON line: CPU seconds of the match, the messages, and whether every message and
// the log were the recorded bytes.

#include "runner/channel.hpp"
#include "runner/reply_reader.hpp"
#include "runner/responder_channel.hpp"
#include "runner/serve.hpp"
#include "scenario.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <ostream>
#include <streambuf>
#include <string_view>
#include <vector>

namespace {

using namespace arena;
using bench::Record;
using bench::RecordKind;

// Compares what is written with the recorded log, record after record.
class LogCheck : public std::streambuf {
public:
    explicit LogCheck(const std::vector<Record>& records) {
        for (const Record& record : records) {
            if (record.kind == RecordKind::Log && !record.bytes.empty()) {
                pieces_.push_back(record.bytes);
            }
        }
    }
    [[nodiscard]] bool complete() const { return same_ && piece_ == pieces_.size(); }

protected:
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        std::string_view rest(text, static_cast<std::size_t>(count));
        while (same_ && !rest.empty()) {
            if (piece_ == pieces_.size()) {
                same_ = false;
                break;
            }
            const std::string_view expected = pieces_[piece_].substr(offset_);
            const std::size_t n = std::min(expected.size(), rest.size());
            same_ = expected.substr(0, n) == rest.substr(0, n);
            rest.remove_prefix(n);
            offset_ += n;
            if (offset_ == pieces_[piece_].size()) {
                ++piece_;
                offset_ = 0;
            }
        }
        return count;
    }
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            const char one = traits_type::to_char_type(c);
            xsputn(&one, 1);
        }
        return traits_type::not_eof(c);
    }

private:
    std::vector<std::string_view> pieces_;
    std::size_t piece_ = 0;
    std::size_t offset_ = 0;
    bool same_ = true;
};

// The recorded exchanges in order: each message the server sends is compared with the next
// recorded one, and the reply recorded after it is the answer.
class Recording {
public:
    explicit Recording(const std::vector<Record>& records) : records_(records) {}

    /// The first reply, read before the server writes anything.
    [[nodiscard]] Reply configuration() {
        const Record* record = next(RecordKind::ConfigReply);
        same_ = same_ && record != nullptr;
        return record != nullptr ? reply_of(*record) : Reply{};
    }

    [[nodiscard]] Reply answer(const Message& message) {
        ++messages_;
        const Record* record = next(RecordKind::Message);
        if (record == nullptr) {
            same_ = false;
            return {};
        }
        std::string_view expected = record->bytes;
        for (const std::string_view piece : frame_pieces(message)) {
            same_ = same_ && expected.starts_with(piece);
            expected.remove_prefix(std::min(piece.size(), expected.size()));
        }
        same_ = same_ && expected.empty();
        // The last message has no reply; a missing one elsewhere changes what the server
        // writes next, which the comparison sees.
        const Record* reply = next(RecordKind::Reply);
        return reply != nullptr ? reply_of(*reply) : Reply{};
    }

    /// Whether every message was the recorded one and only log records are left.
    [[nodiscard]] bool complete() const {
        return same_ &&
               std::all_of(records_.begin() + static_cast<std::ptrdiff_t>(next_), records_.end(),
                           [](const Record& record) { return record.kind == RecordKind::Log; });
    }
    [[nodiscard]] std::size_t messages() const { return messages_; }

private:
    // The next record past the log, when it is of the kind.
    const Record* next(RecordKind kind) {
        while (next_ < records_.size() && records_[next_].kind == RecordKind::Log) {
            ++next_;
        }
        if (next_ == records_.size() || records_[next_].kind != kind) {
            return nullptr;
        }
        return &records_[next_++];
    }

    // A reply's bytes read by the server's own reader.
    Reply reply_of(const Record& record) {
        replies_.feed(record.bytes);
        if (std::optional<Reply> reply = replies_.next()) {
            return std::move(*reply);
        }
        return replies_.cut_off();
    }

    const std::vector<Record>& records_;
    std::size_t next_ = 0;
    std::size_t messages_ = 0;
    ReplyReader replies_;
    bool same_ = true;
};

double cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: inprocess_replay SCENARIO\n");
        return 2;
    }
    const auto scenario = bench::Scenario::open(argv[1]);
    if (!scenario) {
        std::fprintf(stderr, "%s\n", scenario.error().c_str());
        return 2;
    }
    LogCheck log_check(scenario->records());
    std::ostream log(&log_check);
    Recording recording(scenario->records());
    ResponderChannel link(recording.configuration(), [&recording](const Message& message) {
        return recording.answer(message);
    });
    const double started = cpu_seconds();
    const int status = serve(link, log);
    const double cpu = cpu_seconds() - started;
    const bool same = recording.complete() && log_check.complete();
    std::printf("{\"cpu_s\": %.6f, \"exit_status\": %d, \"messages\": %zu, \"same_output\": %s}\n",
                cpu, status, recording.messages(), same ? "true" : "false");
    return status == 0 ? 0 : 1;
}
