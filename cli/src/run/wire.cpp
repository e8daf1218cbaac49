/*
 * Turns raw bytes from the server and the bots into framed messages, and builds the framed text
 * that goes back. Both readers pass their bytes through a LineSplitter, collect lines until a lone
 * "." and queue the result, so a caller feeds whatever chunk it has and then calls next() until it
 * gives nothing. They differ on size: MessageReader stops for good once a message passes its
 * limit, while AnswerReader drops the one answer and goes on with the following one.
 */
#include "run/wire.hpp"

#include <charconv>

namespace gridarena {

ServerMessage classify_message(std::string header, std::vector<std::string> body) {
    ServerMessage m;
    m.body = std::move(body);
    const std::string_view h{header};
    constexpr std::string_view to_player = "TO PLAYER ";
    constexpr std::string_view read_player = "READ PLAYER ";
    if (h.starts_with(to_player)) {
        // "TO PLAYER a_1 x y" gives player "a_1" and label "x y". With no second space the whole
        // rest is the player and the label stays empty; an empty player makes the message Unknown.
        const auto rest = h.substr(to_player.size());
        const auto space = rest.find(' ');
        m.player = std::string(rest.substr(0, space));
        if (space != std::string_view::npos) {
            m.label = std::string(rest.substr(space + 1));
        }
        m.kind = m.player.empty() ? MessageKind::Unknown : MessageKind::ToPlayer;
    } else if (h.starts_with(read_player)) {
        m.player = std::string(h.substr(read_player.size()));
        m.kind = m.player.empty() ? MessageKind::Unknown : MessageKind::ReadPlayer;
    } else if (h == "TO OBSERVER") {
        m.kind = MessageKind::ToObserver;
    } else if (h == "SCORES") {
        m.kind = MessageKind::Scores;
    } else if (h == "END") {
        m.kind = MessageKind::End;
    }
    // The move has to come last, because h is a view into header and every test above reads
    // through it.
    m.header = std::move(header);
    return m;
}

void LineSplitter::feed(std::string_view bytes) {
    // Compact before growing so that a long match does not keep every byte it has read.
    if (start_ > 0 && start_ * 2 >= buffer_.size()) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(bytes);
}

std::optional<std::string> LineSplitter::next_line() {
    const auto end = buffer_.find('\n', start_);
    if (end == std::string::npos) {
        return std::nullopt;
    }
    auto stop = end;
    // The check against start_ keeps an empty line from looking at the last byte of the line
    // before it.
    if (stop > start_ && buffer_[stop - 1] == '\r') {
        --stop;
    }
    std::string line = buffer_.substr(start_, stop - start_);
    start_ = end + 1;
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    return line;
}

void MessageReader::feed(std::string_view bytes) {
    if (over_limit_) {
        return;
    }
    lines_.feed(bytes);
    while (auto line = lines_.next_line()) {
        // The splitter has removed the line feed, so 1 is added back for it. The header and the
        // closing "." line count towards the limit as well.
        size_ += line->size() + 1;
        if (size_ > limit_) {
            // size_ stays above the limit here, so the test after the loop is sure to set
            // over_limit_.
            break;
        }
        if (!header_) {
            header_ = std::move(*line);
            continue;
        }
        if (*line == ".") {
            ready_.push_back(classify_message(std::move(*header_), std::move(body_)));
            header_.reset();
            body_.clear();
            size_ = 0;
            continue;
        }
        body_.push_back(std::move(*line));
    }
    // What is left is the line not yet ended: it counts too.
    if (size_ + lines_.pending_bytes() > limit_) {
        // Only the unfinished message is thrown away. Messages already in ready_ can still be
        // fetched with next().
        over_limit_ = true;
        lines_.drop_pending();
        header_.reset();
        body_.clear();
    }
}

std::optional<ServerMessage> MessageReader::next() {
    if (ready_.empty()) {
        return std::nullopt;
    }
    auto message = std::move(ready_.front());
    ready_.pop_front();
    return message;
}

void AnswerReader::add_line(std::string line) {
    if (line == ".") {
        if (too_large_) {
            // TooLarge was queued when the limit was passed; Ended now tells the caller that the
            // refused answer is over and the next line belongs to a new one.
            events_.push_back(AnswerEvent{AnswerEvent::Kind::Ended, {}});
        } else {
            events_.push_back(AnswerEvent{AnswerEvent::Kind::Answer, std::move(current_)});
        }
        current_.clear();
        size_ = 0;
        too_large_ = false;
        return;
    }
    if (too_large_) {
        return;
    }
    // With a limit of 10, two lines of four characters count 5 each and are accepted; any further
    // line, even an empty one, refuses the answer. The "." line is not counted, since it returned
    // above.
    size_ += line.size() + 1;
    if (size_ > limit_) {
        too_large_ = true;
        current_.clear();
        events_.push_back(AnswerEvent{AnswerEvent::Kind::TooLarge, {}});
        return;
    }
    current_.push_back(std::move(line));
}

void AnswerReader::feed(std::string_view bytes) {
    lines_.feed(bytes);
    while (auto line = lines_.next_line()) {
        add_line(std::move(*line));
    }
    // A line that never ends must not grow without bound either.
    if (lines_.pending_bytes() > 0 && size_ + lines_.pending_bytes() > limit_) {
        lines_.drop_pending();
        if (!too_large_) {
            too_large_ = true;
            current_.clear();
            events_.push_back(AnswerEvent{AnswerEvent::Kind::TooLarge, {}});
        }
        // The dropped bytes may have been the start of a "." line; a lone "." line still ends
        // the answer because the next line feed starts a fresh line.
        size_ = limit_;
    }
}

std::vector<std::string> AnswerReader::unfinished() const {
    if (too_large_) {
        return {};
    }
    // Works on a copy, so the reader's state is unchanged and the call can be repeated.
    auto lines = current_;
    if (!lines_.pending().empty()) {
        lines.emplace_back(lines_.pending());
    }
    return lines;
}

std::optional<AnswerEvent> AnswerReader::next() {
    if (events_.empty()) {
        return std::nullopt;
    }
    auto event = std::move(events_.front());
    events_.pop_front();
    return event;
}

std::string format_reply(std::string_view status, const std::vector<std::string>& body) {
    std::string out{status};
    out.push_back('\n');
    for (const auto& line : body) {
        out += line;
        out.push_back('\n');
    }
    // The "." line is written even for an empty body, so the shortest reply is the status line
    // followed by ".".
    out += ".\n";
    return out;
}

std::string format_bot_message(const std::vector<std::string>& body) {
    std::string out;
    for (const auto& line : body) {
        out += line;
        out.push_back('\n');
    }
    out += ".\n";
    return out;
}

std::optional<std::uint32_t> message_turn(const std::vector<std::string>& body) {
    if (body.empty()) {
        return std::nullopt;
    }
    const std::string_view first{body.front()};
    const auto space = first.find(' ');
    if (space == std::string_view::npos) {
        return std::nullopt;
    }
    const auto number = first.substr(space + 1);
    std::uint32_t turn = 0;
    const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), turn);
    // The number must fill the rest of the line: "TURN 12" gives 12, while "TURN 12 x", "TURN -1"
    // and a value above 32 bits give nothing.
    if (ec != std::errc{} || ptr != number.data() + number.size()) {
        return std::nullopt;
    }
    return turn;
}

} // namespace gridarena
