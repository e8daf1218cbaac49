/*
 * Stores recorded matches as tagged, length-prefixed records and gives replay programs the tools
 * to run a server against them. A writer appends records to a file; reading maps that file and
 * hands out views into the mapping, so records live no longer than the scenario that holds them.
 * For a live server, a child is started on three pipes, fed with blocking writes and read without
 * blocking, and its output is cut into messages at the terminator line. Hashing, resource figures
 * and scripted bot orders complete the set, and those orders depend on their inputs alone.
 */
#include "scenario.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

namespace {

constexpr std::size_t length_digits = 10;
// Tag, ten digits and line feed: 12 bytes before the payload.
constexpr std::size_t record_header = 1 + length_digits + 1;

} // namespace

// A failed open is kept as a null file: add() then does nothing and close() returns false, so
// callers learn of it there.
ScenarioWriter::ScenarioWriter(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {}

ScenarioWriter::~ScenarioWriter() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

// A five-byte reply is written as "R0000000005", a line feed and the five bytes. Write errors are
// not reported here; they stay set on the stream until close() checks them.
void ScenarioWriter::add(RecordKind kind, std::string_view bytes) {
    if (file_ == nullptr) {
        return;
    }
    std::fprintf(file_, "%c%010zu\n", static_cast<char>(kind), bytes.size());
    std::fwrite(bytes.data(), 1, bytes.size(), file_);
}

bool ScenarioWriter::close() {
    if (file_ == nullptr) {
        return false;
    }
    // fclose flushes what is still buffered, so its result counts too: a full disk may show up
    // only here.
    const bool ok = std::ferror(file_) == 0 && std::fclose(file_) == 0;
    file_ = nullptr;
    return ok;
}

std::expected<Scenario, std::string> Scenario::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        return std::unexpected(path + ": " + std::strerror(errno));
    }
    struct stat st {};
    // An empty file is refused before mmap, which rejects a length of zero.
    if (::fstat(fd, &st) != 0 || st.st_size == 0) {
        ::close(fd);
        return std::unexpected(path + ": empty or unreadable");
    }
    Scenario scenario;
    scenario.size_ = static_cast<std::size_t>(st.st_size);
    scenario.data_ = ::mmap(nullptr, scenario.size_, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (scenario.data_ == MAP_FAILED) {
        // MAP_FAILED is not null, and the destructor would pass it to munmap.
        scenario.data_ = nullptr;
        return std::unexpected(path + ": cannot map");
    }
    const std::string_view all(static_cast<const char*>(scenario.data_), scenario.size_);
    std::size_t at = 0;
    while (at < all.size()) {
        // `at` never exceeds the size, so the subtraction cannot wrap. From here on, an early
        // return unmaps the file through the destructor of `scenario`.
        if (all.size() - at < record_header || all[at + record_header - 1] != '\n') {
            return std::unexpected(path + ": broken record header at byte " + std::to_string(at));
        }
        const char tag = all[at];
        if (tag != 'C' && tag != 'L' && tag != 'M' && tag != 'R') {
            return std::unexpected(path + ": unknown record tag at byte " + std::to_string(at));
        }
        std::size_t length = 0;
        for (std::size_t i = 1; i <= length_digits; ++i) {
            const char digit = all[at + i];
            if (digit < '0' || digit > '9') {
                return std::unexpected(path + ": broken record length at byte " +
                                       std::to_string(at));
            }
            length = length * 10 + static_cast<std::size_t>(digit - '0');
        }
        at += record_header;
        // Compared with what remains rather than as `at + length`, which keeps the test free of
        // overflow.
        if (length > all.size() - at) {
            return std::unexpected(path + ": record runs past the end at byte " +
                                   std::to_string(at));
        }
        scenario.records_.push_back({static_cast<RecordKind>(tag), all.substr(at, length)});
        at += length;
    }
    return scenario;
}

// The mapping keeps its address when ownership moves, so the views in the records stay valid. The
// source is nulled to prevent a second munmap.
Scenario::Scenario(Scenario&& other) noexcept
    : data_(other.data_), size_(other.size_), records_(std::move(other.records_)) {
    other.data_ = nullptr;
    other.size_ = 0;
}

Scenario::~Scenario() {
    if (data_ != nullptr) {
        ::munmap(data_, size_);
    }
}

void Fnv::add(std::string_view text) {
    for (const char c : text) {
        // Without the unsigned cast, bytes from 0x80 up would sign-extend where char is signed and
        // change the high bits of the hash.
        value ^= static_cast<unsigned char>(c);
        value *= 1099511628211ULL;
    }
    bytes += text.size();
}

