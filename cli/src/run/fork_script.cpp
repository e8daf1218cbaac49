#include "run/fork_script.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace gridarena {

namespace {

// The first line where two messages differ, for the user; both are shown, cut short.
std::string first_difference(const std::vector<std::string>& now,
                             const std::vector<std::string>& recorded) {
    const auto shown = [](const std::vector<std::string>& lines, std::size_t i) {
        if (i >= lines.size()) {
            return std::string("(no such line)");
        }
        auto line = lines[i];
        if (line.size() > 60) {
            line = line.substr(0, 60) + "...";
        }
        return fmt::format("\"{}\"", line);
    };
    std::size_t i = 0;
    while (i < now.size() && i < recorded.size() && now[i] == recorded[i]) {
        ++i;
    }
    return fmt::format("line {} is {} now, {} in the recording", i + 1, shown(now, i),
                       shown(recorded, i));
}

std::string_view kind_name(bool init) {
    return init ? "INIT" : "TURN";
}

} // namespace

std::uint64_t frame_digest(std::string_view frame) {
    // FNV-1a: the digest only has to tell two frames of the same match apart.
    std::uint64_t h = 14695981039346656037ULL;
    for (const char c : frame) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ULL;
    }
    return h;
}

RecordedAnswer recorded_answer(const RecordedExchange& exchange) {
    switch (exchange.end) {
    case IoKind::Answered:
        return {RecordedAnswer::End::Answered, exchange.end_detail,
                exchange.answer.value_or(std::vector<std::string>{})};
    case IoKind::Timeout:
        return {RecordedAnswer::End::Timeout, exchange.end_detail, {}};
    case IoKind::Refused:
        return {RecordedAnswer::End::Refused, exchange.end_detail, {}};
    default:
        // The bot was out before its answer came: the server was told so.
        return {RecordedAnswer::End::Died, {}, {}};
    }
}

ForkScript::ForkScript(std::uint32_t at, std::vector<std::uint32_t> segment_starts,
                       std::vector<RecordedBot> bots, std::vector<std::uint64_t> frame_digests)
    : at_(at), segment_starts_(std::move(segment_starts)), bots_(std::move(bots)),
      next_(bots_.size()), frame_digests_(std::move(frame_digests)) {
    if (segment_starts_.empty() || segment_starts_.front() != 0) {
        segment_starts_.insert(segment_starts_.begin(), 0);
    }
}

bool ForkScript::scripted(std::size_t bot, std::uint32_t turn) const {
    return turn < at_ || bots_[bot].keeps_recorded;
}

std::expected<std::optional<RecordedAnswer>, std::string>
ForkScript::message(std::size_t bot, std::uint32_t turn, bool init,
                    const std::vector<std::string>& body) {
    if (turn < at_) {
        return replayed(bot, turn, init, body);
    }
    return kept(bot, turn, init);
}

std::expected<std::optional<RecordedAnswer>, std::string>
ForkScript::replayed(std::size_t bot, std::uint32_t turn, bool init,
                     const std::vector<std::string>& body) {
    const auto& exchanges = bots_[bot].exchanges;
    std::size_t& next = next_[bot];
    // Past the stretch's records, the bot was out until the stretch ends.
    const auto after = std::ranges::upper_bound(segment_starts_, turn);
    const std::uint32_t segment_end = after == segment_starts_.end() ? at_ : *after;
    if (next >= exchanges.size() || exchanges[next].turn >= segment_end) {
        return std::nullopt;
    }
    const auto& recorded = exchanges[next];
    if (recorded.turn != turn || (recorded.kind == "INIT") != init) {
        return std::unexpected(fmt::format("the server sends {} {} where the recording holds {} {}",
                                           kind_name(init), turn, recorded.kind, recorded.turn));
    }
    if (recorded.message != body) {
        return std::unexpected(fmt::format("the server's {} {} differs from the recorded one: {}",
                                           kind_name(init), turn,
                                           first_difference(body, recorded.message)));
    }
    ++next;
    return recorded_answer(recorded);
}

// After the fork turn a recorded bot gives the answer it gave in the same turn: its moves stay
// those of their turn even where its deaths now come at other times. A turn it has no answer
// for (it was out then) gets an empty answer, an INIT the class of its last INIT before; past
// its last record it is out.
std::optional<RecordedAnswer> ForkScript::kept(std::size_t bot, std::uint32_t turn,
                                               bool init) const {
    const auto& exchanges = bots_[bot].exchanges;
    if (exchanges.empty() || turn > exchanges.back().turn) {
        return std::nullopt;
    }
    const auto by_turn = [](const RecordedExchange& e) { return e.turn; };
    const auto first = std::ranges::lower_bound(exchanges, turn, {}, by_turn);
    for (auto it = first; it != exchanges.end() && it->turn == turn; ++it) {
        if ((it->kind == "INIT") == init) {
            return recorded_answer(*it);
        }
    }
    if (!init) {
        return RecordedAnswer{RecordedAnswer::End::Answered, "0.0", {}};
    }
    const auto is_init = [](const RecordedExchange& e) { return e.kind == "INIT"; };
    auto before = std::find_if(std::make_reverse_iterator(first), exchanges.rend(), is_init);
    if (before != exchanges.rend()) {
        return recorded_answer(*before);
    }
    auto later = std::find_if(first, exchanges.end(), is_init);
    if (later != exchanges.end()) {
        return recorded_answer(*later);
    }
    return std::nullopt;
}

std::expected<void, std::string> ForkScript::frame(std::string_view text) {
    const std::size_t index = frames_seen_++;
    // The opening frame follows the first INITs, which belong to turn 0.
    if (at_ == 0 || index > at_) {
        return {};
    }
    if (index < frame_digests_.size() && frame_digest(text) != frame_digests_[index]) {
        return std::unexpected(
            index == 0
                ? std::string("the opening frame differs from the recorded one")
                : fmt::format("the frame of turn {} differs from the recorded one", index - 1));
    }
    if (index == 0) {
        return {};
    }
    // A turn's frame comes after every message of the turn: what the recording holds of it
    // the server has sent.
    const auto turn = static_cast<std::uint32_t>(index - 1);
    for (std::size_t bot = 0; bot < bots_.size(); ++bot) {
        const auto& exchanges = bots_[bot].exchanges;
        if (next_[bot] < exchanges.size() && exchanges[next_[bot]].turn <= turn) {
            const auto& missing = exchanges[next_[bot]];
            return std::unexpected(
                fmt::format("{}: the recording holds {} {}, which the server did not send",
                            bots_[bot].name, missing.kind, missing.turn));
        }
    }
    return {};
}

} // namespace gridarena
