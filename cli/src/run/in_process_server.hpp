#pragma once

#include "common/process.hpp"
#include "runner/channel.hpp"
#include "runner/reply_reader.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace gridarena {

/// The engine an in-process server steps, one message at a time: the game's own
/// (`start_game_engine`) or, in tests, a stand-in.
class ServerEngine {
public:
    ServerEngine() = default;
    ServerEngine(const ServerEngine&) = delete;
    ServerEngine& operator=(const ServerEngine&) = delete;
    ServerEngine(ServerEngine&&) = delete;
    ServerEngine& operator=(ServerEngine&&) = delete;
    virtual ~ServerEngine() = default;

    /// The message that waits for its reply; nullptr once the match is over.
    [[nodiscard]] virtual const arena::Message* message() const = 0;
    /// Gives the reply to `message()` and plays on up to the next message.
    virtual void reply(arena::Reply reply) = 0;
};

/// Sets an engine up from the configuration reply, writing to `log` what the server binary
/// writes to its standard error; nullptr when the binary would refuse the configuration and
/// exit with status 1. `log` outlives the engine.
using EngineStart =
    std::function<std::unique_ptr<ServerEngine>(const arena::Reply& configuration,
                                                std::ostream& log)>;

/// The game itself, stepped (arena::SteppedMatch).
[[nodiscard]] std::unique_ptr<ServerEngine> start_game_engine(const arena::Reply& configuration,
                                                              std::ostream& log);

/// The server played inside the runner's process. It stands where the server binary stands: it
/// is given the bytes the runner writes to the binary's input and gives back the bytes the
/// binary writes to its output and its log, in the same order and at the same points of the
/// exchange, and it ends as the binary does (status 0 once its input closes after "END",
/// status 1 on a configuration it refuses, by a signal when stopped). Where the binary would
/// die of an exception, it ends with `failure()` saying what was thrown. No I/O, no clock: the
/// engine runs inside `step`.
class InProcessServer {
public:
    explicit InProcessServer(EngineStart start = start_game_engine);
    InProcessServer(const InProcessServer&) = delete;
    InProcessServer& operator=(const InProcessServer&) = delete;
    InProcessServer(InProcessServer&&) = delete;
    InProcessServer& operator=(InProcessServer&&) = delete;
    ~InProcessServer();

    /// Bytes the runner writes to the server's input; they wait for the next `step`.
    void write(std::string_view bytes);
    /// The runner closes the server's input: after "END" the server ends; before it every
    /// reply still to come reads as the binary reads its input's end.
    void close_input();
    /// The runner stops the server with a signal: it ends at once, by that signal.
    void kill(int signal);

    /// Plays one exchange if the input holds its reply (or has ended): appends to `out` what
    /// the binary would write to its output up to the next message it waits on, and to `log`
    /// what it would write to its log before that. False when nothing could be played; the
    /// server may have ended all the same (see `exit_status`).
    [[nodiscard]] bool step(std::string& out, std::string& log);

    /// How the server ended; none while it runs.
    [[nodiscard]] const std::optional<ExitStatus>& exit_status() const { return exit_; }
    /// What the engine threw, when that is how it ended.
    [[nodiscard]] const std::optional<std::string>& failure() const { return failure_; }

private:
    // The log's stream buffer: every byte goes to `text` at once, taken by each step.
    class LogSink final : public std::streambuf {
    public:
        std::string text;

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* s, std::streamsize n) override;
    };

    enum class Stage { Configuring, Playing, Ending, Ended };

    // The reply the binary would read next: a whole one from the input, or, once the input
    // has ended, what is left of it and then `Failed` with an empty body.
    [[nodiscard]] std::optional<arena::Reply> next_reply();
    void play(arena::Reply reply, std::string& out);
    void end(ExitStatus status);

    EngineStart start_;
    arena::ReplyReader input_;
    bool input_closed_ = false;
    Stage stage_ = Stage::Configuring;
    LogSink log_sink_;
    std::ostream log_{&log_sink_};
    // Declared after the log it writes to, so destroyed before it.
    std::unique_ptr<ServerEngine> engine_;
    std::optional<ExitStatus> exit_;
    std::optional<std::string> failure_;
};

} // namespace gridarena
