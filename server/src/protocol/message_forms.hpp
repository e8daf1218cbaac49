#pragma once

#include "runner/channel.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace arena {

/// A 32-bit float in general notation with 6 significant digits ("2.5", "1.23457e+06").
[[nodiscard]] std::string format_float(float value);
/// A section header line: keyword, a space, the line count, a line feed.
[[nodiscard]] std::string section_header(std::string_view keyword, std::uint64_t count);

/// "TO PLAYER" with the runner name and a label for humans reading the traffic; `text` is an
/// INIT or TURN text, every line ended.
[[nodiscard]] Message player_message(const std::string& runner_name, const std::string& label,
                                     std::string text);
/// "READ PLAYER": asks the runner for the player's answer, which comes as the reply body.
[[nodiscard]] Message read_player_message(const std::string& runner_name);

} // namespace arena
