#pragma once

#include "runner/channel.hpp"

#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace arena {

/// Writes numbers and pieces of text into room made for them beforehand (see
/// `append_in_place`); a number takes at most `number_room` characters.
class TextCursor {
public:
    static constexpr std::size_t number_room = 24;

    explicit TextCursor(char* at) : at_(at) {}

    /// An integer in decimal, as std::to_string writes it.
    template <std::integral Integer>
    TextCursor& decimal(Integer value) {
        at_ = std::to_chars(at_, at_ + number_room, value).ptr;
        return *this;
    }
    /// `format_float(value)`.
    TextCursor& real(float value) {
        // Whole numbers below 1e6, zeros included, have at most six digits, so the general form
        // writes them as integers. Most coordinates, speeds and damages of a match are whole:
        // they are written here, inline, several times faster than six digits are found.
        const float magnitude = std::fabs(value);
        if (magnitude < 1e6F) {
            const auto whole = static_cast<std::uint32_t>(magnitude);
            if (static_cast<float>(whole) == magnitude) {
                if (std::signbit(value)) {
                    put('-');
                }
                return decimal(whole);
            }
        }
        return fraction(value);
    }
    TextCursor& put(char c) {
        *at_++ = c;
        return *this;
    }
    TextCursor& put(std::string_view text) {
        std::memcpy(at_, text.data(), text.size());
        at_ += text.size();
        return *this;
    }

    [[nodiscard]] char* end() const { return at_; }

private:
    // `real` for every value that is not a whole number below 1e6.
    TextCursor& fraction(float value);

    char* at_;
};

/// Makes `room` characters at the end of `text`, lets `write(cursor)` fill them and keeps what
/// it wrote; it must write no more than `room`. Text built this way costs no check or call per
/// piece.
template <typename Write>
void append_in_place(std::string& text, std::size_t room, Write&& write) {
    const std::size_t old = text.size();
    text.resize_and_overwrite(old + room, [&](char* data, std::size_t) {
        TextCursor cursor(data + old);
        write(cursor);
        return static_cast<std::size_t>(cursor.end() - data);
    });
}

/// Appends an integer in decimal, as std::to_string writes it, without a temporary string.
template <std::integral Integer>
void append_decimal(std::string& text, Integer value) {
    append_in_place(text, TextCursor::number_room,
                    [value](TextCursor& cursor) { cursor.decimal(value); });
}
/// Appends `format_float(value)`.
void append_float(std::string& text, float value);

/// The room `put_pieces(cursor, pieces...)` takes at most.
template <typename... Pieces>
std::size_t pieces_room(const Pieces&... pieces) {
    const auto room = []<typename Piece>(const Piece& piece) -> std::size_t {
        if constexpr (std::same_as<Piece, char>) {
            return 1;
        } else if constexpr (std::integral<Piece>) {
            return TextCursor::number_room;
        } else {
            return std::string_view(piece).size();
        }
    };
    return (room(pieces) + ... + 0);
}

/// Writes each of `pieces` as a stream writes it: text and characters as they stand, integers
/// in decimal.
template <typename... Pieces>
void put_pieces(TextCursor& cursor, const Pieces&... pieces) {
    const auto write = [&cursor]<typename Piece>(const Piece& piece) {
        if constexpr (std::same_as<Piece, char>) {
            cursor.put(piece);
        } else if constexpr (std::integral<Piece>) {
            // A stream writes one-byte integers as characters; none is written as a number.
            static_assert(sizeof(Piece) > 1 && !std::same_as<Piece, bool>);
            cursor.decimal(piece);
        } else {
            cursor.put(std::string_view(piece));
        }
    };
    (write(pieces), ...);
}

/// Appends `pieces` as `put_pieces` writes them. The room for all of them is made at once.
template <typename... Pieces>
void append_pieces(std::string& text, const Pieces&... pieces) {
    append_in_place(text, pieces_room(pieces...),
                    [&pieces...](TextCursor& cursor) { put_pieces(cursor, pieces...); });
}
/// Appends `section_header(keyword, count)`.
void append_section_header(std::string& text, std::string_view keyword, std::uint64_t count);

/// A 32-bit float in general notation with 6 significant digits ("2.5", "1.23457e+06").
[[nodiscard]] std::string format_float(float value);
/// A section header line: keyword, a space, the line count, a line feed.
[[nodiscard]] std::string section_header(std::string_view keyword, std::uint64_t count);

/// "TO PLAYER" with the runner name and a label for humans reading the traffic; `text` is an
/// INIT or TURN text, every line ended.
[[nodiscard]] Message player_message(std::string_view runner_name, std::string_view label,
                                     std::string text);
/// "READ PLAYER": asks the runner for the player's answer, which comes as the reply body.
[[nodiscard]] Message read_player_message(std::string_view runner_name);
/// Gives `message` the header of `player_message(runner_name, label, ...)`, in the room its
/// header already has; the body is left as it is.
void address_to_player(Message& message, std::string_view runner_name, std::string_view label);
/// Makes `message` `read_player_message(runner_name)`, in the room it already has.
void address_read_player(Message& message, std::string_view runner_name);

} // namespace arena
