#pragma once

#include "runner/channel.hpp"

#include <functional>

namespace arena {

/// Answers one message; called once for every message the server sends, in order.
using Responder = std::function<Reply(const Message&)>;

/// A channel without streams: every message goes to a callback and its return value is the
/// reply, so a whole match can be played inside one process. The configuration is the reply
/// given at construction. A message that takes no reply (the final "END") still reaches the
/// responder; what it returns is dropped.
class ResponderChannel final : public Channel {
public:
    ResponderChannel(Reply configuration, Responder respond);

    void send(const Message& message) override;
    /// The answer to the last message, or `Failed` with an empty body when it was taken
    /// already, as from a runner that closed its end.
    [[nodiscard]] Reply receive() override;
    void drain() override {}

private:
    Reply next_;
    Responder respond_;
};

} // namespace arena
