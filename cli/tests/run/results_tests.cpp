/*
 * Checks what a run leaves behind: ranking, status words, the table and results.json, answer
 * times, logs and transcripts, and the reading back of a recorded transcript. Report tests fill
 * the records by hand and compare whole texts, so column widths and wording are part of what they
 * hold fixed. File tests write through CappedLog, IoLog, OutputFile or ReservedFile and read the
 * file from disk once the writer is gone or has been flushed. Two of them fork a child and lower
 * its file size limit to act out a full disk, which keeps that limit away from the test process.
 */
#include "run/answer_times.hpp"
#include "run/replay_bot.hpp"
#include "run/results.hpp"
#include "run/run_output.hpp"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <numeric>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace gridarena {
namespace {

TEST(Results, RanksByScoreWithSharedRanksThenName) {
    std::vector<PlayerReport> players = {{"dora", {}, {}, {}},
                                         {"bob", {}, {}, {}},
                                         {"alice", {}, {}, {}},
                                         {"carl", {}, {}, {}},
                                         {"eve", {}, {}, {}}};
    // Sorts the list in place and fills in the ranks. alice and carl share rank 2 with 40 points,
    // so dora comes fourth and not third. eve has no score, so she gets no rank and stands last.
    rank_players(players, {{"alice", 40}, {"bob", 90}, {"carl", 40}, {"dora", 10}});
    std::vector<std::tuple<std::string, std::optional<int>>> got;
    got.reserve(players.size());
    for (const auto& p : players) {
        got.emplace_back(p.name, p.rank);
    }
    const std::vector<std::tuple<std::string, std::optional<int>>> expected = {
        {"bob", 1}, {"alice", 2}, {"carl", 2}, {"dora", 4}, {"eve", std::nullopt}};
    EXPECT_EQ(got, expected);
}

TEST(Results, StatusNamesTheWorstThatHappened) {
    struct Case {
        std::function<void(BotRecord&)> facts;
        bool completed;
        std::string status;
    };
    // Rows that set two facts show which one wins, for example crashed over a closed input. A
    // record with no facts is ok in a completed match but not played in one that was not
    // completed; having received anything turns the latter into ok.
    const std::vector<Case> cases = {
        {[](BotRecord& r) { r.received_any = true; }, true, "ok"},
        {[](BotRecord& r) { r.timeouts = 2; }, true, "timeout"},
        {[](BotRecord& r) { r.not_understood = 1, r.timeouts = 2; }, true, "invalid answers"},
        {[](BotRecord& r) { r.refused = 1; }, true, "invalid answers"},
        {[](BotRecord&) {}, true, "ok"},
        {[](BotRecord&) {}, false, "not played"},
        {[](BotRecord& r) { r.received_any = true; }, false, "ok"},
        {[](BotRecord& r) { r.never_entered = "x", r.not_understood = 1; }, true, "never entered"},
        {[](BotRecord& r) { r.lost_at_init = "x", r.never_entered = "y"; }, true, "lost at INIT"},
        {[](BotRecord& r) { r.closed_input = true, r.lost_at_init = "x"; }, true,
         "closed its input"},
        {[](BotRecord& r) { r.ended_early = true, r.closed_input = true; }, true, "crashed"},
        {[](BotRecord& r) { r.killed_by_runner = r.ended_early = true; }, true, "killed"},
    };
    for (const auto& c : cases) {
        // A new record for each row, so that facts do not carry over from the row before.
        BotRecord record;
        c.facts(record);
        EXPECT_EQ(status_name(bot_status(record, c.completed)), c.status) << c.status;
    }
}

// A tournament reads the words back from results.json and ranks them by the same table.
TEST(Results, EveryStatusWordIsReadBackAsItsStatus) {
    std::vector<std::string_view> words;
    // The loop relies on Killed being the last status: one added after it would not be checked.
    for (int i = 0; i <= static_cast<int>(BotStatus::Killed); ++i) {
        const auto status = static_cast<BotStatus>(i);
        EXPECT_EQ(status_named(status_name(status)), status) << status_name(status);
        words.push_back(status_name(status));
    }
    // adjacent_find compares neighbours only, so equal words have to be sorted next to each other
    // first.
    std::ranges::sort(words);
    EXPECT_EQ(std::ranges::adjacent_find(words), words.end()) << "two statuses share a word";
    // The match is exact: neither another case nor a trailing blank is forgiven.
    for (const char* unknown : {"", "OK", "Crashed", "lost at init", "ok "}) {
        EXPECT_EQ(status_named(unknown), std::nullopt) << unknown;
    }
}

TEST(Results, TableShowsOnlyTheBotsWithProblems) {
    auto bot = [](std::string name, BotStatus status, int timeouts = 0, int refused = 0,
                  std::optional<ExitStatus> exit = std::nullopt) {
        BotReport b;
        b.name = std::move(name);
        b.status = status;
        b.timeouts = timeouts;
        b.refused = refused;
        b.exit = exit;
        return b;
    };
    std::vector<PlayerReport> players = {
        {"alice", 120, 1, {bot("alice_1", BotStatus::Ok), bot("alice_2", BotStatus::Ok)}},
        {"bob",
         7,
         2,
         {bot("bob_1", BotStatus::Crashed, 0, 0, ExitStatus{true, 11}),
          bot("bob_2", BotStatus::Timeout, 2)}},
        {"cy", std::nullopt, std::nullopt, {bot("cy_1", BotStatus::InvalidAnswers, 0, 1)}}};
    // The table shows mean, 95th percentile and maximum. The sum 18.25 over 4 gives 4.6; the
    // percentile takes the fourth of four sorted times, 12.25, which is also the maximum and is
    // printed as 12.2.
    players[0].turn_times = answer_times({2.0F, 1.0F, 12.25F, 3.0F});
    // The log ends with an empty line, and the table has to quote the last line that has text in
    // it.
    players[1].bots[0].log_tail = "starting\nTraceback:\nImportError: no gridarena\n\n";
    // Bots that are ok are just counted, while the others are named with their reasons. A missing
    // rank, score or set of times is shown as a dash.
    EXPECT_EQ(results_table(players),
              "rank  player  score  answer ms      bots\n"
              "   1  alice     120  4.6/12.2/12.2  2 ok\n"
              "   2  bob         7  -              bob_1 crashed (killed by signal 11, its log "
              "ends \"ImportError: no gridarena\"); bob_2 timeout (2 timeouts)\n"
              "   -  cy          -  -              cy_1 invalid answers (1 refused)\n");
}

TEST(Results, TheTableCountsAPlayersRefusedOrdersMostFirstAndTheFileEachBots) {
    auto bot = [](std::string name, std::map<std::string, int> refused_orders) {
        BotReport b;
        b.name = std::move(name);
        b.refused_orders = std::move(refused_orders);
        return b;
    };
    // The table adds up the same refusal over a player's bots, 9 and 1 making 10 moves, and puts
    // the largest sum first. Nouns follow the number: 1 shot, but 2 pings.
    const BotReport a1 = bot("a_1", {{"move: too far", 9}, {"shoot: cooldown", 1}});
    const BotReport a2 = bot("a_2", {{"move: too far", 1}});
    BotReport b1 = bot("b_1", {{"ping: outside the map", 2}});
    b1.status = BotStatus::Timeout;
    b1.timeouts = 1;
    std::vector<PlayerReport> players = {{"a", 10, 1, {a1, a2}}, {"b", 3, 2, {b1}}};
    EXPECT_EQ(results_table(players),
              "rank  player  score  answer ms  bots\n"
              "   1  a          10  -          2 ok; orders refused: 10 moves (too far), 1 shot "
              "(cooldown)\n"
              "   2  b           3  -          b_1 timeout (1 timeout); orders refused: 2 pings "
              "(outside the map)\n");
    // The file keeps apart what the table adds up: 9 for the first bot and 1 for the second.
    const auto file = results_json(1, 10, "m.bmp", true, players, AnswerLimits{});
    EXPECT_EQ(file["players"][0]["bots"][0]["refused_orders"],
              (nlohmann::json{{"move: too far", 9}, {"shoot: cooldown", 1}}));
    EXPECT_EQ(file["players"][0]["bots"][1]["refused_orders"],
              (nlohmann::json{{"move: too far", 1}}));
}

TEST(Results, AnswerTimesTakeTheNearestRank) {
    std::vector<float> hundred;
    for (int i = 1; i <= 100; ++i) {
        // The times run from 100 down to 1, so a right percentile cannot come from input that was
        // sorted already.
        hundred.push_back(static_cast<float>(101 - i));
    }
    // The sum 5050 over 100 gives a mean of 50.5, and the 95th of 100 sorted values is 95. For a
    // single time, further down, the nearest rank is 1, so percentile and maximum are that time.
    const auto t = answer_times(hundred);
    EXPECT_EQ((std::tuple{t.count, t.mean, t.p95, t.max}), (std::tuple{100u, 50.5, 95.0, 100.0}));
    const auto one = answer_times({7.0F});
    EXPECT_EQ((std::tuple{one.count, one.p95, one.max}), (std::tuple{1u, 7.0, 7.0}));
    EXPECT_EQ(answer_times({}).count, 0u);
}

// The 95th percentile as it is shown, computed the plain way: every time kept and sorted.
std::pair<double, std::string> shown_p95_by_sorting(std::vector<float> samples) {
    std::ranges::sort(samples);
    // The integer division rounds 95 percent of the count up, and the 1 turns the rank into an
    // index: 997 samples give rank 948 and index 947, while 3 samples give rank 3, the largest.
    // There must be at least one sample.
    const double p95 = samples[(samples.size() * 95 + 99) / 100 - 1];
    // The two forms round a tie differently: for 12.25, std::round gives 12.3 as in results.json,
    // while the format gives 12.2 as in the table.
    return {std::round(p95 * 10) / 10, fmt::format("{:.1f}", p95)};
}

TEST(Results, AnswerTimesInConstantRoomShowTheSameP95AsSorting) {
    // A fixed seed repeats the same draws on each run, so a failure can be reproduced.
    std::mt19937 random(17);
    auto uniform = [&](double low, double high) {
        return static_cast<float>(std::uniform_real_distribution<double>(low, high)(random));
    };
    struct Case {
        std::string name;
        std::function<float()> draw;
        int count;
    };
    const std::vector<Case> cases = {
        {"fast answers", [&] { return uniform(0.0, 0.4); }, 2000},
        {"within a limit of 200 ms", [&] { return uniform(0.0, 200.0); }, 997},
        // 12.25 ms and the like lie halfway between two tenths: shown as 12.2 in the table
        // and as 12.3 in results.json.
        {"halfway times",
         [&] { return static_cast<float>(std::uniform_int_distribution(0, 400)(random)) / 4; },
         1000},
        {"all late, some by seconds", [&] { return uniform(200.0, 5000.0); }, 300},
        {"a few", [&] { return uniform(0.0, 3.0); }, 3},
    };
    for (const auto& c : cases) {
        for (int round = 0; round < 20; ++round) {
            std::vector<float> samples;
            AnswerTimeStats stats;
            // The samples are dealt out in turn to these two, and merging them has to give the
            // same figures as collecting everything in one.
            AnswerTimeStats first_half;
            AnswerTimeStats second_half;
            for (int k = 0; k < c.count; ++k) {
                samples.push_back(c.draw());
                stats.add(samples.back());
                (k % 2 == 0 ? first_half : second_half).add(samples.back());
            }
            first_half.merge(second_half);
            const auto expected = shown_p95_by_sorting(samples);
            for (const auto& t : {stats.summary(), first_half.summary()}) {
                EXPECT_EQ(t.count, samples.size()) << c.name;
                // The percentile is compared as shown, to a tenth, while count and maximum must be
                // exact. The mean gets a tiny tolerance because the two ways may add the
                // floating-point numbers in a different order.
                EXPECT_EQ(std::round(t.p95 * 10) / 10, expected.first) << c.name;
                EXPECT_EQ(fmt::format("{:.1f}", t.p95), expected.second) << c.name;
                EXPECT_EQ(t.max, *std::ranges::max_element(samples)) << c.name;
                const double sum = std::accumulate(samples.begin(), samples.end(), 0.0);
                EXPECT_NEAR(t.mean, sum / static_cast<double>(samples.size()), 1e-9) << c.name;
            }
        }
    }
    // No samples must give a count of 0, and merging two empty collections must not change that.
    AnswerTimeStats none;
    EXPECT_EQ(none.summary().count, 0U);
    none.merge(AnswerTimeStats{});
    EXPECT_EQ(none.summary().count, 0U);
    AnswerTimeStats one;
    one.add(12.25F);
    const auto t = one.summary();
    EXPECT_EQ((std::tuple{t.count, t.mean, t.p95, t.max}), (std::tuple{1U, 12.25, 12.25, 12.25}));
}

TEST(RunOutput, TextTailKeepsWholeLastLines) {
    // The numbers are the most lines and the most bytes to keep.
    EXPECT_EQ(text_tail("a\nb\nc\nd\n", 2, 100), "c\nd\n");
    EXPECT_EQ(text_tail("a\nb", 5, 100), "a\nb");
    // The last 9 bytes begin with the final letter of the first line. That remnant is dropped,
    // since a line cut at its start does not count as whole.
    EXPECT_EQ(text_tail("first line\nsecond\n", 10, 9), "second\n");
    EXPECT_EQ(text_tail("", 3, 10), "");
}

TEST(RunOutput, ANoteStandsOnALineOfItsOwnEvenAfterTheCut) {
    const auto path = std::filesystem::path(::testing::TempDir()) / "note_test.log";
    struct Case {
        std::uint64_t cap;
        std::string written;
        std::string file;
        std::string tail;
    };
    // In the last row the prefix "[turn 3] " takes 9 of the 13 bytes, so 4 bytes of the text fit.
    // The line break, the notice of the cut and the note come on top of the limit. The tail holds
    // the text without prefix and without the cut. In the second row the unfinished line is closed
    // before the note.
    const Case cases[] = {
        {100, "whole line\n", "[turn 3] whole line\n[gridarena: n]\n",
         "whole line\n[gridarena: n]\n"},
        {100, "half", "[turn 3] half\n[gridarena: n]\n", "half\n[gridarena: n]\n"},
        {13, "cut short",
         "[turn 3] cut \n[gridarena: log cut here at 13 bytes, the rest was not kept]\n"
         "[gridarena: n]\n",
         "cut short\n[gridarena: n]\n"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(path);
        {
            CappedLog log(path, c.cap, nullptr);
            log.write(c.written, 3);
            log.note("n");
            EXPECT_EQ(log.tail(), c.tail) << c.written;
            EXPECT_TRUE(log.tail_holds("[gridarena: n]"));
        }
        // The log went out of scope above, so its file is complete by now.
        std::ifstream in(path, std::ios::binary);
        const std::string file{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(file, c.file) << c.written;
    }
}

TEST(RunOutput, AFileIsMadeNewNeverThroughALinkNorOverAFile) {
    const auto dir = std::filesystem::path(::testing::TempDir()) / "output_file_test";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    { std::ofstream(dir / "target") << "the user's own\n"; }
    std::filesystem::create_symlink(dir / "target", dir / "link");
    // Both names refuse the write: the file because it exists, the link because following it would
    // reach that same file.
    for (const char* name : {"target", "link"}) {
        OutputErrors errors;
        {
            OutputFile out(dir / name, &errors);
            out.write("run output\n");
            // The failure does not throw: it shows in failed() and as the first message in the
            // shared OutputErrors.
            EXPECT_TRUE(out.failed()) << name;
        }
        ASSERT_TRUE(errors.first.has_value()) << name;
        EXPECT_EQ(*errors.first, "cannot write " + (dir / name).string() + ": File exists");
    }
    // Read after both attempts, so it shows that neither the direct name nor the link has changed
    // the file.
    std::ifstream in(dir / "target");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the user's own\n");
    OutputErrors errors;
    {
        OutputFile out(dir / "new", &errors);
        out.write("a\n");
        out.write("b\n");
    }
    EXPECT_FALSE(errors.first.has_value());
    std::ifstream written(dir / "new");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "a\nb\n");
}

// Records buffered together and written at once: a disk that fills up in the middle of them
// leaves the file at the end of the last whole one.
TEST(RunOutput, AFailedWriteLeavesOnlyWholeRecords) {
    const auto dir = std::filesystem::path(::testing::TempDir()) / "output_file_full";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    struct Case {
        rlim_t room;
        std::string kept;
    };
    // A record with its line break is 9 bytes. With room for 7 not even the first fits; with 8 it
    // fits exactly, as it is written without the break in that row; with 20 two records take 18
    // and the 2 bytes begun of the third must go; 100 holds the whole 27.
    const std::vector<Case> cases = {{0, ""},
                                     {7, ""},
                                     {8, "record 1"},
                                     {20, "record 1\nrecord 2\n"},
                                     {100, "record 1\nrecord 2\nrecord 3\n"}};
    for (const auto& c : cases) {
        const auto path = dir / fmt::format("room_{}", c.room);
        const pid_t child = ::fork();
        if (child == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            // The limit on file size stands in for a full disk. SIGXFSZ has to be ignored first:
            // it would end the child, whereas now the write fails with an error.
            const rlimit room{c.room, c.room};
            ::setrlimit(RLIMIT_FSIZE, &room);
            OutputErrors errors;
            OutputFile out(path, &errors);
            out.write("record 1", c.room == 8 ? "" : "\n");
            out.write("record 2\n");
            out.write("record 3\n");
            // The child leaves through _exit, which runs no destructors, so buffered records have
            // to be written out here.
            out.flush();
            ::_exit(errors.first ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // 27 bytes are three whole records; a shorter file must go along with a reported error.
        EXPECT_EQ(WEXITSTATUS(status), c.kept.size() < 27 ? 1 : 0) << c.room;
        std::ifstream in(path);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.kept) << c.room;
    }
}

// A transcript that would grow past its limit ends with a record saying where it was cut, and
// reads back as the records written before it.
TEST(RunOutput, ATranscriptIsCutWithARecordAtItsLimit) {
    const auto path = std::filesystem::path(::testing::TempDir()) / "io_cut_test.io";
    const IoEntry entry{3, IoKind::Answered, "1.0", {"MOVE 1 1"}};
    // Measured with the formatter itself, so the limits below stay right if the format changes.
    const auto size = format_io_entry(entry).size();
    struct Case {
        std::uint64_t cap;
        std::size_t kept;
        bool cut;
    };
    // A limit of exactly one entry keeps that entry, and one byte less than three entries keeps
    // two. The closing record is not counted, since it is written even with a limit of 0.
    for (const Case& c : {Case{0, 0, true}, Case{size, 1, true}, Case{3 * size - 1, 2, true},
                          Case{3 * size, 3, false}}) {
        std::filesystem::remove(path);
        bool cut = false;
        {
            IoLog io(path, c.cap, nullptr);
            for (int i = 0; i < 3; ++i) {
                io.write(entry);
            }
            cut = io.cut();
        }
        EXPECT_EQ(cut, c.cut) << c.cap;
        std::ifstream in(path);
        auto entries = parse_io_entries(std::string(std::istreambuf_iterator<char>(in), {}));
        ASSERT_TRUE(entries.has_value()) << c.cap;
        std::vector<IoEntry> expected(c.kept, entry);
        if (c.cut) {
            // The record carries the turn of the entry that did not fit, and the limit as text. It
            // is written once, however many writes follow: with a limit of 0, three writes still
            // give one record.
            expected.push_back(IoEntry{3, IoKind::Cut, std::to_string(c.cap), {}});
        }
        EXPECT_EQ(*entries, expected) << c.cap;
    }
}

// The room is taken when the run starts: a disk that is full by the end still takes the file,
// under its name and over whatever was put there meanwhile; a text too large for a full disk
// leaves the room for a shorter one.
TEST(RunOutput, AReservedFileIsWrittenOnAFullDiskAndReplacesWhatIsThere) {
    const auto dir = std::filesystem::path(::testing::TempDir()) / "reserved_file_test";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto path = dir / "results.json";
    const pid_t child = ::fork();
    if (child == 0) {
        // Takes room for 100 bytes before the limit is lowered. Exit code 2 means that this
        // failed, 1 that one of the two commits went wrong.
        auto room = ReservedFile::reserve(path, 100);
        if (!room) {
            ::_exit(2);
        }
        { std::ofstream(path) << "{\"planted\": true}"; }
        // Nothing more fits on the disk from here on.
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit full{100, 100};
        ::setrlimit(RLIMIT_FSIZE, &full);
        // 200 bytes go past the limit of 100, so this commit has to fail and still leave the
        // object usable: the next line commits a shorter text with it.
        const bool too_long_fails = !room->commit(std::string(200, 'x'));
        const bool fits = room->commit("{\"completed\": false}\n").has_value();
        ::_exit(too_long_fails && fits ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"completed\": false}\n");
    // The child ended without destructors, so commit itself has to leave nothing in the folder but
    // results.json, with the planted text replaced.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1)
        << "no temporary is left";
}

TEST(ReplayBot, ReadsTheRecordBack) {
    // A received line opens an entry, so there are three. The late answer to turn 0 is noted
    // within turn 1 and must not disturb that entry, and the text after "output without" must not
    // join its answer. A bar stands for an empty line with or without a blank after it.
    const auto record = parse_io_record("### turn 0 received INIT\n| INIT 0\n| MAP 1\n"
                                        "### turn 0 answered in 1.5 ms\n| 1\n"
                                        "### turn 0 received TURN\n| TURN 0\n|\n"
                                        "### turn 0 timeout after 200 ms\n"
                                        "### turn 1 received TURN\n| TURN 1\n"
                                        "### turn 0 late answer discarded after 250.0 ms\n"
                                        "### turn 1 answered in 0.2 ms\n| MOVE 1 1\n| \n"
                                        "### turn 1 output without a \".\" line, not an answer\n"
                                        "| Error: gave up\n"
                                        "### turn 1 exited: status 0\n");
    ASSERT_TRUE(record.has_value()) << record.error();
    ASSERT_EQ(record->size(), 3u);
    EXPECT_EQ((*record)[0].kind, "INIT");
    EXPECT_EQ((*record)[0].message, (std::vector<std::string>{"INIT 0", "MAP 1"}));
    EXPECT_EQ((*record)[0].answer, (std::vector<std::string>{"1"}));
    EXPECT_EQ((*record)[1].message, (std::vector<std::string>{"TURN 0", ""}));
    // No answer at all is different from an answer without lines.
    EXPECT_EQ((*record)[1].answer, std::nullopt);
    EXPECT_EQ((*record)[1].outcome, "timeout after 200 ms");
    EXPECT_EQ((*record)[2].turn, 1u);
    EXPECT_EQ((*record)[2].answer, (std::vector<std::string>{"MOVE 1 1", ""}));
}

TEST(ReplayBot, RefusesWhatIsNoRecord) {
    // Content before the first heading belongs to no entry, a line needs a bar or a heading mark
    // at its start, and the turn has to be a number.
    EXPECT_FALSE(parse_io_record("| stray content\n").has_value());
    EXPECT_FALSE(parse_io_record("### turn 0 received INIT\nplain text\n").has_value());
    EXPECT_FALSE(parse_io_record("### turn x received INIT\n").has_value());
}

} // namespace
} // namespace gridarena
