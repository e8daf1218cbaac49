#pragma once

#include "game/game.hpp"
#include "protocol/message_forms.hpp"

#include <ios>
#include <ostream>
#include <streambuf>
#include <string>

namespace arena {

/// Writes one log line (or several, when the pieces hold line feeds) built from `pieces` in the
/// game's scratch string: text and characters as they stand, integers in decimal, as a stream
/// writes them. The log sees a single write instead of one insertion per piece.
///
/// The line goes straight to the stream's buffer: the log stream is tied to nothing and needs
/// no formatting, so the stream's own write (a sentry built and torn down, its state checked)
/// would only add code that every bot turn runs three times with cold caches. A stream that
/// has failed takes no more lines, as its own write would not.
template <typename... Pieces>
void log_line(Game& game, const Pieces&... pieces) {
    std::string& line = game.log_scratch;
    line.clear();
    append_pieces(line, pieces...);
    std::ostream& log = *game.log;
    if (std::streambuf* buffer = log.rdbuf(); buffer != nullptr && log.good()) {
        const auto size = static_cast<std::streamsize>(line.size());
        if (buffer->sputn(line.data(), size) != size) {
            log.setstate(std::ios::badbit);
        }
    }
}

} // namespace arena
