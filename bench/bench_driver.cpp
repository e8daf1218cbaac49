// Records a heavy match, replays it to a server through pipes, and measures the server's CPU
// time per bot turn in a live match.
//
//   bench_driver record --server PATH --out FILE [MATCH OPTIONS]
//     Writes a map (FILE.bmp), plays a match against the server, every bot moving and shooting
//     every turn, and writes the replies and the server's output to FILE.
//   bench_driver live --server PATH --out FILE --warmup W [MATCH OPTIONS]
//     Plays the same kind of match without recording it and prints, as one JSON line, the
//     server's CPU time from the start of turn W to the end over the bot turns in between.
//   bench_driver replay --scenario FILE PROGRAM [ARGS...]
//     Runs PROGRAM (the server or the floor program), answers each of its messages with the
//     recorded reply and prints one JSON line: CPU seconds, peak memory, wall time, and whether
//     the output was byte for byte the recorded one.
//   bench_driver map SIDE SPACING FILE
//     Writes the map alone.
//
// Match options: --side N (cells, 200), --spacing S (cells between spawn points, 25),
// --players P (16), --bots B (per player, 4), --turns T (1000), --classes mixed|miners, --seed.

#include "scenario.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

using namespace bench;

// Answers one message with the reply text, or nothing after "END".
using Responder = std::function<std::optional<std::string>(std::string_view log_before,
                                                           std::string_view message)>;

struct Exchanged {
    Usage usage;
    std::string log_after;
    bool ended = false; // the program sent END
};

// The program's peak resident memory so far (VmHWM), read while it is still running.
double peak_resident_mb(int pid) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    double mb = 0.0;
    if (f != nullptr) {
        char line[256];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            unsigned long kb = 0;
            if (std::sscanf(line, "VmHWM: %lu kB", &kb) == 1) {
                mb = static_cast<double>(kb) / 1024.0;
                break;
            }
        }
        std::fclose(f);
    }
    return mb;
}

// Runs the exchanges of one match with `child`. Each message is complete when its terminator
// line has arrived; the program then waits for its reply, so every log byte it wrote before the
// message is already in the log pipe and one more read collects it.
Exchanged exchange(const Child& child, std::string_view first_reply, const Responder& respond) {
    const auto start = std::chrono::steady_clock::now();
    Exchanged result;
    bool out_open = true;
    bool err_open = true;
    bool in_open = write_all(child.in, first_reply);
    std::string out;
    std::string err;
    std::size_t scanned = 0;
    double peak_mb = 0.0;
    while (out_open || err_open) {
        // The log is read when a message is complete, not as each line arrives: a wake-up per
        // log line would interrupt the program on the CPU it shares with the driver. Its pipe
        // is large; should it fill all the same, a pause in the messages drains it.
        pollfd fds[2] = {{out_open ? child.out : -1, POLLIN, 0},
                         {err_open && !out_open ? child.err : -1, POLLIN, 0}};
        const int ready = ::poll(fds, 2, out_open ? 20 : -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[1].revents != 0 || (ready == 0 && err_open)) {
            err_open = drain(child.err, err);
        }
        if (fds[0].revents == 0) {
            continue;
        }
        out_open = drain(child.out, out);
        std::size_t consumed = 0;
        for (;;) {
            const std::string_view rest = std::string_view(out).substr(consumed);
            const std::size_t end = message_end(rest, scanned);
            if (end == std::string_view::npos) {
                scanned = rest.size();
                break;
            }
            scanned = 0;
            if (err_open) {
                err_open = drain(child.err, err);
            }
            const std::optional<std::string> reply = respond(err, rest.substr(0, end));
            err.clear();
            consumed += end;
            if (!reply) {
                result.ended = true;
                peak_mb = peak_resident_mb(child.pid);
                if (in_open) {
                    ::close(child.in);
                    in_open = false;
                }
            } else if (in_open && !write_all(child.in, *reply)) {
                ::close(child.in);
                in_open = false;
            }
        }
        out.erase(0, consumed);
    }
    if (in_open) {
        ::close(child.in);
    }
    ::close(child.out);
    ::close(child.err);
    int status = 0;
    rusage r{};
    ::wait4(child.pid, &status, 0, &r);
    result.usage = usage_of(r, status);
    // The rusage figure also counts what the driver had mapped when it forked the child.
    result.usage.peak_rss_mb = peak_mb;
    result.usage.wall_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.log_after = std::move(err);
    return result;
}

