#pragma once

#include "runner/channel.hpp"

#include <iosfwd>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace arena {

/// The channel over byte streams: messages go to `out` (flushed after each message), replies
/// come from `in`. Once `in` is exhausted every reply is `Failed` with an empty body.
class RunnerLink final : public Channel {
public:
    RunnerLink(std::istream& in, std::ostream& out);

    /// Form 1: the destination line and the terminator.
    void send_message(std::string_view destination);
    /// Form 2: the destination line, the body with a line feed added, the terminator.
    void send_message(std::string_view destination, std::string_view body);
    /// Form 3: destination and space-separated arguments, the body unchanged, the terminator.
    void send_message(std::string_view destination, const std::vector<std::string>& arguments,
                      std::string_view body);

    /// Reads one reply, stores its status in `status` and returns its body lines, each ended by
    /// a line feed, without the terminator line.
    [[nodiscard]] std::istringstream receive_reply(ReplyStatus& status);

    /// Reads and discards the input to its end.
    void drain_input();

    void send(const Message& message) override;
    [[nodiscard]] Reply receive() override;
    void drain() override;

private:
    std::istream& in_;
    std::ostream& out_;
    // The bytes of the message being sent, kept to reuse its storage.
    std::string wire_;
};

} // namespace arena
