#include "view/run_folder.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

namespace gridarena {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> existing_file(const fs::path& path) {
    std::error_code error;
    if (fs::is_regular_file(path, error)) {
        return path;
    }
    return std::nullopt;
}

} // namespace

bool is_safe_bot_name(std::string_view name) {
    if (name.empty() || name.size() > 200 || name.front() == '.') {
        return false;
    }
    return std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '.';
    });
}

RunFiles live_run_files(const fs::path& folder) {
    return RunFiles{folder, folder / "replay.jsonl", folder / "server.log", folder / "results.json",
                    folder / "match.json"};
}

std::expected<RunFiles, std::string> find_run_files(const fs::path& path) {
    std::error_code error;
    if (fs::is_directory(path, error)) {
        RunFiles files{path, existing_file(path / "replay.jsonl"),
                       existing_file(path / "server.log"), existing_file(path / "results.json"),
                       existing_file(path / "match.json")};
        if (!files.replay) {
            files.replay = existing_file(path / "replay.jsonl.gz");
        }
        if (!files.replay) {
            return std::unexpected("no replay.jsonl in " + path.string());
        }
        return files;
    }
    if (!fs::is_regular_file(path, error)) {
        return std::unexpected("no such replay file or run folder: " + path.string());
    }
    const auto name = path.filename().string();
    if (name == "replay.jsonl" || name == "replay.jsonl.gz") {
        const auto folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
        return RunFiles{folder, path, existing_file(folder / "server.log"),
                        existing_file(folder / "results.json"),
                        existing_file(folder / "match.json")};
    }
    return RunFiles{{}, path, std::nullopt, std::nullopt, std::nullopt};
}

std::vector<std::string> bot_transcripts(const RunFiles& files) {
    std::vector<std::string> names;
    if (files.folder.empty()) {
        return names;
    }
    std::error_code error;
    for (fs::directory_iterator entry(files.folder / "bots", error), end; !error && entry != end;
         entry.increment(error)) {
        const auto& path = entry->path();
        if (path.extension() != ".io" || !entry->is_regular_file(error)) {
            continue;
        }
        auto name = path.stem().string();
        if (is_safe_bot_name(name)) {
            names.push_back(std::move(name));
        }
    }
    std::ranges::sort(names);
    return names;
}

fs::path transcript_path(const RunFiles& files, const std::string& bot) {
    return files.folder / "bots" / (bot + ".io");
}

std::expected<std::string, std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::unexpected("cannot open " + path.string());
    }
    std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        return std::unexpected("cannot read " + path.string());
    }
    return content;
}

} // namespace gridarena
