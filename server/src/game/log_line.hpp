#pragma once

#include "game/game.hpp"
#include "protocol/message_forms.hpp"

#include <concepts>
#include <ostream>
#include <string>
#include <string_view>

namespace arena {

namespace detail {

template <typename Piece>
void append_log_piece(std::string& line, const Piece& piece) {
    if constexpr (std::same_as<Piece, char>) {
        line.push_back(piece);
    } else if constexpr (std::integral<Piece>) {
        // A stream writes one-byte integers as characters; none is logged as a number.
        static_assert(sizeof(Piece) > 1 && !std::same_as<Piece, bool>);
        append_decimal(line, piece);
    } else {
        line.append(std::string_view(piece));
    }
}

} // namespace detail

/// Writes one log line (or several, when the pieces hold line feeds) built from `pieces` in the
/// game's scratch string: text and characters as they stand, integers in decimal, as a stream
/// writes them. The log sees a single write instead of one insertion per piece.
template <typename... Pieces>
void log_line(Game& game, const Pieces&... pieces) {
    std::string& line = game.log_scratch;
    line.clear();
    (detail::append_log_piece(line, pieces), ...);
    game.log->write(line.data(), static_cast<std::streamsize>(line.size()));
}

} // namespace arena