std::string header_of(std::string_view message) {
    return std::string(message.substr(0, message.find('\n')));
}

// ---- recording ----

struct RecordOptions {
    std::string server;
    std::string out;
    std::uint32_t side = 200;
    std::uint32_t players = 16;
    std::uint32_t bots = 4;
    std::uint32_t turns = 1000;
    std::string classes = "mixed";
    std::int32_t seed = 7;
    std::uint32_t spacing = 25;
};

void put_le(std::string& bytes, std::size_t offset, std::uint32_t value, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFFU);
    }
}

// An open arena: a lattice of spawn cells, one per `spacing` x `spacing` block, so that the
// density of bots stays the same as the side grows; short walls and patches of cover in every
// block and a zone in every other block.
std::string arena_bitmap(std::uint32_t side, std::uint32_t spacing) {
    enum Tile { Empty, Wall, Cover, Spawn, Zone };
    const std::uint32_t c = spacing / 2;
    std::vector<Tile> tiles(std::size_t{side} * side, Empty);
    for (std::uint32_t y = 0; y < side; ++y) {
        for (std::uint32_t x = 0; x < side; ++x) {
            const std::uint32_t bx = x % spacing;
            const std::uint32_t by = y % spacing;
            const auto near = [c](std::uint32_t v) { return v + 3 >= c && v <= c + 3; };
            Tile tile = Empty;
            if (bx == c && by == c) {
                tile = Spawn;
            } else if (near(bx) && near(by)) {
                tile = Empty;
            } else if ((by == 1 && bx >= 1 && bx <= spacing / 4) ||
                       (bx == spacing - 2 && by > c && by <= spacing - 2)) {
                tile = Wall;
            } else if (bx + 6 >= spacing && bx + 4 <= spacing && by >= 1 && by <= 3) {
                tile = Cover;
            } else if (x % (2 * spacing) == 0 && y % (2 * spacing) == 3 * spacing / 2) {
                tile = Zone;
            }
            tiles[std::size_t{y} * side + x] = tile;
        }
    }
    const std::size_t padding = (4 - (3 * side) % 4) % 4;
    const std::size_t row_bytes = 3 * std::size_t{side} + padding;
    std::string bytes(54, '\0');
    bytes[0] = 'B';
    bytes[1] = 'M';
    put_le(bytes, 2, static_cast<std::uint32_t>(54 + row_bytes * side), 4);
    put_le(bytes, 10, 54, 4);
    put_le(bytes, 14, 40, 4);
    put_le(bytes, 18, side, 4);
    put_le(bytes, 22, side, 4);
    put_le(bytes, 26, 1, 2);
    put_le(bytes, 28, 24, 2);
    // Rows are stored bottom-up; colours as blue, green, red.
    for (std::uint32_t row = side; row-- > 0;) {
        for (std::uint32_t x = 0; x < side; ++x) {
            switch (tiles[std::size_t{row} * side + x]) {
            case Empty:
                bytes += "\xff\xff\xff";
                break;
            case Wall:
                bytes += std::string(3, '\0');
                break;
            case Cover:
                bytes += std::string("\x00\xff\x00", 3);
                break;
            case Spawn:
                bytes += std::string("\xff\x00\xff", 3);
                break;
            case Zone:
                bytes += std::string("\x00\xa5\xff", 3);
                break;
            }
        }
        bytes.append(padding, '\0');
    }
    return bytes;
}

// The server's CPU time so far in nanoseconds (user and system), read while it waits for a
// reply so that the figure stands still.
std::uint64_t cpu_nanoseconds(int pid) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/schedstat").c_str(), "r");
    unsigned long long ns = 0;
    if (f != nullptr) {
        if (std::fscanf(f, "%llu", &ns) != 1) {
            ns = 0;
        }
        std::fclose(f);
    }
    return ns;
}

