/*
 * Checks the replay of a recorded match up to a fork turn, and the search of a replay for turns
 * worth forking at. A ForkScript gets the server's messages and frames in match order and keeps
 * its place in each recording, so every case builds a new script and feeds it from the start.
 * Messages are answered from the recording or refused as belonging to another game, while frames
 * are compared by digest. The last test reads deaths and captures out of hand-built JSON frames.
 */
#include "run/fork_plan.hpp"
#include "run/fork_script.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace gridarena {
namespace {

// Builds an answered exchange whose message is the kind and turn, such as "TURN 5", the same text
// outcome() sends. The message has to be formatted before kind is moved from.
RecordedExchange exchange(std::string kind, std::uint32_t turn, std::vector<std::string> answer) {
    RecordedExchange e;
    e.turn = turn;
    e.message = {fmt::format("{} {}", kind, turn)};
    e.kind = std::move(kind);
    e.end = IoKind::Answered;
    e.end_detail = "1.0";
    e.answer = std::move(answer);
    return e;
}

// What the script made of one message: "DIED", the answer's lines joined by '|', or the error.
std::string outcome(ForkScript& script, std::uint32_t turn, bool init) {
    // Messages go to bot 0, so the script must hold at least one recorded bot.
    const auto got =
        script.message(0, turn, init, {fmt::format("{} {}", init ? "INIT" : "TURN", turn)});
    if (!got) {
        return "error: " + got.error();
    }
    // Two layers come back: the outer one holds an error, and an empty inner one means the bot
    // gives no answer because it is out.
    if (!*got) {
        return "DIED";
    }
    // Only the lines are shown, not how the answer ended, so a timeout would look like an empty
    // answer here. The timeout test therefore inspects the answer itself.
    return fmt::format("{}", fmt::join((*got)->lines, "|"));
}

struct Message {
    std::uint32_t turn;
    bool init;
    std::string outcome;
};

TEST(ForkScript, MatchesTheServersMessagesWithTheRecordedOnesStretchByStretch) {
    struct Case {
        std::string name;
        std::vector<RecordedExchange> recording;
        // First turn of each stretch of the recording. With {0, 5}, turns 1 and 4 fall in the
        // first stretch after its records ran out, so the bot is out, and turn 5 starts afresh.
        // With {0, 3}, turn 4 is already in the second stretch, whose first record is TURN 5, so
        // it is an error.
        std::vector<std::uint32_t> segments;
        std::uint32_t at;
        // When true, the bot goes on answering from its records after the fork turn. In the last
        // case, the fork is at 1: turn 2 has no record and gets an empty answer, INIT 7 gets the
        // "2" of INIT 0, INIT 9 its own "3", and turn 10 lies past the last record, so the bot is
        // out.
        bool keeps_recorded;
        std::vector<Message> messages;
    };
    const auto init0 = exchange("INIT", 0, {"2"});
    const auto turn0 = exchange("TURN", 0, {"MOVE 1 0"});
    const auto turn1 = exchange("TURN", 1, {"MOVE 2 0"});
    const auto turn5 = exchange("TURN", 5, {"MOVE 5 0"});
    const auto init9 = exchange("INIT", 9, {"3"});
    const std::vector<Case> cases = {
        {"delivered messages come first, in order; after them the bot was out",
         {init0, turn0},
         {0},
         4,
         false,
         {{0, true, "2"}, {0, false, "MOVE 1 0"}, {1, false, "DIED"}, {3, false, "DIED"}}},
        {"a message the recording holds later is another game",
         {init0, turn1},
         {0},
         4,
         false,
         {{0, true, "2"},
          {0, false, "error: the server sends TURN 0 where the recording holds TURN 1"}}},
        {"a fork's recording holds a stretch per fork: out in one, back in the next",
         {init0, turn0, turn5},
         {0, 5},
         8,
         false,
         {{0, true, "2"},
          {0, false, "MOVE 1 0"},
          {1, false, "DIED"},
          {4, false, "DIED"},
          {5, false, "MOVE 5 0"},
          {6, false, "DIED"}}},
        {"within a stretch, a message the recording does not hold first is another game",
         {init0, turn0, turn5},
         {0, 3},
         8,
         false,
         {{0, true, "2"},
          {0, false, "MOVE 1 0"},
          {4, false, "error: the server sends TURN 4 where the recording holds TURN 5"}}},
        {"a recorded bot answers by turn after the fork turn, until its records end",
         {init0, turn0, turn1, turn5, init9},
         {0},
         1,
         true,
         {{0, true, "2"},
          {0, false, "MOVE 1 0"},
          {2, false, ""},
          {5, false, "MOVE 5 0"},
          {7, true, "2"},
          {9, true, "3"},
          {10, false, "DIED"}}},
    };
    for (const auto& c : cases) {
        ForkScript script(c.at, c.segments, {RecordedBot{c.recording, c.keeps_recorded}}, {});
        for (const auto& m : c.messages) {
            EXPECT_EQ(outcome(script, m.turn, m.init), m.outcome)
                << c.name << ": " << (m.init ? "INIT " : "TURN ") << m.turn;
        }
    }
}

TEST(ForkScript, ATimeoutOrARefusalIsWhatTheServerIsToldAgain) {
    RecordedExchange late = exchange("TURN", 0, {});
    late.end = IoKind::Timeout;
    late.end_detail = "200";
    // No answer at all, as opposed to an answer without lines.
    late.answer.reset();
    RecordedExchange out = exchange("TURN", 1, {});
    out.end = IoKind::Other; // the bot ended before it answered
    out.answer.reset();
    ForkScript script(5, {0}, {RecordedBot{{late, out}, false}}, {});
    const auto first = script.message(0, 0, false, {"TURN 0"});
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(**first, (RecordedAnswer{RecordedAnswer::End::Timeout, "200", {}}));
    const auto second = script.message(0, 1, false, {"TURN 1"});
    ASSERT_TRUE(second && *second);
    // Here the death is itself recorded, so it comes back as an answer ending in Died, not as the
    // empty result given once the records have run out.
    EXPECT_EQ((*second)->end, RecordedAnswer::End::Died);
}

TEST(ForkScript, ARecordedMessageTheServerDidNotSendIsFoundAtTheEndOfItsTurn) {
    // The digest list is empty, so the frame texts below are not compared. The frames still mark
    // the end of each turn: TURN 1 may stay pending through the frame of turn 0, but not past that
    // of turn 1.
    ForkScript script(
        3, {0},
        {RecordedBot{{exchange("INIT", 0, {"2"}), exchange("TURN", 1, {""})}, false, "a_1"}}, {});
    ASSERT_TRUE(script.frame("opening"));
    ASSERT_TRUE(script.message(0, 0, true, {"INIT 0"}));
    ASSERT_TRUE(script.frame("turn 0"));
    EXPECT_EQ(script.frame("turn 1").error(),
              "a_1: the recording holds TURN 1, which the server did not send");
}

TEST(ForkScript, ChecksTheFramesOfTheTurnsBeforeTheFork) {
    // The opening frame comes first, so the digest of turn n sits at index n + 1.
    const std::vector<std::string> recorded = {"open", "turn 0", "turn 1", "turn 2"};
    std::vector<std::uint64_t> digests;
    digests.reserve(recorded.size());
    for (const auto& f : recorded) {
        digests.push_back(frame_digest(f));
    }
    struct Case {
        std::uint32_t at;
        std::vector<std::string> frames;
        std::string error; // of the last frame; empty: all match
    };
    // The fork turn's own frame is not compared, since play may differ from there: a fork at 2
    // accepts another turn 2 but refuses another turn 1.
    const std::vector<Case> cases = {
        {2, {"open", "turn 0", "turn 1", "another turn 2"}, ""},
        {2,
         {"open", "turn 0", "another turn 1"},
         "the frame of turn 1 differs from the recorded one"},
        {1, {"another opening"}, "the opening frame differs from the recorded one"},
        // The opening frame follows the answers to the first INITs, which a fork at 0 plays.
        {0, {"another opening", "another turn 0"}, ""},
    };
    for (const auto& c : cases) {
        ForkScript script(c.at, {0}, {}, digests);
        std::string error;
        for (const auto& f : c.frames) {
            if (auto ok = script.frame(f); !ok) {
                error = ok.error();
            }
        }
        EXPECT_EQ(error, c.error) << "fork at " << c.at;
    }
}

TEST(ForkPlan, FindsDeathsAndCapturesInAReplay) {
    // Doubled braces are literal ones to fmt, so each call yields one JSON frame.
    const auto frame = [](std::uint32_t turn, std::vector<std::string> bots,
                          std::vector<std::pair<std::string, int>> scores) {
        std::string text = fmt::format("{{\"turn\":{},\"bots\":[", turn);
        for (std::size_t i = 0; i < bots.size(); ++i) {
            text += fmt::format("{}{{\"name\":\"{}\"}}", i > 0 ? "," : "", bots[i]);
        }
        text += "],\"players\":[";
        for (std::size_t i = 0; i < scores.size(); ++i) {
            text += fmt::format("{}{{\"name\":\"{}\",\"score\":{{\"final_score\":{}}}}}",
                                i > 0 ? "," : "", scores[i].first, scores[i].second);
        }
        return text + "]}";
    };
    // The opening frame has null players and must be accepted.
    const std::vector<std::string> replay = {
        "{\"turn\":0,\"bots\":[{\"name\":\"a_1\"},{\"name\":\"b_1\"}],\"players\":null}",
        frame(0, {"a_1", "b_1"}, {{"a", 0}, {"b", 0}}),
        frame(1, {"b_1"}, {{"a", 0}, {"b", 25}}),        // a_1 dies; b takes a zone
        frame(2, {"b_1"}, {{"a", 0}, {"b", 50}}),        // b holds it
        frame(3, {"a_1", "b_1"}, {{"a", 0}, {"b", 90}}), // and takes another
        frame(4, {"b_1"}, {{"a", 0}, {"b", 105}}),       // a_1 dies again; b loses one
        frame(5, {"b_1"}, {{"a", 0}, {"b", 145}}),       // b takes one back
    };
    // A death is dated to the first frame that lacks the bot. a_1 is back in turn 3, so its
    // absence in turn 4 counts as a second death.
    EXPECT_EQ(deaths_in_replay(replay),
              (std::map<std::string, std::vector<std::uint32_t>>{{"a_1", {1, 4}}}));
    // A capture shows as a score rise larger than the one before. b gains 25, 25, 40, 15 and 40 in
    // turns 1 to 5, so turns 1, 3 and 5 count; a never gains and has no entry.
    EXPECT_EQ(captures_in_replay(replay),
              (std::map<std::string, std::vector<std::uint32_t>>{{"b", {1, 3, 5}}}));
}

} // namespace
} // namespace gridarena
