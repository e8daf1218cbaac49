#pragma once

#include "view/run_folder.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace gridarena {

/// One HTML file holding the viewer and the compressed replay, log and bot transcripts of a run;
/// it works opened straight from disk, with no server. Without a run it is the bare viewer, which
/// opens replay files picked or dropped on it.
[[nodiscard]] std::expected<std::string, std::string>
build_export_html(const std::optional<RunFiles>& run);

[[nodiscard]] std::string base64_encode(std::string_view data);

} // namespace gridarena