// `argv` must not be empty, and its first entry is a path, since execv does not search PATH. The
// pipes are close-on-exec, but the dup2 copies are not: the new program keeps just 0, 1 and 2, and
// end of input can arrive once the parent closes its end. A failed exec shows as exit status 127.
std::expected<Child, std::string> spawn(const std::vector<std::string>& argv) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
        return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        return std::unexpected(std::string("fork: ") + std::strerror(errno));
    }
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    ::fcntl(err[0], F_SETFL, O_NONBLOCK);
    // Room for the log between two messages (the driver reads it when a message is complete);
    // where the system refuses the size, the default pipe serves.
    (void)::fcntl(err[0], F_SETPIPE_SZ, 1 << 20);
    return Child{pid, in[1], out[0], err[0]};
}

// On false, part of the bytes may already have been written.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Needs a non-blocking descriptor, as spawn() sets up; otherwise the read after the last available
// byte would wait. Bytes read before the end of input stay in `buffer` even when the result is
// false.
bool drain(int fd, std::string& buffer) {
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            buffer.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) {
            return false;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
}

// Stepping back two bytes catches a terminator split between reads: with "END\n." seen, `from` is
// 5, the search starts at 3, and once the line feed arrives the result is 6.
std::size_t message_end(std::string_view text, std::size_t from) {
    // A message ends with a line holding only "."; a header line is never that line. `from`
    // is how far an earlier call already looked, so a frame arriving in pieces is scanned once.
    const std::size_t at = text.find("\n.\n", from >= 2 ? from - 2 : 0);
    return at == std::string_view::npos ? at : at + 3;
}

// `wall_seconds` is left at 0 for the caller. Linux gives ru_maxrss in kilobytes, hence the 1024.
// Death by signal 9 becomes exit status 137.
Usage usage_of(const rusage& r, int status) {
    Usage usage;
    usage.user_seconds =
        static_cast<double>(r.ru_utime.tv_sec) + static_cast<double>(r.ru_utime.tv_usec) / 1e6;
    usage.system_seconds =
        static_cast<double>(r.ru_stime.tv_sec) + static_cast<double>(r.ru_stime.tv_usec) / 1e6;
    usage.cpu_seconds = usage.user_seconds + usage.system_seconds;
    usage.peak_rss_mb = static_cast<double>(r.ru_maxrss) / 1024.0;
    usage.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return usage;
}

namespace {

// Spreads small input differences over all bits, so that consecutive turns give unrelated values
// even after a small modulo.
std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

std::uint64_t name_hash(std::string_view name) {
    Fnv fnv;
    fnv.add(name);
    return fnv.value;
}

} // namespace

std::string heavy_orders(std::string_view name, std::string_view body) {
    // Reads the numbers of the body in order; words are skipped. Quick, so that the server does
    // not wait on the driver longer than on a real runner.
    std::size_t at = 0;
    // Each call consumes one number, so the calls whose result is dropped below must stay in
    // place. Past the end of the body it returns 0.
    const auto next = [&body, &at]() -> long {
        while (at < body.size() && !(body[at] == '-' || (body[at] >= '0' && body[at] <= '9'))) {
            ++at;
        }
        long value = 0;
        const auto [end, error] =
            std::from_chars(body.data() + at, body.data() + body.size(), value);
        at = static_cast<std::size_t>(end - body.data());
        return error == std::errc{} ? value : 0;
    };
    // TURN t / MY_BOT 3 / x y class player / health / cooldown / VISIBLE_BOTS n / n bot lines
    const long turn = next();
    next();
    const long x = next();
    const long y = next();
    next();
    const long player = next();
    next();
    next();
    const long visible = next();
    std::optional<std::pair<long, long>> enemy;
    for (long i = 0; i < visible; ++i) {
        const long bx = next();
        const long by = next();
        next();
        const long bplayer = next();
        // Takes the first listed bot of another player, not the nearest; the loop still runs on to
        // consume the remaining lines.
        if (!enemy && bplayer != player) {
            enemy = {bx, by};
        }
    }
    const std::uint64_t h = name_hash(name);
    // Integer division holds the heading for six turns: turns 0 to 5 share one, turn 6 draws
    // again.
    const std::uint64_t heading = mix(h ^ static_cast<std::uint64_t>(turn / 6)) % 4;
    static constexpr long steps[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    const std::uint64_t aim = mix(h + static_cast<std::uint64_t>(turn) * 7919);
    // Offsets run from -15 to 15. An `aim` of 1000 gives 1000 % 31 - 15 = -7 for x and, from the
    // bits above the lowest eight, 3 - 15 = -12 for y.
    long tx = x + static_cast<long>(aim % 31) - 15;
    long ty = y + static_cast<long>((aim >> 8) % 31) - 15;
    if (enemy) {
        tx = enemy->first;
        ty = enemy->second;
    } else if (tx == x && ty == y) {
        // Both offsets came out zero; moving the target keeps the bot from aiming at its own cell.
        tx += 5;
    }
    std::string answer = "MOVE " + std::to_string(x + steps[heading][0]) + " " +
                         std::to_string(y + steps[heading][1]) + "\n";
    answer += "SHOOT " + std::to_string(tx) + " " + std::to_string(ty) + "\n";
    return answer;
}

} // namespace bench
