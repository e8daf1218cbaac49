#pragma once

#include "runner/channel.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace arena {

/// Cuts the runner's bytes into replies as they arrive, with no I/O of its own, by the rules of
/// `read_reply`: status line, body lines, terminator line, one carriage return dropped before
/// each line feed. Bytes after a reply stay for the next one.
class ReplyReader {
public:
    /// Adds bytes as they came in.
    void feed(std::string_view bytes);
    /// The next reply whose terminator line has come in.
    [[nodiscard]] std::optional<Reply> next();
    /// At the end of input: the reply it cut off, as far as it came (a last line without line
    /// feed included), or `Failed` with an empty body when no byte of one came. Everything fed
    /// so far is used up.
    [[nodiscard]] Reply cut_off();

private:
    // Takes one line without its line feed; true when it was the terminator of a reply.
    bool take(std::string_view line);

    std::string buffer_;
    std::size_t start_ = 0; // the first byte of `buffer_` not yet taken
    std::size_t scan_ = 0;  // no line feed from `start_` up to here
    bool in_reply_ = false; // its status line was taken
    Reply reply_;
};

} // namespace arena
