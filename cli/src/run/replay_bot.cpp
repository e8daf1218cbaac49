/*
 * Runs a program again on the messages a bot received in a recorded match and prints where its
 * answers now differ. The transcript text becomes a list of exchanges, each a received message
 * with the outcome that followed it. replay_bot starts the program with the environment of the
 * match and sends the exchanges one at a time, waiting for an answer before the next message goes
 * out. One AnswerReader and one ReadySet serve the whole replay, so output read beyond one answer
 * is kept for the next exchange. The match's time limits are not applied.
 */
#include "run/replay_bot.hpp"

#include "common/process.hpp"
#include "common/ready_set.hpp"
#include "common/signals.hpp"
#include "run/bot_environment.hpp"
#include "run/io_record.hpp"
#include "run/match_loop.hpp"
#include "run/wire.hpp"
#include "view/run_folder.hpp"

#include <cerrno>
#include <csignal>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace gridarena {

namespace fs = std::filesystem;

std::expected<std::vector<RecordedExchange>, std::string> parse_io_record(std::string_view text) {
    auto entries = parse_io_entries(text);
    if (!entries) {
        // The error goes up as it is; replay_bot puts the path of the record in front of it.
        return std::unexpected(entries.error());
    }
    return recorded_exchanges(std::move(*entries));
}

// Walks the records once, in order. A received INIT or TURN opens an exchange, and the first
// Answered, Timeout or Refused after it closes it. For TURN, Timeout, Answered the timeout stands
// and the answer after it is ignored.
std::vector<RecordedExchange> recorded_exchanges(std::vector<IoEntry> entries) {
    std::vector<RecordedExchange> out;
    for (auto& e : entries) {
        // An exchange is open while its outcome text is empty, and only the newest one can take an
        // outcome. An outcome that comes before the first message, or a second one for the same
        // message, finds nothing open and is dropped.
        const bool open = !out.empty() && out.back().outcome.empty();
        switch (e.kind) {
        case IoKind::Received:
            if (e.detail == "INIT" || e.detail == "TURN") {
                out.push_back(RecordedExchange{e.turn, e.detail, std::move(e.lines), std::nullopt,
                                               "", IoKind::Other, ""});
            }
            break;
        case IoKind::Answered:
            if (open) {
                out.back().answer = std::move(e.lines);
                // The header is built before end_detail takes the string by move; in the other
                // order it would be built from a moved-from detail. The same holds for the branch
                // below.
                out.back().outcome = io_header_text(e.kind, e.detail);
                out.back().end = e.kind;
                out.back().end_detail = std::move(e.detail);
            }
            break;
        case IoKind::Timeout:
        case IoKind::Refused:
            // They end a message's record without an answer.
            if (open) {
                out.back().outcome = io_header_text(e.kind, e.detail);
                out.back().end = e.kind;
                out.back().end_detail = std::move(e.detail);
            }
            break;
        default:
            break;
        }
    }
    return out;
}

