/*
 * Calls the responder inside send and holds its reply in a single slot, so an untaken reply is
 * overwritten by the next send.
 */
#include "runner/responder_channel.hpp"

#include <utility>

namespace arena {

ResponderChannel::ResponderChannel(Reply configuration, Responder respond)
    : next_(std::move(configuration)), respond_(std::move(respond)) {}

void ResponderChannel::send(const Message& message) {
    next_ = respond_(message);
}

Reply ResponderChannel::receive() {
    return std::exchange(next_, Reply{});
}

} // namespace arena