// Plays a match against the server with the orders of `turn_answer`. With a writer, every
// reply and every byte of output is recorded; with `warmup`, the server's CPU time from the
// start of that turn to the end of the match is measured as well.
int play(const RecordOptions& options, ScenarioWriter* writer, std::uint32_t warmup) {
    const std::string map_path = options.out + ".bmp";
    {
        std::FILE* map = std::fopen(map_path.c_str(), "wb");
        if (map == nullptr) {
            std::fprintf(stderr, "cannot write %s\n", map_path.c_str());
            return 2;
        }
        const std::string bytes = arena_bitmap(options.side, options.spacing);
        std::fwrite(bytes.data(), 1, bytes.size(), map);
        std::fclose(map);
    }
    std::string names;
    for (std::uint32_t p = 0; p < options.players; ++p) {
        for (std::uint32_t b = 0; b < options.bots; ++b) {
            names += (names.empty() ? "" : " ") + ("p" + std::to_string(p)) + "_" +
                     std::to_string(b + 1);
        }
    }
    const std::string config = "OK\n" + names + "\n" + map_path + " " +
                               std::to_string(options.turns) + " " + std::to_string(options.seed) +
                               "\n.\n";

    const auto child = spawn({options.server});
    if (!child) {
        std::fprintf(stderr, "%s\n", child.error().c_str());
        return 2;
    }
    if (writer != nullptr) {
        writer->add(RecordKind::ConfigReply, config);
    }
    std::unordered_map<std::string, std::string> answers; // runner name -> pending answer
    std::uint32_t bot_index = 0;
    bool measuring = false;
    std::uint64_t cpu_at_warmup = 0;
    std::uint64_t cpu_at_end = 0;
    std::uint64_t bot_turns = 0;
    std::uint64_t frames = 0;
    std::uint64_t bullets = 0;
    // INIT messages of bots spawned while measuring: each carries the whole map.
    std::uint64_t inits = 0;
    std::uint64_t init_bytes = 0;
    // What the measured TURN messages told the bots: their size and what each bot saw.
    std::uint64_t turn_bytes = 0;
    std::uint64_t seen_bots = 0;
    std::uint64_t seen_bullets = 0;
    const auto section_count = [](std::string_view body, std::string_view keyword) {
        const std::size_t at = body.find(keyword);
        return at == std::string_view::npos
                   ? 0ULL
                   : std::strtoull(body.data() + at + keyword.size(), nullptr, 10);
    };
    const Responder respond = [&](std::string_view log, std::string_view message) {
        if (writer != nullptr) {
            writer->add(RecordKind::Log, log);
            writer->add(RecordKind::Message, message);
        }
        const std::string header = header_of(message);
        std::optional<std::string> reply = "OK\n.\n";
        if (header == "END") {
            reply.reset();
            if (measuring) {
                cpu_at_end = cpu_nanoseconds(child->pid);
            }
        } else if (header.starts_with("TO PLAYER ")) {
            const std::string rest = header.substr(10);
            const std::string name = rest.substr(0, rest.find(' '));
            const std::string_view body = message.substr(header.size() + 1);
            if (body.starts_with("INIT")) {
                if (measuring) {
                    ++inits;
                    init_bytes += body.size();
                }
                const std::uint32_t cls = options.classes == "miners" ? 4 : bot_index % 4 + 1;
                ++bot_index;
                answers[name] = std::to_string(cls) + "\n";
            } else {
                if (warmup != 0 && !measuring &&
                    body.starts_with("TURN " + std::to_string(warmup) + "\n")) {
                    measuring = true;
                    cpu_at_warmup = cpu_nanoseconds(child->pid);
                }
                if (measuring) {
                    ++bot_turns;
                    turn_bytes += body.size();
                    seen_bots += section_count(body, "\nVISIBLE_BOTS ");
                    seen_bullets += section_count(body, "\nVISIBLE_BULLETS ");
                }
                answers[name] = heavy_orders(name, body);
            }
        } else if (header.starts_with("READ PLAYER ")) {
            reply = "OK\n" + answers[header.substr(12)] + ".\n";
        } else if (header == "TO OBSERVER" && measuring) {
            // Bots carry no direction; every bullet of the frame does.
            ++frames;
            for (std::size_t at = message.find("\"direction\":"); at != std::string_view::npos;
                 at = message.find("\"direction\":", at + 1)) {
                ++bullets;
            }
        }
        if (reply && writer != nullptr) {
            writer->add(RecordKind::Reply, *reply);
        }
        return reply;
    };
    const Exchanged result = exchange(*child, config, respond);
    if (writer != nullptr) {
        writer->add(RecordKind::Log, result.log_after);
        if (!writer->close()) {
            std::fprintf(stderr, "cannot write %s\n", options.out.c_str());
            return 2;
        }
    }
    if (!result.ended || result.usage.exit_status != 0) {
        std::fprintf(stderr, "the server did not finish the match (exit status %d)\n",
                     result.usage.exit_status);
        return 1;
    }
    if (warmup != 0) {
        const auto per_bot_turn = [&](std::uint64_t total) {
            return bot_turns == 0 ? 0.0
                                  : static_cast<double>(total) / static_cast<double>(bot_turns);
        };
        const double cpu = static_cast<double>(cpu_at_end - cpu_at_warmup) / 1e9;
        std::printf("{\"bots\": %u, \"side\": %u, \"measured_cpu_s\": %.6f, "
                    "\"bot_turns\": %llu, \"cpu_us_per_bot_turn\": %.3f, "
                    "\"bullets_per_turn\": %.1f, \"seen_bots_per_bot_turn\": %.2f, "
                    "\"seen_bullets_per_bot_turn\": %.2f, \"turn_bytes_per_bot_turn\": %.1f, "
                    "\"inits\": %llu, \"init_bytes\": %llu, "
                    "\"total_cpu_s\": %.6f, \"wall_s\": %.6f, \"peak_rss_mb\": %.2f}\n",
                    options.players * options.bots, options.side, cpu,
                    static_cast<unsigned long long>(bot_turns),
                    bot_turns == 0 ? 0.0 : cpu * 1e6 / static_cast<double>(bot_turns),
                    frames == 0 ? 0.0 : static_cast<double>(bullets) / static_cast<double>(frames),
                    per_bot_turn(seen_bots), per_bot_turn(seen_bullets), per_bot_turn(turn_bytes),
                    static_cast<unsigned long long>(inits),
                    static_cast<unsigned long long>(init_bytes), result.usage.cpu_seconds,
                    result.usage.wall_seconds, result.usage.peak_rss_mb);
    }
    return 0;
}

