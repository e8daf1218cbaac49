#include "runner/responder_channel.hpp"
#include "runner/runner_link.hpp"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace arena {
namespace {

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
         [](RunnerLink& l) {
             l.send_message("TO PLAYER", {"x_1", "L"}, "A\nB\n");
         },
         "TO PLAYER x_1 L\nA\nB\n.\n"},
        {"form 3, two arguments, empty body",
         [](RunnerLink& l) {
             l.send_message("TO PLAYER", {"p", "q"}, "");
         },
         "TO PLAYER p q\n.\n"},
        {"form 3, argument with spaces",
         [](RunnerLink& l) {
             l.send_message("TO PLAYER", {"x_1", "Turn 3"}, "b\n");
         },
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

TEST(RunnerLink, RepliesAreSplitIntoStatusAndBody) {
    struct Case {
        const char* what;
        std::string input;
        ReplyStatus status;
        std::string body;
    };
    const std::vector<Case> cases = {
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
    };
    for (const Case& c : cases) {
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
        std::string input;
        const std::size_t length = (state = state * 1103515245U + 12345U) >> 26U;
        for (std::size_t i = 0; i < length; ++i) {
            state = state * 1103515245U + 12345U;
            input += alphabet[(state >> 16U) % alphabet.size()];
        }
        std::istringstream in(input);
        std::ostringstream out;
        RunnerLink link(in, out);
        int replies = 0;
        while (in && replies <= static_cast<int>(length)) {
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
        EXPECT_LE(replies, static_cast<int>(length) + 1) << input;
        EXPECT_EQ(receive(link).status, ReplyStatus::Failed);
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
