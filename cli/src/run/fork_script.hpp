#pragma once

#include "run/replay_bot.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gridarena {

/// What the server was told of the answer to one recorded message.
struct RecordedAnswer {
    enum class End { Answered, Timeout, Refused, Died };
    End end = End::Died;
    std::string detail;             // as recorded: the answer's time, the limit, the size
    std::vector<std::string> lines; // the answer, when there was one
    friend bool operator==(const RecordedAnswer&, const RecordedAnswer&) = default;
};

/// One bot of a recorded match: what it received and answered, and how it plays in the fork.
struct RecordedBot {
    std::vector<RecordedExchange> exchanges;
    /// Played by its recording after the fork turn too ("recorded" in place of a program).
    bool keeps_recorded = false;
    std::string name = {}; // its runner name, for messages
};

/// A recorded match as the rule a fork of it is played by: up to the fork turn the server is
/// given, for every bot, the answer the recording holds with the outcome it had (a timeout
/// stays a timeout), and what the server sends is checked against what it sent then.
///
/// A bot's messages that the runner delivered form a prefix of what the server sent it: once
/// a bot is out (exited, stopped, its input closed), every later message is answered DIED and
/// leaves no record. So the k-th message of the server is the k-th recorded one, and a message
/// beyond the recorded ones was not delivered. A run that is itself a fork holds one such
/// prefix per stretch of play (from 0, from each earlier fork turn); `segment_starts` names
/// them, and the messages of a stretch are matched against its records only.
class ForkScript {
public:
    /// `bots` in the runner's order; `frame_digests` those of the recorded replay's frames, at
    /// least the first `at` + 1; `segment_starts` ascending, the first 0, all below `at`.
    ForkScript(std::uint32_t at, std::vector<std::uint32_t> segment_starts,
               std::vector<RecordedBot> bots, std::vector<std::uint64_t> frame_digests);

    [[nodiscard]] std::uint32_t at() const { return at_; }
    [[nodiscard]] std::size_t bots() const { return bots_.size(); }
    /// Whether the bot is played by its recording throughout, with no program.
    [[nodiscard]] bool keeps_recorded(std::size_t bot) const { return bots_[bot].keeps_recorded; }
    /// Whether the server's messages to the bot in this turn are answered from the recording.
    [[nodiscard]] bool scripted(std::size_t bot, std::uint32_t turn) const;
    /// What became of this message of the server in the recording: none when it was not
    /// delivered (the bot was out), else the answer the server got. An error says where the
    /// recording holds another message: it is not of this game.
    [[nodiscard]] std::expected<std::optional<RecordedAnswer>, std::string>
    message(std::size_t bot, std::uint32_t turn, bool init, const std::vector<std::string>& body);
    /// Checks the server's next observer frame against the recorded one, while the frames are
    /// those of turns before the fork turn.
    [[nodiscard]] std::expected<void, std::string> frame(std::string_view text);

private:
    [[nodiscard]] std::expected<std::optional<RecordedAnswer>, std::string>
    replayed(std::size_t bot, std::uint32_t turn, bool init, const std::vector<std::string>& body);
    [[nodiscard]] std::optional<RecordedAnswer> kept(std::size_t bot, std::uint32_t turn,
                                                     bool init) const;

    std::uint32_t at_;
    std::vector<std::uint32_t> segment_starts_;
    std::vector<RecordedBot> bots_;
    std::vector<std::size_t> next_; // each bot's next recorded exchange
    std::vector<std::uint64_t> frame_digests_;
    std::size_t frames_seen_ = 0;
};

/// The digest a fork compares frames by.
[[nodiscard]] std::uint64_t frame_digest(std::string_view frame);

/// The answer the server got for a recorded exchange.
[[nodiscard]] RecordedAnswer recorded_answer(const RecordedExchange& exchange);

} // namespace gridarena