namespace {

// Writes a message and reads one answer, waiting as long as the program takes (it may sit in
// a debugger). Nothing when the program has closed its output.
// Sets `interrupted` and gives nothing when Ctrl-C (or SIGTERM) comes first.
std::optional<std::vector<std::string>> exchange(ChildProcess& bot, const std::string& message,
                                                 AnswerReader& answers, BlockedSignals& signals,
                                                 ReadySet& set, bool& interrupted) {
    // Keys in the order their events are handled: a stop first.
    enum : std::size_t { Signals, Input, Output };
    // Bytes of the message written so far. A pipe may take a long message in parts, so each write
    // goes on from here.
    std::size_t sent = 0;
    std::vector<Ready> ready;
    for (;;) {
        // Output already read is used up before waiting, because the pipe does not report the same
        // bytes again. Events that are not an answer are skipped.
        if (auto event = answers.next()) {
            if (event->kind == AnswerEvent::Kind::Answer) {
                return std::move(event->lines);
            }
            continue;
        }
        set.want(Signals, signals.fd(), Interest::Read);
        // The input is watched only while there is something left to send. A pipe with room is
        // ready at once, so watching it after the last byte would keep the loop spinning.
        if (sent < message.size() && bot.stdin_fd().valid()) {
            set.want(Input, bot.stdin_fd().get(), Interest::Write);
        }
        set.want(Output, bot.stdout_fd().get(), Interest::Read);
        if (!set.wait(std::nullopt, ready)) {
            return std::nullopt;
        }
        for (const auto& r : ready) {
            if (r.key == Signals) {
                for (int sig : signals.take()) {
                    // SIGPIPE is blocked along with the stop signals, so it may turn up here too;
                    // it does not count as a stop.
                    interrupted = interrupted || sig == SIGINT || sig == SIGTERM || sig == SIGHUP;
                }
                if (interrupted) {
                    return std::nullopt;
                }
            } else if (r.key == Input) {
                const ssize_t n =
                    ::write(bot.stdin_fd().get(), message.data() + sent, message.size() - sent);
                if (n > 0) {
                    // A short write is normal: with 100000 bytes to send and 65536 taken, the next
                    // pass offers the remaining 34464.
                    sent += static_cast<std::size_t>(n);
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    // Any error but a passing one, such as EPIPE from a program that closed its
                    // input, ends the sending. Reading goes on, since the program may still answer
                    // what it got.
                    bot.stdin_fd().reset();
                }
            } else {
                char buf[65536];
                const ssize_t n = ::read(bot.stdout_fd().get(), buf, sizeof buf);
                // Zero bytes mean the end of the output, after which no answer can come. EAGAIN
                // and EINTR just lead to another wait.
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    return std::nullopt;
                }
                if (n > 0) {
                    answers.feed(std::string_view(buf, static_cast<std::size_t>(n)));
                }
            }
        }
    }
}

void print_lines(const std::vector<std::string>& lines) {
    // Said in words, as an answer without lines would otherwise leave nothing under its heading.
    if (lines.empty()) {
        fmt::print("    (empty answer)\n");
    }
    for (const auto& l : lines) {
        fmt::print("    | {}\n", l);
    }
}

} // namespace

namespace {

// The environment the bot had in the recorded match, read from the run's match.json; its name
// alone when that file cannot be read (a run folder copied without it).
Environment replayed_environment(const fs::path& run_dir, const std::string& bot) {
    auto match = load_match_file(run_dir / "match.json");
    // A match file without a seed is treated like a missing one, because the server's ids are
    // worked out from the names and the seed.
    if (!match || !match->seed) {
        return {{"GRIDARENA_BOT", bot}};
    }
    // The bots of all players are gathered, in the order of match.json, since the ids are worked
    // out from the whole list and not from this bot alone.
    std::vector<std::string> names;
    for (const auto& player : match->players) {
        for (auto& name : bot_names(player)) {
            names.push_back(std::move(name));
        }
    }
    return bot_environment(bot, *match, *match->seed, server_bot_ids(names, *match->seed));
}

} // namespace

