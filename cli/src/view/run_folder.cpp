#include "view/run_folder.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace gridarena {

namespace fs = std::filesystem;

namespace {

// Links are not followed: a file of the run is the file itself, never what a link points to.
std::optional<fs::path> existing_file(const fs::path& path) {
    std::error_code error;
    if (fs::symlink_status(path, error).type() == fs::file_type::regular) {
        return path;
    }
    return std::nullopt;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_;
};

std::expected<std::string, std::string> read_descriptor(const Descriptor& fd,
                                                        const fs::path& path) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::unexpected(path.string() + " is not a regular file");
    }
    std::string content;
    content.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const auto got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::unexpected("cannot read " + path.string() + ": " + std::strerror(errno));
        }
        if (got == 0) {
            return content;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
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
        if (path.extension() != ".io" ||
            entry->symlink_status(error).type() != fs::file_type::regular) {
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

fs::path bot_log_path(const RunFiles& files, const std::string& bot) {
    return files.folder / "bots" / (bot + ".log");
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

std::expected<std::string, std::string> read_run_file(const RunFiles& files, const fs::path& path) {
    if (files.folder.empty()) {
        return read_file(path);
    }
    const auto relative = path.lexically_relative(files.folder);
    std::vector<std::string> parts;
    for (const auto& part : relative) {
        if (part == "..") {
            return std::unexpected(path.string() + " is not inside the run folder");
        }
        if (part != "." && !part.empty()) {
            parts.push_back(part.string());
        }
    }
    if (parts.empty()) {
        return std::unexpected(path.string() + " is not a file of the run");
    }
    // The folder itself is the one the user named, so it may be reached through a link; below
    // it every step is opened without following one.
    auto dir = std::make_unique<Descriptor>(
        ::open(files.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir->get() < 0) {
        return std::unexpected("cannot open " + files.folder.string() + ": " +
                               std::strerror(errno));
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        // O_NONBLOCK: opening a planted FIFO must not hang the viewer; fstat then refuses it.
        const int flags =
            O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | (last ? O_NONBLOCK : O_DIRECTORY);
        auto next = std::make_unique<Descriptor>(::openat(dir->get(), parts[i].c_str(), flags));
        if (next->get() < 0) {
            const int error = errno;
            if (error == ELOOP || error == ENOTDIR) {
                return std::unexpected(path.string() + " is a link or not a regular file; " +
                                       "files of a run are only read as themselves");
            }
            return std::unexpected("cannot open " + path.string() + ": " + std::strerror(error));
        }
        dir = std::move(next);
    }
    return read_descriptor(*dir, path);
}

} // namespace gridarena
