#include "runner/descriptor_link.hpp"
#include "runner/reply_reader.hpp"
#include "runner/responder_channel.hpp"
#include "runner/runner_link.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace arena {
namespace {

// A random stream of `alphabet`'s bytes from the linear congruential generator `state`, its
// length the generator's next value shifted right by `length_shift`.
std::string random_stream(std::uint32_t& state, std::string_view alphabet, unsigned length_shift) {
    std::string input;
    const std::size_t length = (state = state * 1103515245U + 12345U) >> length_shift;
    for (std::size_t i = 0; i < length; ++i) {
        state = state * 1103515245U + 12345U;
        input += alphabet[(state >> 16U) % alphabet.size()];
    }
    return input;
}

Reply receive(RunnerLink& link) {
    ReplyStatus status = ReplyStatus::Ok;
    std::istringstream body = link.receive_reply(status);
    return {status, body.str()};
}

TEST(RunnerLink, MessageFormsWriteExactBytes) {
    struct Case {
        const char* what;
        void (*send)(RunnerLink&);
        std::string bytes;
    };
    const Case cases[] = {
        {"form 1", [](RunnerLink& l) { l.send_message("END"); }, "END\n.\n"},
        {"form 2", [](RunnerLink& l) { l.send_message("SCORES", "a"); }, "SCORES\na\n.\n"},
        {"form 2, empty body", [](RunnerLink& l) { l.send_message("SCORES", ""); },
         "SCORES\n\n.\n"},
        {"form 2, body lines pass unchanged",
         [](RunnerLink& l) { l.send_message("TO OBSERVER", "{\"a\":1}\r\n\t x"); },
         "TO OBSERVER\n{\"a\":1}\r\n\t x\n.\n"},
        {"form 3, one argument, empty body",
         [](RunnerLink& l) { l.send_message("READ PLAYER", {"x_1"}, ""); }, "READ PLAYER x_1\n.\n"},
        {"form 3, two body lines",
         [](RunnerLink& l) { l.send_message("TO PLAYER", {"x_1", "L"}, "A\nB\n"); },
         "TO PLAYER x_1 L\nA\nB\n.\n"},
        {"form 3, two arguments, empty body",
         [](RunnerLink& l) { l.send_message("TO PLAYER", {"p", "q"}, ""); }, "TO PLAYER p q\n.\n"},
        {"form 3, argument with spaces",
         [](RunnerLink& l) { l.send_message("TO PLAYER", {"x_1", "Turn 3"}, "b\n"); },
         "TO PLAYER x_1 Turn 3\nb\n.\n"},
        {"form 3, no arguments", [](RunnerLink& l) { l.send_message("X", {}, "b\n"); },
         "X\nb\n.\n"},
    };
    for (const Case& c : cases) {
        std::istringstream in;
        std::ostringstream out;
        RunnerLink link(in, out);
        c.send(link);
        EXPECT_EQ(out.str(), c.bytes) << c.what;
    }
}

// Flushes the stream after every message: a buffer that only reaches its sink on flush.
class FlushCounter : public std::stringbuf {
public:
    int syncs = 0;

protected:
    int sync() override {
        ++syncs;
        return std::stringbuf::sync();
    }
};

TEST(RunnerLink, EveryMessageIsFlushedOnce) {
    FlushCounter buffer;
    std::ostream out(&buffer);
    std::istringstream in;
    RunnerLink link(in, out);
    link.send_message("END");
    EXPECT_EQ(buffer.syncs, 1);
    link.send_message("SCORES", "a");
    EXPECT_EQ(buffer.syncs, 2);
    link.send_message("TO PLAYER", {"x_1", "L"}, "A\n");
    EXPECT_EQ(buffer.syncs, 3);
}

TEST(RunnerLink, AStreamInErrorTakesNoMoreMessages) {
    FlushCounter buffer;
    std::ostream out(&buffer);
    std::istringstream in;
    RunnerLink link(in, out);
    link.send(bare_message("END"));
    out.setstate(std::ios::badbit);
    link.send(line_message("SCORES", "a"));
    EXPECT_EQ(buffer.str(), "END\n.\n");
    EXPECT_EQ(buffer.syncs, 1);
}

// Single replies and what the link makes of them.
struct ReplyCase {
    const char* what;
    std::string input;
    ReplyStatus status;
    std::string body;
};
const std::vector<ReplyCase> reply_cases = {
    {"CR LF line ends", "OK\r\nline\r\n.\r\n", ReplyStatus::Ok, "line\n"},
    {"died, empty body", "DIED\n.\n", ReplyStatus::Died, ""},
    {"lower-case status", "ok\nx\n.\n", ReplyStatus::Failed, "x\n"},
    {"trailing space", "OK \n.\n", ReplyStatus::Failed, ""},
    {"two carriage returns", "OK\r\r\n.\n", ReplyStatus::Failed, ""},
    {"other status", "BUSY\nx\n.\n", ReplyStatus::Failed, "x\n"},
    {"empty status line", "\nx\n.\n", ReplyStatus::Failed, "x\n"},
    {"empty body lines stay", "OK\na\n\nb\n.\n", ReplyStatus::Ok, "a\n\nb\n"},
    {"space and full stop is text", "OK\n .\n.\n", ReplyStatus::Ok, " .\n"},
    {"full stop and space is text", "OK\n. \n..\n.\n", ReplyStatus::Ok, ". \n..\n"},
    {"only one CR is removed", "OK\na\r\r\n.\n", ReplyStatus::Ok, "a\r\n"},
    {"CR inside a line stays", "OK\na\rb\n.\n", ReplyStatus::Ok, "a\rb\n"},
    {"terminator alone is the status line", ".\nx\n.\n", ReplyStatus::Failed, "x\n"},
    {"end of input mid-body", "OK\nx", ReplyStatus::Ok, "x\n"},
    {"end of input after a line", "DIED\nx\ny\n", ReplyStatus::Died, "x\ny\n"},
    {"status without line end", "OK", ReplyStatus::Ok, ""},
    {"no input at all", "", ReplyStatus::Failed, ""},
    {"terminator without line end", "OK\na\n.", ReplyStatus::Ok, "a\n"},
    {"terminator and CR without line end", "DIED\na\n.\r", ReplyStatus::Died, "a\n"},
    {"status and CR without line end", "OK\r", ReplyStatus::Ok, ""},
    {"NUL and high bytes pass", std::string("OK\n\0\xff\x80\n.\n", 9), ReplyStatus::Ok,
     std::string("\0\xff\x80\n", 4)},
    {"line far longer than any read", "OK\n" + std::string(200000, 'x') + "\r\n.\n",
     ReplyStatus::Ok, std::string(200000, 'x') + "\n"},
};

TEST(RunnerLink, RepliesAreSplitIntoStatusAndBody) {
    for (const ReplyCase& c : reply_cases) {
        std::istringstream in(c.input);
        std::ostringstream out;
        RunnerLink link(in, out);
        const Reply reply = receive(link);
        EXPECT_EQ(reply.status, c.status) << c.what;
        EXPECT_EQ(reply.body, c.body) << c.what;
        EXPECT_EQ(out.str(), "") << c.what;
    }
}

TEST(RunnerLink, BodyReadsByLinesAndWords) {
    std::istringstream in("OK\na_1 b_2\nmap.bmp 100\n.\n");
    std::ostringstream out;
    RunnerLink link(in, out);
    ReplyStatus status = ReplyStatus::Failed;
    std::istringstream body = link.receive_reply(status);
    std::string names;
    std::getline(body, names);
    std::string map;
    int turns = 0;
    body >> map >> turns;
    EXPECT_EQ(names, "a_1 b_2");
    EXPECT_EQ(map, "map.bmp");
    EXPECT_EQ(turns, 100);
}

TEST(RunnerLink, ConsecutiveRepliesAreReadOneAtATime) {
    std::istringstream in("OK\na\n.\nDIED\n.\nOK\nb\nc\n.\n");
    std::ostringstream out;
    RunnerLink link(in, out);
    const Reply first = receive(link);
    const Reply second = receive(link);
    const Reply third = receive(link);
    EXPECT_EQ(first.status, ReplyStatus::Ok);
    EXPECT_EQ(first.body, "a\n");
    EXPECT_EQ(second.status, ReplyStatus::Died);
    EXPECT_EQ(second.body, "");
    EXPECT_EQ(third.status, ReplyStatus::Ok);
    EXPECT_EQ(third.body, "b\nc\n");
}

TEST(RunnerLink, ExhaustedInputStaysFailed) {
    std::istringstream in("OK\nx");
    std::ostringstream out;
    RunnerLink link(in, out);
    const Reply first = receive(link);
    EXPECT_EQ(first.status, ReplyStatus::Ok);
    EXPECT_EQ(first.body, "x\n");
    for (int i = 0; i < 3; ++i) {
        const Reply later = receive(link);
        EXPECT_EQ(later.status, ReplyStatus::Failed);
        EXPECT_EQ(later.body, "");
    }
}

TEST(RunnerLink, FailedInputStaysFailedEvenIfMoreArrives) {
    // A stream that reached its end is not read again: text appended later is never seen.
    std::stringstream in;
    in << "OK\n.\n";
    std::ostringstream out;
    RunnerLink link(in, out);
    EXPECT_EQ(receive(link).status, ReplyStatus::Ok);
    EXPECT_EQ(receive(link).status, ReplyStatus::Failed);
    in << "OK\ny\n.\n";
    const Reply late = receive(link);
    EXPECT_EQ(late.status, ReplyStatus::Failed);
    EXPECT_EQ(late.body, "");
}

TEST(RunnerLink, DrainReadsToTheEnd) {
    std::istringstream in("OK\nanything\n.\nmore\nbytes");
    std::ostringstream out;
    RunnerLink link(in, out);
    link.drain_input();
    EXPECT_TRUE(in.eof());
    EXPECT_EQ(receive(link).status, ReplyStatus::Failed);
}

// Random streams of the bytes that matter to the framing: every reply is read without hanging,
// the replies use up the whole input, and no body line is a terminator or keeps its line-end CR.
TEST(RunnerLink, RandomInputIsFramedConsistently) {
    const std::string alphabet = "OKDIE.\r\n x";
    std::uint32_t state = 2024;
    for (int round = 0; round < 300; ++round) {
        const std::string input = random_stream(state, alphabet, 26U);
        std::istringstream in(input);
        std::ostringstream out;
        RunnerLink link(in, out);
        int replies = 0;
        while (in && replies <= static_cast<int>(input.size())) {
            const Reply reply = receive(link);
            ++replies;
            ASSERT_TRUE(reply.body.empty() || reply.body.back() == '\n') << input;
            std::istringstream lines(reply.body);
            for (std::string line; std::getline(lines, line);) {
                EXPECT_NE(line, ".") << input;
                // Only one CR is taken off a line end, so a second one stays.
                if (!input.contains("\r\r")) {
                    EXPECT_FALSE(line.ends_with('\r')) << input;
                }
            }
        }
        EXPECT_LE(replies, static_cast<int>(input.size()) + 1) << input;
        EXPECT_EQ(receive(link).status, ReplyStatus::Failed);
    }
}

// Hands out its text a few bytes per refill, as a pipe does when the runner's writes come
// apart: every line of a reply can be cut anywhere.
class TrickleBuffer final : public std::streambuf {
public:
    TrickleBuffer(std::string text, std::size_t piece) : text_(std::move(text)), piece_(piece) {}

protected:
    int_type underflow() override {
        if (at_ == text_.size()) {
            return traits_type::eof();
        }
        char* const first = text_.data() + at_;
        at_ += std::min(piece_, text_.size() - at_);
        setg(first, first, text_.data() + at_);
        return traits_type::to_int_type(*first);
    }

private:
    std::string text_;
    std::size_t piece_;
    std::size_t at_ = 0;
};

TEST(RunnerLink, RepliesCutIntoPiecesReadAsWhole) {
    for (const std::size_t piece : {1, 2, 3, 7}) {
        for (const ReplyCase& c : reply_cases) {
            TrickleBuffer buffer(c.input, piece);
            std::istream in(&buffer);
            std::ostringstream out;
            RunnerLink link(in, out);
            EXPECT_EQ(receive(link), (Reply{c.status, c.body})) << c.what << ", by " << piece;
            EXPECT_EQ(receive(link), Reply{}) << c.what << ", by " << piece;
        }
        // Replies back to back: each one starts wherever a piece happened to end.
        TrickleBuffer buffer("OK\na\n.\nDIED\n.\nOK\r\nb\r\nc\n.\r\n", piece);
        std::istream in(&buffer);
        std::ostringstream out;
        RunnerLink link(in, out);
        EXPECT_EQ(receive(link), (Reply{ReplyStatus::Ok, "a\n"})) << piece;
        EXPECT_EQ(receive(link), (Reply{ReplyStatus::Died, ""})) << piece;
        EXPECT_EQ(receive(link), (Reply{ReplyStatus::Ok, "b\nc\n"})) << piece;
        EXPECT_EQ(receive(link), Reply{}) << piece;
    }
}

// How replies were read before the link took bytes straight from the stream buffer: line by
// line with std::getline.
Reply read_by_getline(std::istream& in) {
    const auto read_line = [&in](std::string& line) {
        if (!std::getline(in, line)) {
            line.clear();
            return false;
        }
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        return true;
    };
    Reply reply;
    std::string line;
    read_line(line);
    reply.status = line == "OK"     ? ReplyStatus::Ok
                   : line == "DIED" ? ReplyStatus::Died
                                    : ReplyStatus::Failed;
    while (read_line(line) && line != ".") {
        reply.body += line;
        reply.body += '\n';
    }
    return reply;
}

// Random streams of the bytes that matter to the framing, read reply after reply: the same
// replies as line-by-line reading gives, and the stream left in the same place and state.
TEST(RunnerLink, ReadsEveryInputAsLineByLineReadingDid) {
    const std::string alphabet("OKDIE.\r\n \0\xff", 11);
    std::uint32_t state = 17;
    for (int round = 0; round < 2000; ++round) {
        const std::string input = random_stream(state, alphabet, 25U);
        std::istringstream in(input);
        std::istringstream expected_in(input);
        std::ostringstream out;
        RunnerLink link(in, out);
        for (std::size_t reply = 0; reply <= input.size() + 1; ++reply) {
            ASSERT_EQ(receive(link), read_by_getline(expected_in)) << testing::PrintToString(input);
            ASSERT_EQ(in.rdstate(), expected_in.rdstate()) << testing::PrintToString(input);
            ASSERT_EQ(in.rdbuf()->in_avail(), expected_in.rdbuf()->in_avail());
        }
    }
}

// A file that holds `text`, read from its start; regular files hand out at most what a read
// asks for, so a long line comes in several reads.
class InputFile {
public:
    explicit InputFile(const std::string& text) : file_(std::tmpfile()) {
        EXPECT_EQ(std::fwrite(text.data(), 1, text.size(), file_), text.size());
        EXPECT_EQ(std::fflush(file_), 0);
        EXPECT_EQ(::lseek(fd(), 0, SEEK_SET), 0);
    }
    ~InputFile() { std::fclose(file_); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    [[nodiscard]] int fd() const { return ::fileno(file_); }

private:
    std::FILE* file_;
};

TEST(DescriptorLink, ReadsRepliesAsTheStreamLinkDoes) {
    std::string text;
    int whole = 0;
    for (const ReplyCase& c : reply_cases) {
        // Cases that end the input mid-reply would swallow the next one.
        if (c.input.ends_with(".\n") || c.input.ends_with(".\r\n")) {
            text += c.input;
            ++whole;
        }
    }
    // A line longer than one read takes, and a last reply cut off by the end of input.
    text += "OK\n" + std::string(150000, 'y') + "\n.\nDIED\nlast";
    InputFile file(text);
    DescriptorLink link(file.fd(), -1);
    std::istringstream expected_in(text);
    std::ostringstream out;
    RunnerLink expected_link(expected_in, out);
    int replies = 0;
    for (; expected_in.good(); ++replies) {
        EXPECT_EQ(link.receive(), receive(expected_link)) << "reply " << replies;
    }
    EXPECT_EQ(replies, whole + 2);
    EXPECT_EQ(link.receive(), Reply{});
    EXPECT_EQ(link.receive(), Reply{});
}

TEST(DescriptorLink, DrainReadsToTheEnd) {
    const std::string text = "OK\nanything\n.\n" + std::string(100000, 'z') + "\nbytes";
    InputFile file(text);
    DescriptorLink link(file.fd(), -1);
    EXPECT_EQ(link.receive(), (Reply{ReplyStatus::Ok, "anything\n"}));
    link.drain();
    EXPECT_EQ(::lseek(file.fd(), 0, SEEK_CUR), static_cast<off_t>(text.size()));
    EXPECT_EQ(link.receive(), Reply{});
}

TEST(DescriptorLink, MessagesLeaveWholeAndStopWhenTheRunnerCloses) {
    int fds[2] = {-1, -1};
    ASSERT_EQ(::pipe(fds), 0);
    DescriptorLink link(-1, fds[1]);
    link.send(addressed_message("TO PLAYER", {"x_1", "L"}, "A\nB\n"));
    link.send(bare_message("END"));
    char bytes[64] = {};
    const ssize_t n = ::read(fds[0], bytes, sizeof bytes);
    EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(std::max<ssize_t>(n, 0))),
              "TO PLAYER x_1 L\nA\nB\n.\nEND\n.\n");
    // A runner that closed its end: the write fails (the server ignores SIGPIPE, and so does
    // this test), and sending goes on harmlessly.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    ::close(fds[0]);
    link.send(bare_message("END"));
    link.send(line_message("SCORES", "a 1"));
    std::signal(SIGPIPE, previous);
    ::close(fds[1]);
}

