#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace gridarena {

/// Splits a command line into words the way a POSIX shell quotes them: blanks separate words,
/// single quotes keep everything literally, double quotes keep everything but \" \\ \$ \`,
/// a backslash outside quotes escapes the next character. No expansion of any kind happens.
[[nodiscard]] std::expected<std::vector<std::string>, std::string>
split_shell_words(std::string_view text);

/// Joins words so that split_shell_words gives them back (for messages and logs).
[[nodiscard]] std::string join_shell_words(const std::vector<std::string>& words);

} // namespace gridarena
