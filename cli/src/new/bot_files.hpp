#pragma once

#include <span>
#include <string_view>

namespace gridarena {

/// A file of the repository built into the program, by its path from the repository's top.
struct SourceFile {
    std::string_view path;
    std::string_view content;
};

/// The kits, their samples and the map that `gridarena new` writes into a bot folder.
[[nodiscard]] std::span<const SourceFile> bot_source_files();

} // namespace gridarena