TEST(DescriptorLink, LargeMessagesLeaveWholeAndInOrder) {
    // Messages far larger than a pipe holds, with empty and one-byte ones between them and
    // bodies on both sides of the size up to which a message is copied into one piece, read
    // by the other end in small pieces: the bytes are the frames one after the other.
    int fds[2] = {-1, -1};
    ASSERT_EQ(::pipe(fds), 0);
    std::vector<Message> messages;
    std::string expected;
    for (const std::size_t size :
         {std::size_t{300000}, std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{4096},
          std::size_t{65536}, std::size_t{4095}, std::size_t{70001}}) {
        std::string body;
        for (std::size_t i = 0; i < size; ++i) {
            body += static_cast<char>('a' + i % 23);
        }
        messages.push_back(line_message("FRAME", body));
        expected += framed(messages.back());
    }
    std::string received;
    std::thread reader([&received, fd = fds[0]] {
        char piece[1000];
        for (ssize_t n; (n = ::read(fd, piece, sizeof piece)) > 0;) {
            received.append(piece, static_cast<std::size_t>(n));
        }
    });
    {
        DescriptorLink link(-1, fds[1]);
        for (const Message& message : messages) {
            link.send(message);
        }
    }
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
}

TEST(DescriptorLink, WritesCutShortBySignalsGoOnWhereTheyStopped) {
    // A signal whose handler does not restart calls, sent to the writing thread again and
    // again while the reader takes its time, cuts large writes short; the bytes still arrive
    // whole and in order.
    struct sigaction action{};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    struct sigaction previous{};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    int fds[2] = {-1, -1};
    ASSERT_EQ(::pipe(fds), 0);
    std::vector<Message> messages;
    std::string expected;
    for (int i = 0; i < 6; ++i) {
        std::string body(200000 + static_cast<std::size_t>(i) * 7919, static_cast<char>('k' + i));
        messages.push_back(line_message("FRAME", body));
        expected += framed(messages.back());
    }
    std::atomic<bool> sent{false};
    const pthread_t writer_thread = ::pthread_self();
    std::thread interrupter([&sent, writer_thread] {
        while (!sent.load()) {
            ::pthread_kill(writer_thread, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::string received;
    std::thread reader([&received, fd = fds[0]] {
        char piece[4096];
        for (ssize_t n; (n = ::read(fd, piece, sizeof piece)) > 0;) {
            received.append(piece, static_cast<std::size_t>(n));
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
    {
        DescriptorLink link(-1, fds[1]);
        for (const Message& message : messages) {
            link.send(message);
        }
    }
    sent = true;
    interrupter.join();
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
}

// Random streams of the bytes that matter to the framing, fed in random pieces as reads would
// bring them: reply after reply, the reader gives what line-by-line reading gives.
TEST(ReplyReader, PiecesOfAnySizeGiveTheRepliesOfLineByLineReading) {
    const std::string alphabet("OKDIE.\r\n \0\xff", 11);
    std::uint32_t state = 29;
    const auto random = [&state](std::uint32_t below) {
        state = state * 1103515245U + 12345U;
        return (state >> 16U) % below;
    };
    for (int round = 0; round < 2000; ++round) {
        std::string input;
        const std::size_t length = random(128);
        for (std::size_t i = 0; i < length; ++i) {
            input += alphabet[random(static_cast<std::uint32_t>(alphabet.size()))];
        }
        ReplyReader reader;
        std::size_t fed = 0;
        bool ended = false;
        // What the descriptor link does: a reply if one is whole, else a read, else the end.
        const auto receive_piecewise = [&]() -> Reply {
            for (;;) {
                if (std::optional<Reply> reply = reader.next()) {
                    return *reply;
                }
                if (ended || fed == input.size()) {
                    ended = true;
                    return reader.cut_off();
                }
                const std::size_t piece = std::min<std::size_t>(1 + random(9), input.size() - fed);
                reader.feed(std::string_view(input).substr(fed, piece));
                fed += piece;
            }
        };
        std::istringstream expected_in(input);
        for (std::size_t reply = 0; reply <= length + 1; ++reply) {
            ASSERT_EQ(receive_piecewise(), read_by_getline(expected_in))
                << testing::PrintToString(input);
        }
    }
}

TEST(RunnerLink, ExchangeSendsThenReadsTheAnswer) {
    std::istringstream in("OK\nMOVE 1 2\n.\nDIED\n.\n");
    std::ostringstream out;
    RunnerLink link(in, out);
    const Reply answer = exchange(link, addressed_message("READ PLAYER", {"b_2"}, ""));
    EXPECT_EQ(out.str(), "READ PLAYER b_2\n.\n");
    EXPECT_EQ(answer, (Reply{ReplyStatus::Ok, "MOVE 1 2\n"}));
    EXPECT_EQ(exchange(link, line_message("SCORES", "a 1")), (Reply{ReplyStatus::Died, ""}));
    EXPECT_EQ(out.str(), "READ PLAYER b_2\n.\nSCORES\na 1\n.\n");
    // Input exhausted: every later exchange fails at once.
    EXPECT_EQ(exchange(link, bare_message("X")), (Reply{ReplyStatus::Failed, ""}));
}

TEST(Message, FormsFrameAsTheLinkWritesThem) {
    struct Case {
        const char* what;
        Message message;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"form 1", bare_message("END"), "END\n.\n"},
        {"form 2", line_message("SCORES", "a"), "SCORES\na\n.\n"},
        {"form 2, empty body", line_message("SCORES", ""), "SCORES\n\n.\n"},
        {"form 3", addressed_message("TO PLAYER", {"x_1", "L"}, "A\nB\n"),
         "TO PLAYER x_1 L\nA\nB\n.\n"},
        {"form 3, empty body", addressed_message("TO PLAYER", {"p", "q"}, ""),
         "TO PLAYER p q\n.\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(framed(c.message), c.bytes) << c.what;
        std::istringstream in;
        std::ostringstream out;
        RunnerLink link(in, out);
        link.send(c.message);
        EXPECT_EQ(out.str(), c.bytes) << c.what;
    }
}

TEST(ResponderChannel, EveryMessageReachesTheResponderAndItsAnswerIsTheReply) {
    std::vector<Message> seen;
    ResponderChannel link(Reply{ReplyStatus::Ok, "a_1\nmap.bmp 3\n"}, [&](const Message& m) {
        seen.push_back(m);
        return Reply{seen.size() == 1 ? ReplyStatus::Ok : ReplyStatus::Died,
                     "answer " + std::to_string(seen.size()) + "\n"};
    });
    // The configuration comes before any message.
    EXPECT_EQ(link.receive(), (Reply{ReplyStatus::Ok, "a_1\nmap.bmp 3\n"}));
    EXPECT_EQ(exchange(link, addressed_message("READ PLAYER", {"a_1"}, "")),
              (Reply{ReplyStatus::Ok, "answer 1\n"}));
    EXPECT_EQ(exchange(link, line_message("SCORES", "a 0")),
              (Reply{ReplyStatus::Died, "answer 2\n"}));
    // A reply is read once; reading again is like a runner that closed its end.
    EXPECT_EQ(link.receive(), (Reply{ReplyStatus::Failed, ""}));
    link.send(bare_message("END"));
    link.drain();
    EXPECT_EQ(seen,
              (std::vector<Message>{{"READ PLAYER a_1", ""}, {"SCORES", "a 0\n"}, {"END", ""}}));
}

} // namespace
} // namespace arena
