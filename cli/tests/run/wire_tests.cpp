/*
 * Drives the line protocol of a match from both ends: messages from the game server, answers from
 * a bot, and the text sent back to either. Both readers work the same way: bytes are fed in
 * arbitrary pieces, then next() is called until it has nothing more, and a line holding a lone dot
 * closes a message or answer. They part ways at their size limit: the message reader stops for
 * good, while the answer reader drops the one answer and carries on after its dot line.
 */
#include "run/wire.hpp"

#include <gtest/gtest.h>

namespace gridarena {
namespace {

// Draining after each feed makes messages come out as soon as they are complete. The last piece
// may be shorter, since substr stops at the end; a chunk of 0 would loop forever.
std::vector<ServerMessage> read_all(std::string_view bytes, std::size_t chunk) {
    MessageReader reader;
    std::vector<ServerMessage> out;
    for (std::size_t i = 0; i < bytes.size(); i += chunk) {
        reader.feed(bytes.substr(i, chunk));
        while (auto m = reader.next()) {
            out.push_back(std::move(*m));
        }
    }
    return out;
}

TEST(MessageReader, ReassemblesMessagesWhateverTheChunks) {
    // The observer message uses CRLF and has a blank line in its body. That line must survive as
    // an empty string, because only the dot line ends a message.
    const std::string wire = "TO PLAYER b_2 [STARTING TURN 12]\nTURN 12\nMY_BOT 3\n.\n"
                             "READ PLAYER b_2\n.\n"
                             "TO OBSERVER\r\n{\"turn\":0}\r\n\r\n.\r\n"
                             "SCORES\nalice 40\nbob 25\n.\n"
                             "END\n.\n";
    // One-byte pieces part each CR from its LF and each dot from its line end; 4096 exceeds the
    // whole text, so one feed must yield all five messages.
    for (std::size_t chunk : {1u, 3u, 7u, 4096u}) {
        const auto messages = read_all(wire, chunk);
        ASSERT_EQ(messages.size(), 5u) << chunk;
        EXPECT_EQ(messages[0].kind, MessageKind::ToPlayer);
        EXPECT_EQ(messages[0].player, "b_2");
        EXPECT_EQ(messages[0].label, "[STARTING TURN 12]");
        EXPECT_EQ(messages[0].body, (std::vector<std::string>{"TURN 12", "MY_BOT 3"}));
        EXPECT_EQ(messages[1].kind, MessageKind::ReadPlayer);
        EXPECT_EQ(messages[1].player, "b_2");
        EXPECT_TRUE(messages[1].body.empty());
        EXPECT_EQ(messages[2].kind, MessageKind::ToObserver);
        EXPECT_EQ(messages[2].body, (std::vector<std::string>{"{\"turn\":0}", ""}));
        EXPECT_EQ(messages[3].kind, MessageKind::Scores);
        EXPECT_EQ(messages[4].kind, MessageKind::End);
    }
}

TEST(MessageReader, ClassifiesHeaders) {
    struct Case {
        std::string header;
        MessageKind kind;
    };
    // A header must match exactly: lower case, a space after END, or a missing player name all
    // give Unknown. The label is optional.
    const std::vector<Case> cases = {
        {"TO PLAYER a_1 Player init", MessageKind::ToPlayer},
        {"TO PLAYER a_1", MessageKind::ToPlayer},
        {"TO PLAYER ", MessageKind::Unknown},
        {"READ PLAYER ", MessageKind::Unknown},
        {"to observer", MessageKind::Unknown},
        {"END ", MessageKind::Unknown},
        {"", MessageKind::Unknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify_message(c.header, {}).kind, c.kind) << c.header;
    }
    EXPECT_EQ(classify_message("TO PLAYER a_1 Player init", {}).label, "Player init");
}

std::vector<AnswerEvent> answers(std::uint64_t limit, const std::vector<std::string>& chunks) {
    AnswerReader reader(limit);
    std::vector<AnswerEvent> out;
    for (const auto& c : chunks) {
        reader.feed(c);
        while (auto e = reader.next()) {
            out.push_back(std::move(*e));
        }
    }
    return out;
}

TEST(AnswerReader, SplitsAnswersAtTheDotLine) {
    // "SHO" waits for the next chunk to become "SHOOT 1 2". A dot line straight after another
    // closes an empty answer, and " ." is content because of its leading space.
    const auto events = answers(100, {"MOVE 3 4\r\nSHO", "OT 1 2\n.\n", ".\n", " .\n.\n"});
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].lines, (std::vector<std::string>{"MOVE 3 4", "SHOOT 1 2"}));
    EXPECT_TRUE(events[1].lines.empty());
    EXPECT_EQ(events[2].lines, (std::vector<std::string>{" ."}));
}

