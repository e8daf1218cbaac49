#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gridarena {

/// The name among `names` closest to a mistyped `word`: within two edits (a swap of two
/// neighbouring letters counts as one), or one that begins with the word. None when no name
/// is that close, so that a word unlike every command gets no guess.
[[nodiscard]] std::optional<std::string> nearest_name(std::string_view word,
                                                      const std::vector<std::string>& names);

/// What `gridarena` says of a word where a command was expected: the word, the nearest
/// command when there is one, and every command of that level. `path` is the program and the
/// commands before the word ("gridarena", "gridarena map").
[[nodiscard]] std::string unknown_command_message(std::string_view path, std::string_view word,
                                                  const std::vector<std::string>& names);

/// What `gridarena` says when a command was expected and none was given.
[[nodiscard]] std::string missing_command_message(std::string_view path,
                                                  const std::vector<std::string>& names);

/// What `gridarena` says of a flag (`--plyer`, `--turns=3`) that `path`'s command does not
/// have: the flag, the nearest of the command's flags `names` (each with its dashes) when there
/// is one, and where the command lists them.
[[nodiscard]] std::string unknown_option_message(std::string_view path, std::string_view word,
                                                 const std::vector<std::string>& names);

} // namespace gridarena
