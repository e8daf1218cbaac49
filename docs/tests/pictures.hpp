#pragma once

#include <expected>
#include <string>
#include <vector>

namespace docs {

/// The file names of the pictures of docs/rules.md, in docs/pictures.
[[nodiscard]] std::vector<std::string> picture_names();

/// Draws every picture into `folder` (which must exist).
[[nodiscard]] std::expected<void, std::string> draw_pictures(const std::string& folder);

} // namespace docs
