#pragma once

#include "view/run_folder.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace gridarena {

/// One HTML file holding the viewer and the compressed replay, log and bot transcripts of a run;
/// it works opened straight from disk, with no server.
[[nodiscard]] std::expected<std::string, std::string> build_export_html(const RunFiles& files);

[[nodiscard]] std::string gzip_compress(std::string_view data);
[[nodiscard]] std::string base64_encode(std::string_view data);

} // namespace gridarena
