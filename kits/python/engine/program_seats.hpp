#pragma once

#include "common/process.hpp"
#include "run/router.hpp"
#include "runner/channel.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// The bots of a training match that are programs: started as `gridarena run` starts them and
// answered through the runner's own exchange rules (run/router.hpp: time limits, answer size,
// failures in a row, late answers), with a small loop of its own on their pipes.

namespace gridarena::env {

/// One bot played by a program.
struct ProgramSeat {
    std::string name; // its runner name
    std::vector<std::string> command;
    std::filesystem::path base_dir; // where a relative program path resolves; the bot's cwd
};

struct ProgramLimits {
    RouterLimits router;
    std::optional<std::uint64_t> memory_mb = 1024;
};

class ProgramSeats {
public:
    /// Starts every program, telling each its id in the server (`ids`, by runner name) as the
    /// runner does; the first that cannot be started is an error naming it.
    [[nodiscard]] static std::expected<ProgramSeats, std::string>
    start(const std::vector<ProgramSeat>& seats, const ProgramLimits& limits, std::uint32_t turns,
          std::int32_t seed, const std::map<std::string, std::uint32_t>& ids);

    ProgramSeats(ProgramSeats&&) noexcept = default;
    ProgramSeats& operator=(ProgramSeats&&) noexcept = default;
    ProgramSeats(const ProgramSeats&) = delete;
    ProgramSeats& operator=(const ProgramSeats&) = delete;
    ~ProgramSeats() = default; // each process is killed and reaped with its ChildProcess

    /// Whether the message is for one of these bots.
    [[nodiscard]] bool owns(std::string_view runner_name) const;
    /// The runner's reply to a message for one of these bots, once the rules give it: waits on
    /// the bots' pipes up to the time limits.
    [[nodiscard]] arena::Reply exchange(const arena::Message& message);
    /// A line of the match log, for the lines that say a bot is out of the match.
    void log_line(const std::string& line);

    [[nodiscard]] const std::vector<BotRecord>& records() const { return router_.bots(); }
    /// The last bytes a bot wrote to its standard error.
    [[nodiscard]] const std::string& log_of(std::size_t bot) const { return bots_[bot].log; }

private:
    struct Bot {
        ChildProcess process;
        std::string outbox; // bytes not yet written to its standard input
        std::string log;
        bool output_open = true;
    };

    ProgramSeats(Router router, std::vector<Bot> bots)
        : router_(std::move(router)), bots_(std::move(bots)) {}

    void apply(Actions actions);
    void stop(std::size_t bot);
    void flush_input(std::size_t bot);
    // Waits for the bots' pipes or the router's next deadline once, and hands on what came.
    void wait_once();
    void read_output(std::size_t bot);
    void read_log(std::size_t bot);
    void reap(std::size_t bot);

    Router router_;
    std::vector<Bot> bots_;
    std::optional<std::string> reply_; // the reply the router gave the server, as bytes
};

} // namespace gridarena::env
