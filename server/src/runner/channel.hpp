#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace arena {

/// How the runner answered a message.
enum class ReplyStatus : int { Ok = 0, Failed = 1, Died = 2 };

inline constexpr std::string_view message_terminator = ".";

/// One message to the runner: its header line (the destination and its arguments, without the
/// line feed) and the body bytes that stand between the header line and the terminator line.
struct Message {
    std::string header;
    std::string body;

    friend bool operator==(const Message&, const Message&) = default;
};

/// Form 1: a message without body.
[[nodiscard]] Message bare_message(std::string_view destination);
/// Form 2: the body gets a line feed added, so an empty body is one empty line.
[[nodiscard]] Message line_message(std::string_view destination, std::string_view body);
/// Form 3: the destination and space-separated arguments; the body passes unchanged, its
/// sender ends every line itself.
[[nodiscard]] Message addressed_message(std::string_view destination,
                                        const std::vector<std::string>& arguments,
                                        std::string body);

/// The bytes a message occupies on the wire: header line, body, terminator line.
[[nodiscard]] std::string framed(const Message& message);
/// The pieces of `framed(message)` in their order: the header, its line feed, the body and the
/// terminator line. They view `message` and constants, so a writer can send them as they are.
[[nodiscard]] std::array<std::string_view, 4> frame_pieces(const Message& message);
/// `framed(message)` written over `bytes`, whose storage is reused.
void frame_into(std::string& bytes, const Message& message);

/// One reply of the runner: its status and its body lines, each ended by a line feed.
struct Reply {
    ReplyStatus status = ReplyStatus::Failed;
    std::string body;

    friend bool operator==(const Reply&, const Reply&) = default;
};

/// The status a reply's status line (without its line end) stands for.
[[nodiscard]] ReplyStatus reply_status(std::string_view status_line);

/// Reads one reply (status line, body lines, terminator line) from `in`. A carriage return
/// before a line feed is dropped; an exhausted stream gives `Failed` and an empty body at once.
[[nodiscard]] Reply read_reply(std::istream& in);

/// The server's only peer as the match sees it. Messages and replies strictly alternate,
/// except for the configuration (a reply before any message) and the last message (no reply).
class Channel {
public:
    Channel() = default;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    Channel(Channel&&) = delete;
    Channel& operator=(Channel&&) = delete;
    virtual ~Channel() = default;

    virtual void send(const Message& message) = 0;
    [[nodiscard]] virtual Reply receive() = 0;
    /// Waits for the runner to close its end after the last message.
    virtual void drain() = 0;
};

/// Sends a message and returns the runner's answer to it: the one way the match talks.
[[nodiscard]] Reply exchange(Channel& link, const Message& message);

} // namespace arena
