#pragma once

#include "game/game.hpp"
#include "protocol/message_forms.hpp"

#include <ostream>
#include <string>

namespace arena {

/// Writes one log line (or several, when the pieces hold line feeds) built from `pieces` in the
/// game's scratch string: text and characters as they stand, integers in decimal, as a stream
/// writes them. The log sees a single write instead of one insertion per piece.
template <typename... Pieces>
void log_line(Game& game, const Pieces&... pieces) {
    std::string& line = game.log_scratch;
    line.clear();
    append_pieces(line, pieces...);
    game.log->write(line.data(), static_cast<std::streamsize>(line.size()));
}

} // namespace arena
