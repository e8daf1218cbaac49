#pragma once

#include <span>
#include <string_view>

namespace gridarena {

/// One file of the browser viewer, built into the binary.
struct Asset {
    std::string_view path; // relative to the viewer folder, e.g. "js/main.js"
    std::string_view content_type;
    std::string_view data;
};

[[nodiscard]] std::span<const Asset> viewer_assets();
[[nodiscard]] const Asset* find_asset(std::string_view path);

} // namespace gridarena