TEST(AnswerReader, RefusesAnAnswerOverTheLimitOnceAndResumesAfterIt) {
    // 10 bytes fit exactly ("12345678\n" is 9, "x\n" makes 11).
    const auto fits = answers(10, {"1234567\nx\n.\n"});
    // "1234567\n" is 8 bytes and "x\n" is 2, so line ends count towards the limit, but the closing
    // dot line does not.
    ASSERT_EQ(fits.size(), 1u);
    EXPECT_EQ(fits[0].kind, AnswerEvent::Kind::Answer);

    const auto events = answers(10, {"12345678\n", "x\nmore\nmore\n.\nMOVE 1 1\n.\n"});
    // The 11th byte gives TooLarge, the two "more" lines vanish without further events, and the
    // dot line gives Ended, from where answers count afresh.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, AnswerEvent::Kind::TooLarge);
    EXPECT_EQ(events[1].kind, AnswerEvent::Kind::Ended);
    EXPECT_EQ(events[2].kind, AnswerEvent::Kind::Answer);
    EXPECT_EQ(events[2].lines, (std::vector<std::string>{"MOVE 1 1"}));
}

TEST(AnswerReader, KeepsTheUnfinishedAnswerForAClosedOutput) {
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> unfinished;
    };
    // next() isn't called here, so a finished answer still waiting must not show up as unfinished.
    // In the last case 41 + 40 = 81 bytes pass the limit of 64, and nothing of the refused answer
    // is kept.
    const Case cases[] = {
        {{"1\n.\n"}, {}},
        {{"1\n.\nError occurred\nexit"}, {"Error occurred", "exit"}},
        {{"MOVE 1 1\n"}, {"MOVE 1 1"}},
        {{std::string(40, 'x') + "\n", std::string(40, 'y')}, {}},
    };
    for (const auto& c : cases) {
        AnswerReader reader(64);
        for (const auto& chunk : c.chunks) {
            reader.feed(chunk);
        }
        EXPECT_EQ(reader.unfinished(), c.unfinished) << c.chunks.front();
    }
}

TEST(AnswerReader, AnEndlessLineIsRefusedWithoutBeingKept) {
    AnswerReader reader(64);
    const std::string chunk(4096, 'z');
    int too_large = 0;
    for (int i = 0; i < 100; ++i) {
        reader.feed(chunk);
        while (auto e = reader.next()) {
            too_large += e->kind == AnswerEvent::Kind::TooLarge;
        }
    }
    EXPECT_EQ(too_large, 1);
    EXPECT_TRUE(reader.in_refused_answer());
    // The first newline ends the endless line; without it the dot would be just one more character
    // of that line.
    reader.feed("\n.\nok\n.\n");
    std::vector<AnswerEvent> rest;
    while (auto e = reader.next()) {
        rest.push_back(std::move(*e));
    }
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0].kind, AnswerEvent::Kind::Ended);
    EXPECT_EQ(rest[1].lines, (std::vector<std::string>{"ok"}));
}

TEST(Wire, AServerMessageOverTheLimitStopsTheReading) {
    struct Case {
        std::string name;
        std::vector<std::string> chunks;
        std::size_t messages; // read before the limit was met
        bool over;
    };
    // The limit is 24 bytes. "TO OBSERVER\n" is 12 and "12345678\n" is 9, so 21 fits, while a
    // 20-byte body line makes 32. Once over, even the complete END message in the next chunk is
    // not read.
    const std::vector<Case> cases = {
        {"messages up to the limit", {"TO OBSERVER\n12345678\n.\n", "END\n.\n"}, 2, false},
        {"one message over it", {"TO OBSERVER\n1234567890123456789\n.\n", "END\n.\n"}, 0, true},
        {"a line that never ends", {"END\n.\nTO OBSERVER\n", std::string(40, 'x')}, 1, true},
        {"the limit holds for each message on its own",
         {"TO OBSERVER\n12345678\n.\nTO OBSERVER\n12345678\n.\n"},
         2,
         false},
    };
    for (const auto& c : cases) {
        MessageReader reader(24);
        std::size_t got = 0;
        for (const auto& chunk : c.chunks) {
            reader.feed(chunk);
            while (reader.next()) {
                ++got;
            }
        }
        EXPECT_EQ(got, c.messages) << c.name;
        EXPECT_EQ(reader.over_limit(), c.over) << c.name;
    }
}

TEST(Wire, FormatsRepliesAndBotMessages) {
    EXPECT_EQ(format_reply("OK"), "OK\n.\n");
    EXPECT_EQ(format_reply("OK", {"MOVE 1 2", ""}), "OK\nMOVE 1 2\n\n.\n");
    EXPECT_EQ(format_bot_message({"TURN 3", "PINGS 0"}), "TURN 3\nPINGS 0\n.\n");
}

TEST(Wire, ReadsTheTurnOfAPlayerMessage) {
    // The number comes from the first line, and must be there and run to the line's end.
    // 4294967295 is the largest 32-bit value and must not wrap.
    EXPECT_EQ(message_turn({"INIT 0", "MAP 2"}), 0u);
    EXPECT_EQ(message_turn({"TURN 4294967295"}), 4294967295u);
    EXPECT_EQ(message_turn({"TURN 12x"}), std::nullopt);
    EXPECT_EQ(message_turn({"TURN"}), std::nullopt);
    EXPECT_EQ(message_turn({}), std::nullopt);
}

} // namespace
} // namespace gridarena