int replay_bot(const ReplayRequest& request) {
    const fs::path io_path = request.run_dir / "bots" / (request.bot + ".io");
    const RunFiles files{request.run_dir, {}, {}, {}, {}};
    std::error_code ec;
    // With an error code the checks give false on failure instead of throwing, so a path that
    // cannot be looked at ends in the message below.
    if (!fs::is_directory(request.run_dir, ec)) {
        fmt::print(stderr, "gridarena: {}: {}\n", request.run_dir.string(),
                   fs::exists(request.run_dir, ec)
                       ? "is not a run folder (give the folder a match wrote, which holds bots/)"
                       : "no such run folder");
        return 2;
    }
    // The name is checked before the disk is asked about a path built from it. The record may be
    // there plain or with .gz added; either is enough.
    if (!is_safe_bot_name(request.bot) ||
        (!fs::exists(io_path, ec) && !fs::exists(io_path.string() + ".gz", ec))) {
        // The names there, since a near miss ("alice" for "alice_1") is the usual mistake.
        const auto recorded = bot_transcripts(files);
        fmt::print(stderr, "gridarena: {}: no record of bot {} in this run ({})\n",
                   io_path.string(), request.bot,
                   recorded.empty() ? std::string("it holds no bot's record")
                                    : fmt::format("its bots: {}", fmt::join(recorded, ", ")));
        return 2;
    }
    auto text = read_transcript(files, request.bot);
    if (!text) {
        fmt::print(stderr, "gridarena: {}\n", text.error());
        return 2;
    }
    auto record = parse_io_record(*text);
    if (!record) {
        fmt::print(stderr, "gridarena: {}: {}\n", io_path.string(), record.error());
        return 2;
    }
    // The command must hold at least one word, as its first is the program. argv keeps the command
    // as given, while ps.program is the path that was found.
    auto program = find_program(request.command.front(), fs::current_path());
    if (!program) {
        fmt::print(stderr, "gridarena: cannot start the bot: {}\n", program.error());
        return 2;
    }
    ProcessSpec ps;
    ps.program = *program;
    ps.argv = request.command;
    ps.env = replayed_environment(request.run_dir, request.bot);
    ps.pipe_stderr = false; // the author sees the bot's own messages as they come
    // A bot that stops reading must not end the replay with SIGPIPE; Ctrl-C stops the program
    // too (it runs in a process group of its own, so the terminal's signal does not reach it).
    BlockedSignals signals{SIGINT, SIGTERM, SIGHUP, SIGPIPE};
    // Started only once the signals are blocked. A Ctrl-C from here on waits until exchange takes
    // it, so the program can be stopped along with the replay.
    auto child = ChildProcess::start(ps);
    if (!child) {
        fmt::print(stderr, "gridarena: {}\n", child.error());
        return 2;
    }
    // The limit is 2 to the power of 40 bytes, so in practice no answer is refused for its size.
    AnswerReader answers{std::uint64_t{1} << 40};
    ReadySet set;
    int replayed = 0;
    int differ = 0;
    for (const auto& ex : *record) {
        // The limit includes its own turn: with until at 5, the messages of turn 5 are sent and
        // the first one of turn 6 ends the loop.
        if (request.until && ex.turn > *request.until) {
            break;
        }
        bool interrupted = false;
        auto now =
            exchange(*child, format_bot_message(ex.message), answers, signals, set, interrupted);
        // Counted before the result is looked at, so the message on which the program ended is
        // part of the total.
        ++replayed;
        // Asked before the missing answer, because exchange gives nothing in both cases and only
        // the flag tells a stop from a program that ended.
        if (interrupted) {
            child->signal_group(SIGKILL);
            child->wait();
            // stdout may be buffered while stderr is not; without the flush, the differences found
            // so far could appear after this message.
            std::fflush(stdout);
            fmt::print(stderr, "gridarena: interrupted in turn {} ({})\n", ex.turn, ex.kind);
            // 130 is 128 plus 2, the number of SIGINT, as shells report a Ctrl-C. SIGTERM and
            // SIGHUP give the same status here.
            return 130;
        }
        if (!now) {
            const auto status = child->wait();
            fmt::print("turn {} ({}): the program ended without answering ({})\n", ex.turn, ex.kind,
                       status.describe());
            fmt::print(
                "Replayed {} message(s) to {}: {} answer(s) differ, then the program ended\n",
                replayed, request.bot, differ);
            return 1;
        }
        // Lines must match exactly. A message whose record holds no answer, a timeout for
        // instance, counts as a difference whenever the program answers it now.
        if (ex.answer && *ex.answer == *now) {
            continue;
        }
        ++differ;
        fmt::print("turn {} ({}): answer differs\n  recorded ({}):\n", ex.turn, ex.kind,
                   ex.outcome.empty() ? "no answer" : ex.outcome);
        if (ex.answer) {
            print_lines(*ex.answer);
        }
        fmt::print("  now:\n");
        print_lines(*now);
    }
    // Closing the input gives the program an end of file: no more messages come.
    child->stdin_fd().reset();
    fmt::print("Replayed {} message(s) to {}: ", replayed, request.bot);
    if (differ == 0) {
        fmt::print("every answer as recorded\n");
    } else {
        fmt::print("{} answer(s) differ\n", differ);
    }
    std::fflush(stdout);
    return differ == 0 ? 0 : 1;
}

} // namespace gridarena
