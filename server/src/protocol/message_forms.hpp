#pragma once

#include "runner/channel.hpp"

#include <charconv>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

namespace arena {

/// Appends an integer in decimal, as std::to_string writes it, without a temporary string.
template <std::integral Integer>
void append_decimal(std::string& text, Integer value) {
    char digits[24];
    const char* const end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text.append(digits, static_cast<std::size_t>(end - digits));
}
/// Appends `format_float(value)`.
void append_float(std::string& text, float value);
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

} // namespace arena
