#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// What a runner sees of one match, whether the server runs in this process or as the real
// binary: the two harnesses (in_process.hpp, scripted_runner.hpp) record it the same way.

namespace arena::testing {

/// One message the server wrote: its header line (without the line feed) and its body lines,
/// each ended by a line feed, without the terminator line.
struct ServerMessage {
    std::string header;
    std::string body;
};

/// Produces the complete reply text for a message: status line, body lines, terminator.
using Responder = std::function<std::string(const ServerMessage&)>;

/// Everything a runner saw of one run of the server.
struct ServerRun {
    std::string output;                  // every byte the server wrote to standard output
    std::string log;                     // every byte it wrote to standard error
    std::vector<ServerMessage> messages; // the messages in `output`, in order
    // Replies and messages interleaved as exchanged: every line the runner wrote prefixed with
    // "R: ", every line the server wrote prefixed with "S: ".
    std::string transcript;
    int exit_status = -1; // exit code, or 128 + signal number
    bool timed_out = false;
};

/// A reply text: the status line, the body lines (a line feed is added to each line of `body`
/// that lacks one), and the terminator line.
[[nodiscard]] std::string reply(std::string_view status, std::string_view body = "");

/// Answers OK with an empty body to everything, except READ PLAYER replies which come from
/// `answers` (called with the runner name).
[[nodiscard]] Responder
ok_to_everything(std::function<std::string(const std::string& runner_name)> answers = {});

/// Splits the server's output into messages as bytes arrive.
class MessageReader {
public:
    /// Returns the messages completed by `bytes`.
    std::vector<ServerMessage> feed(std::string_view bytes);

private:
    std::string pending_;
    ServerMessage current_;
    bool in_message_ = false;
};

/// Records what the server wrote and what the runner answered, as a runner sees it: feeds the
/// server's bytes to a `MessageReader`, answers every complete message with `respond` until
/// "END", and keeps the transcript.
class RunRecorder {
public:
    RunRecorder(ServerRun& run, const Responder& respond, const std::string& first_reply);

    /// The reply texts for the messages completed by `bytes`, in order.
    std::string server_wrote(std::string_view bytes);
    /// True once the server has sent "END": nothing more is answered.
    [[nodiscard]] bool ended() const { return ended_; }

private:
    ServerRun& run_;
    const Responder& respond_;
    MessageReader reader_;
    bool ended_ = false;
};

} // namespace arena::testing
