/*
 * Finds the folder that holds the documentation and prints, for `gridarena docs`, which pages and
 * kits it offers. The command's callback passes the program's own directory and the built-in
 * source path to find_docs, which accepts a place only when the rules page is there. The callback
 * then lists the pages of the table that exist under that place, or ends with status 1 when there
 * is none.
 */
#include "new/docs_command.hpp"

#include "common/own_program.hpp"

#include <CLI/CLI.hpp>
#include <array>
#include <fmt/format.h>
#include <string_view>

namespace gridarena {
namespace fs = std::filesystem;

namespace {

struct Page {
    std::string_view path;
    std::string_view what;
};

// Paths are relative to DocsPlace::docs, so one table serves both the installed pages and the
// source tree.
constexpr std::array<Page, 8> pages{{
    {"README.md", "the guide: matches, tournaments, a ladder, the viewer, forking a match"},
    {"docs/tutorial.md", "from an empty folder to a bot that beats the sample hunter"},
    {"docs/rules.md", "the rules of the game: classes, shots, sight, zones, a turn's order"},
    {"docs/protocol.md", "every message a bot reads and answers, with a real match's examples"},
    {"docs/server.md", "arena-server driven by hand: a whole match, every message and the log"},
    {"docs/tournaments.md", "tournament files, flags, results, the report, resuming, Slurm"},
    {"docs/ladder.md", "hosting a ladder: uploads, matchmaking, ratings, storage, the HTTP API"},
    {"docs/sandbox.md", "running bots you do not trust: what the sandbox enforces and what not"},
}};

bool holds_rules(const fs::path& docs) {
    // With an error code, a path that cannot be examined counts as absent instead of throwing.
    std::error_code ec;
    return fs::is_regular_file(docs / "docs" / "rules.md", ec);
}

} // namespace

std::optional<DocsPlace> find_docs(const fs::path& program_dir, const fs::path& source_dir) {
    // /opt/ga/bin gives /opt/ga here, and so /opt/ga/share/doc/gridarena below. A trailing slash
    // would leave the bin folder itself as the prefix.
    const fs::path prefix = program_dir.parent_path();
    if (DocsPlace installed{prefix / "share" / "doc" / "gridarena", prefix / "share" / "gridarena" / "kits"};
        holds_rules(installed.docs)) {
        return installed;
    }
    // An empty source_dir would otherwise test docs/rules.md relative to the current directory.
    if (!source_dir.empty() && holds_rules(source_dir)) {
        return DocsPlace{source_dir, source_dir / "kits"};
    }
    return std::nullopt;
}

void register_docs_command(CLI::App& app) {
    auto* cmd = app.add_subcommand("docs", "Say where the tutorial, the rules, the protocol and the kits are");
    cmd->callback([] {
        const auto place = find_docs(own_directory(), GRIDARENA_SOURCE_DIR);
        if (!place) {
            fmt::print(stderr, "gridarena: no documentation found: neither an install beside {} "
                               "nor the source tree it was built from ({}) holds docs/rules.md\n",
                       own_directory().string(), GRIDARENA_SOURCE_DIR);
            throw CLI::RuntimeError(1);
        }
        fmt::print("The pages, in {}:\n", place->docs.string());
        std::error_code ec;
        for (const Page& page : pages) {
            if (fs::is_regular_file(place->docs / page.path, ec)) {
                fmt::print("  {:<20} {}\n", page.path, page.what);
            }
        }
        fmt::print("The kits, each with its README and sample bots: {}\n", place->kits.string());
    });
}

} // namespace gridarena
