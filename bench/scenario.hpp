#pragma once

// A recorded match as the server saw it: the runner's replies and every byte the server wrote,
// in the order of the exchanges. The recorder writes it, the replay driver feeds its replies to
// a server, the floor program writes its output back without any game logic.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <vector>

namespace bench {

/// What one record of a scenario file holds.
enum class RecordKind : char {
    ConfigReply = 'C', // the first reply, read before the server writes anything
    Log = 'L',         // bytes of the log written before the next message (or before exit)
    Message = 'M',     // one message to the runner, terminator line included
    Reply = 'R',       // the runner's reply to the message before it
};

struct Record {
    RecordKind kind;
    std::string_view bytes;
};

/// Writes records as a tag byte, a ten-digit length, a line feed and the bytes.
class ScenarioWriter {
public:
    explicit ScenarioWriter(const std::string& path);
    ~ScenarioWriter();
    ScenarioWriter(const ScenarioWriter&) = delete;
    ScenarioWriter& operator=(const ScenarioWriter&) = delete;

    void add(RecordKind kind, std::string_view bytes);
    [[nodiscard]] bool close();

private:
    std::FILE* file_;
};

/// A scenario file mapped into memory, its records in order.
class Scenario {
public:
    [[nodiscard]] static std::expected<Scenario, std::string> open(const std::string& path);
    Scenario(Scenario&& other) noexcept;
    ~Scenario();
    Scenario(const Scenario&) = delete;
    Scenario& operator=(const Scenario&) = delete;
    Scenario& operator=(Scenario&&) = delete;

    [[nodiscard]] const std::vector<Record>& records() const { return records_; }

private:
    Scenario() = default;
    void* data_ = nullptr;
    std::size_t size_ = 0;
    std::vector<Record> records_;
};

/// FNV-1a over a stream of bytes, fed in pieces.
struct Fnv {
    std::uint64_t value = 14695981039346656037ULL;
    std::uint64_t bytes = 0;
    void add(std::string_view text);
    friend bool operator==(const Fnv&, const Fnv&) = default;
};

/// A child process with pipes on its standard input, output and error.
struct Child {
    int pid = -1;
    int in = -1;  // write end of its standard input
    int out = -1; // read end of its standard output
    int err = -1; // read end of its standard error
};

[[nodiscard]] std::expected<Child, std::string> spawn(const std::vector<std::string>& argv);

/// Writes all of `bytes`, retrying short writes.
[[nodiscard]] bool write_all(int fd, std::string_view bytes);

/// Reads what is available on `fd` into `buffer` without blocking; false at end of input.
bool drain(int fd, std::string& buffer);

/// Where the first complete message of `text` ends (after its "." line), or npos.
[[nodiscard]] std::size_t message_end(std::string_view text, std::size_t from = 0);

/// CPU seconds (user + system) and peak resident memory of an ended child.
struct Usage {
    double cpu_seconds = 0.0;
    double user_seconds = 0.0;
    double system_seconds = 0.0;
    double peak_rss_mb = 0.0;
    double wall_seconds = 0.0;
    int exit_status = -1;
};

[[nodiscard]] Usage usage_of(const rusage& r, int status);

/// Orders for the TURN body of bot `name`: a step in a direction that changes every few turns
/// and a shot at the first visible enemy or, with none in sight, at a cell some way off.
[[nodiscard]] std::string heavy_orders(std::string_view name, std::string_view body);

} // namespace bench
