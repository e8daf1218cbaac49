#pragma once

#include <CLI/App.hpp>
#include <filesystem>
#include <optional>
#include <string>

namespace gridarena {

/// Where the pages a bot author reads are: the README, the tutorial, the rules, the protocol
/// and the kits.
struct DocsPlace {
    std::filesystem::path docs;  ///< the folder of README.md and docs/
    std::filesystem::path kits;  ///< the folder of the kits, each with its README and samples
};

/// The pages of an install beside `program_dir` (PREFIX/bin: PREFIX/share/doc/gridarena and
/// PREFIX/share/gridarena/kits), else those of `source_dir`, the tree the program was built
/// from; none when neither holds the rules page.
[[nodiscard]] std::optional<DocsPlace> find_docs(const std::filesystem::path& program_dir,
                                                 const std::filesystem::path& source_dir);

/// Registers `gridarena docs`, which prints where the pages are.
void register_docs_command(CLI::App& app);

} // namespace gridarena
