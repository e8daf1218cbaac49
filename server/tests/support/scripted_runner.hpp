#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace arena::testing {

/// One message the server wrote: its header line (without the line feed) and its body lines,
/// each ended by a line feed, without the terminator line.
struct ServerMessage {
    std::string header;
    std::string body;
};

/// Produces the complete reply text for a message: status line, body lines, terminator.
using Responder = std::function<std::string(const ServerMessage&)>;

/// Everything a runner saw of one run of the real server binary.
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

/// Runs `server_path`, writes `first_reply` (the configuration reply, sent before any message),
/// then answers every message with `respond`. After "END" the server's input is closed. The run
/// is killed after `timeout`.
[[nodiscard]] ServerRun run_server(const std::string& server_path, const std::string& first_reply,
                                   const Responder& respond,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(60));

} // namespace arena::testing
