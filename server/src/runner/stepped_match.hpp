#pragma once

#include "game/game.hpp"
#include "game/setup.hpp"
#include "runner/channel.hpp"

#include <expected>
#include <iosfwd>
#include <memory>

namespace arena {

/// A match played one exchange at a time by its driver instead of against a channel: the
/// match stops at every message it sends to the runner and goes on when given the reply. The
/// messages, their order and the log are those the server binary writes for the same replies;
/// what is left to the driver is what the binary does around the match: "END" after the last
/// message (it takes no reply) and, for a match that cannot be set up, the exit status 1.
///
/// A driver plays the whole match with
///     while (const Message* message = match.message()) { match.reply(answer_to(*message)); }
class SteppedMatch {
public:
    /// Sets the match up from the runner's configuration reply as the server binary does and
    /// plays up to its first message. A configuration the binary refuses gives the error, with
    /// the log as the binary leaves it (its "Error: " line included).
    [[nodiscard]] static std::expected<SteppedMatch, SetupError> start(const Reply& configuration,
                                                                       std::ostream& log);
    /// Plays a game that is set up (its log already chosen) up to its first message.
    explicit SteppedMatch(Game game);

    SteppedMatch(SteppedMatch&&) noexcept;
    SteppedMatch& operator=(SteppedMatch&&) noexcept;
    SteppedMatch(const SteppedMatch&) = delete;
    SteppedMatch& operator=(const SteppedMatch&) = delete;
    ~SteppedMatch();

    /// The message that waits for its reply; nullptr once the match has sent its scores and
    /// had their reply.
    [[nodiscard]] const Message* message() const;
    /// Gives the runner's reply to `message()` and plays on up to the next message. Does nothing
    /// once the match is over.
    void reply(Reply reply);
    [[nodiscard]] bool over() const { return message() == nullptr; }

    /// The match as it stands between two exchanges, for a driver that reads it (its turn, its
    /// scores). It changes only inside `reply`.
    [[nodiscard]] const Game& game() const;

private:
    struct State;
    // The match's coroutines hold the game and the handover by address: both stay where they
    // are when the match is moved.
    std::unique_ptr<State> state_;
};

/// Logs a set-up failure the way the server binary ends on it.
void log_setup_error(const SetupError& error, std::ostream& log);

} // namespace arena
