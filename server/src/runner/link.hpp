#pragma once

#include "runner/channel.hpp"

#include <cassert>
#include <coroutine>
#include <utility>

namespace arena {

/// Where a match that is played one exchange at a time stands: the message it has sent and
/// waits on, and the coroutine that goes on once the reply is given.
struct Handover {
    const Message* message = nullptr;
    std::coroutine_handle<> waiting;
    Reply reply;
};

/// How the phases of a match reach the runner: `co_await link.exchange(message)` gives the
/// runner's reply. Over a channel the exchange happens at once and nothing waits; over a
/// handover the match stops at the message and goes on when its driver gives the reply
/// (stepped_match.hpp). A link is a handle, copied into every phase that talks.
class Link {
public:
    // Implicit on purpose: every phase takes a channel where it takes a link.
    Link(Channel& channel) : channel_(&channel) {} // NOLINT(google-explicit-constructor)
    explicit Link(Handover& handover) : handover_(&handover) {}

    /// Awaits the runner's reply to one message; the message must live until then.
    class Exchange {
    public:
        Exchange(Channel* channel, Handover* handover, const Message& message)
            : channel_(channel), handover_(handover), message_(&message) {}

        bool await_ready() {
            if (channel_ == nullptr) {
                return false;
            }
            reply_ = arena::exchange(*channel_, *message_);
            return true;
        }
        void await_suspend(std::coroutine_handle<> waiting) noexcept {
            assert(handover_->message == nullptr);
            handover_->message = message_;
            handover_->waiting = waiting;
        }
        Reply await_resume() {
            if (channel_ != nullptr) {
                return std::move(reply_);
            }
            handover_->message = nullptr;
            return std::move(handover_->reply);
        }

    private:
        Channel* channel_;
        Handover* handover_;
        const Message* message_;
        Reply reply_;
    };

    [[nodiscard]] Exchange exchange(const Message& message) const {
        return {channel_, handover_, message};
    }

private:
    Channel* channel_ = nullptr;
    Handover* handover_ = nullptr;
};

} // namespace arena