// ---- replaying ----

int replay(const std::string& path, const std::vector<std::string>& program) {
    auto scenario = Scenario::open(path);
    if (!scenario) {
        std::fprintf(stderr, "%s\n", scenario.error().c_str());
        return 2;
    }
    const std::vector<Record>& records = scenario->records();
    if (records.empty() || records[0].kind != RecordKind::ConfigReply) {
        std::fprintf(stderr, "%s: no configuration reply\n", path.c_str());
        return 2;
    }
    Fnv expected_out;
    Fnv expected_log;
    std::vector<std::string_view> replies;
    std::vector<std::string_view> logs_before; // the log written before each message
    std::size_t messages = 0;
    for (const Record& r : records) {
        if (r.kind == RecordKind::Message) {
            expected_out.add(r.bytes);
            ++messages;
        } else if (r.kind == RecordKind::Log) {
            expected_log.add(r.bytes);
            logs_before.push_back(r.bytes);
        } else if (r.kind == RecordKind::Reply) {
            replies.push_back(r.bytes);
        }
    }
    // Which log lines come before which message is part of the output too.
    std::size_t next_log = 0;
    bool same_order = true;
    Fnv actual_out;
    Fnv actual_log;
    std::size_t next_reply = 0;
    std::size_t turn_messages = 0;
    const Responder respond = [&](std::string_view log,
                                  std::string_view message) -> std::optional<std::string> {
        actual_log.add(log);
        actual_out.add(message);
        if (next_log >= logs_before.size() || logs_before[next_log++] != log) {
            same_order = false;
        }
        if (message.starts_with("TO PLAYER ")) {
            ++turn_messages;
        }
        if (message.starts_with("END\n") || next_reply == replies.size()) {
            return std::nullopt;
        }
        return std::string(replies[next_reply++]);
    };
    const auto child = spawn(program);
    if (!child) {
        std::fprintf(stderr, "%s\n", child.error().c_str());
        return 2;
    }
    const Exchanged result = exchange(*child, records[0].bytes, respond);
    actual_log.add(result.log_after);
    const bool same = actual_out == expected_out && actual_log == expected_log && same_order;
    std::printf("{\"cpu_s\": %.6f, \"user_s\": %.6f, \"sys_s\": %.6f, \"wall_s\": %.6f, "
                "\"peak_rss_mb\": %.2f, \"exit_status\": %d, \"messages\": %zu, "
                "\"player_messages\": %zu, \"output_bytes\": %llu, \"log_bytes\": %llu, "
                "\"same_output\": %s}\n",
                result.usage.cpu_seconds, result.usage.user_seconds, result.usage.system_seconds,
                result.usage.wall_seconds, result.usage.peak_rss_mb, result.usage.exit_status,
                messages, turn_messages, static_cast<unsigned long long>(actual_out.bytes),
                static_cast<unsigned long long>(actual_log.bytes), same ? "true" : "false");
    return same && result.usage.exit_status == 0 ? 0 : 1;
}

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: bench_driver record --server PATH --out FILE [MATCH OPTIONS]\n"
                 "       bench_driver live --server PATH --out FILE --warmup W [MATCH OPTIONS]\n"
                 "       bench_driver replay --scenario FILE PROGRAM [ARGS...]\n"
                 "       bench_driver map SIDE SPACING FILE\n"
                 "match options: --side N --spacing S --players P --bots B --turns T\n"
                 "               --classes mixed|miners --seed S\n");
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    // The driver and the program it runs share one CPU: on a shared machine a hand-over between
    // CPUs costs more than either side's work and varies with the load, so the figures would
    // measure the scheduler. The child inherits the mask.
    if (const int cpu = ::sched_getcpu(); cpu >= 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        (void)::sched_setaffinity(0, sizeof one, &one);
    }
    if (argc < 2) {
        usage();
    }
    const std::string mode = argv[1];
    if (mode == "record" || mode == "live") {
        RecordOptions options;
        std::uint32_t warmup = 0;
        const auto number = [](const std::string& text) {
            return static_cast<std::uint32_t>(std::stoul(text));
        };
        for (int i = 2; i + 1 < argc; i += 2) {
            const std::string key = argv[i];
            const std::string value = argv[i + 1];
            if (key == "--server") {
                options.server = value;
            } else if (key == "--out") {
                options.out = value;
            } else if (key == "--side") {
                options.side = number(value);
            } else if (key == "--spacing") {
                options.spacing = std::max<std::uint32_t>(10, number(value));
            } else if (key == "--players") {
                options.players = number(value);
            } else if (key == "--bots") {
                options.bots = number(value);
            } else if (key == "--turns") {
                options.turns = number(value);
            } else if (key == "--warmup" && mode == "live") {
                warmup = std::max<std::uint32_t>(1, number(value));
            } else if (key == "--classes") {
                options.classes = value;
            } else if (key == "--seed") {
                options.seed = static_cast<std::int32_t>(std::stol(value));
            } else {
                usage();
            }
        }
        if (options.server.empty() || options.out.empty() ||
            (mode == "live" && (warmup == 0 || warmup >= options.turns))) {
            usage();
        }
        if (mode == "live") {
            return play(options, nullptr, warmup);
        }
        ScenarioWriter writer(options.out);
        return play(options, &writer, 0);
    }
    if (mode == "map" && argc == 5) {
        // bench_driver map SIDE SPACING FILE: the arena alone, for other benchmarks.
        const std::string bytes = arena_bitmap(static_cast<std::uint32_t>(std::stoul(argv[2])),
                                               static_cast<std::uint32_t>(std::stoul(argv[3])));
        std::FILE* map = std::fopen(argv[4], "wb");
        if (map == nullptr) {
            return 2;
        }
        std::fwrite(bytes.data(), 1, bytes.size(), map);
        return std::fclose(map) == 0 ? 0 : 2;
    }
    if (mode == "replay" && argc >= 5 && std::string(argv[2]) == "--scenario") {
        return replay(argv[3], std::vector<std::string>(argv + 4, argv + argc));
    }
    usage();
}
