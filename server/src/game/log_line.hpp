#pragma once

#include "game/game.hpp"
#include "protocol/message_forms.hpp"

#include <cstddef>
#include <ios>
#include <ostream>
#include <streambuf>
#include <string>

namespace arena {

/// Writes one log line (or several, when the pieces hold line feeds) built from `pieces`: text
/// and characters as they stand, integers in decimal, as a stream writes them. The log sees a
/// single write instead of one insertion per piece.
///
/// The line is built on the stack, where a bot turn's three lines find their room warm; only a
/// line longer than that (a very long runner name) takes a string of its own. It goes straight
/// to the stream's buffer: the log stream is tied to nothing and needs no formatting, so the
/// stream's own write (a sentry built and torn down, its state checked) would only add code
/// that every bot turn runs three times with cold caches. A stream that has failed takes no
/// more lines, as its own write would not.
template <typename... Pieces>
void log_line(Game& game, const Pieces&... pieces) {
    constexpr std::size_t stack_room = 256;
    const std::size_t room = pieces_room(pieces...);
    char stack[stack_room];
    std::string long_line;
    char* start = stack;
    if (room > stack_room) {
        long_line.resize(room);
        start = long_line.data();
    }
    TextCursor cursor(start);
    put_pieces(cursor, pieces...);
    std::ostream& log = *game.log;
    if (std::streambuf* buffer = log.rdbuf(); buffer != nullptr && log.good()) {
        const auto size = static_cast<std::streamsize>(cursor.end() - start);
        if (buffer->sputn(start, size) != size) {
            log.setstate(std::ios::badbit);
        }
    }
}

} // namespace arena
