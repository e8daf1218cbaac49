#pragma once

#include "runner/runner_link.hpp"

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

namespace arena {

/// A 32-bit float in general notation with 6 significant digits ("2.5", "1.23457e+06").
[[nodiscard]] std::string format_float(float value);
/// A section header line: keyword, a space, the line count, a line feed.
[[nodiscard]] std::string section_header(std::string_view keyword, std::uint64_t count);

/// Sends READ PLAYER for `runner_name` and returns the reply body; stores the status.
[[nodiscard]] std::istringstream read_player_reply(RunnerLink& link, const std::string& runner_name,
                                                   ReplyStatus& status);

} // namespace arena
