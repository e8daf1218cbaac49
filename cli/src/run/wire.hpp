#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gridarena {

/// The messages the server addresses to the runner.
enum class MessageKind { ToPlayer, ReadPlayer, ToObserver, Scores, End, Unknown };

/// One framed message from the server: its header line and the body lines before the "." line.
struct ServerMessage {
    MessageKind kind = MessageKind::Unknown;
    std::string header;
    std::string player; // TO PLAYER / READ PLAYER: the runner name
    std::string label;  // TO PLAYER: the rest of the header
    std::vector<std::string> body;
};

[[nodiscard]] ServerMessage classify_message(std::string header, std::vector<std::string> body);

/// Cuts a byte stream into lines; a carriage return before the line feed is dropped.
class LineSplitter {
public:
    void feed(std::string_view bytes);
    /// The next complete line, without its line end.
    std::optional<std::string> next_line();
    /// The line not yet ended.
    [[nodiscard]] std::string_view pending() const {
        return std::string_view(buffer_).substr(start_);
    }
    /// Bytes of the line not yet ended.
    [[nodiscard]] std::size_t pending_bytes() const { return buffer_.size() - start_; }
    /// Drops the bytes of the line not yet ended.
    void drop_pending() {
        buffer_.clear();
        start_ = 0;
    }

private:
    std::string buffer_;
    std::size_t start_ = 0;
};

/// The largest message the runner takes from the server: far above the opening frame of the
/// largest map, far below what would exhaust memory.
constexpr std::uint64_t server_message_limit = std::uint64_t{64} << 20;

/// Reassembles the server's messages from its standard output. A message that grows past
/// `limit` bytes (line ends counted) is an error: nothing more is read.
class MessageReader {
public:
    explicit MessageReader(std::uint64_t limit = server_message_limit) : limit_(limit) {}
    void feed(std::string_view bytes);
    std::optional<ServerMessage> next();
    [[nodiscard]] bool over_limit() const { return over_limit_; }
    [[nodiscard]] std::uint64_t limit() const { return limit_; }

private:
    std::uint64_t limit_;
    LineSplitter lines_;
    std::optional<std::string> header_;
    std::vector<std::string> body_;
    std::deque<ServerMessage> ready_;
    std::uint64_t size_ = 0; // of the message being read, its complete lines
    bool over_limit_ = false;
};

/// What a bot's standard output produced.
struct AnswerEvent {
    enum class Kind {
        Answer,   // a complete answer within the size limit
        TooLarge, // the answer in progress went over the limit (reported once per answer)
        Ended,    // the answer that went over the limit has reached its "." line
    };
    Kind kind = Kind::Answer;
    std::vector<std::string> lines;
};

/// Cuts a bot's output into answers ended by a "." line, refusing answers over `limit` bytes
/// (line ends counted) without keeping their bytes.
class AnswerReader {
public:
    explicit AnswerReader(std::uint64_t limit) : limit_(limit) {}
    void feed(std::string_view bytes);
    std::optional<AnswerEvent> next();
    /// True while the output is inside an answer that went over the limit.
    [[nodiscard]] bool in_refused_answer() const { return too_large_; }
    /// The lines of an answer not ended by a "." line (a last line without line end too),
    /// for an output that has closed; nothing of a refused answer.
    [[nodiscard]] std::vector<std::string> unfinished() const;

private:
    void add_line(std::string line);

    std::uint64_t limit_;
    LineSplitter lines_;
    std::vector<std::string> current_;
    std::uint64_t size_ = 0;
    bool too_large_ = false;
    std::deque<AnswerEvent> events_;
};

/// A reply to the server: status line, body lines, "." line.
[[nodiscard]] std::string format_reply(std::string_view status,
                                       const std::vector<std::string>& body = {});

/// The body of a player message ("TURN 12" ...) with the "." line the bot waits for.
[[nodiscard]] std::string format_bot_message(const std::vector<std::string>& body);

/// The turn a player message's first line names ("INIT 0", "TURN 12"), if any.
[[nodiscard]] std::optional<std::uint32_t> message_turn(const std::vector<std::string>& body);

} // namespace gridarena
