/*
 * Finds the files that make up a run on disk and reads them without leaving the run's folder. A
 * RunFiles value comes from find_run_files or live_run_files and is passed to the rest; an empty
 * `folder` in it marks a stand-alone replay, which has no transcripts and is opened by its plain
 * path. Reads go through open_run_file, whose RunFile owns the descriptor, and read_run_file and
 * read_transcript build on it to return whole texts. Transcripts are unpacked and get the shared
 * map back on the way. Failures to find, open or read come back as message strings in
 * std::expected.
 */
#include "view/run_folder.hpp"

#include "common/gzip.hpp"
#include "common/transcript_map.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace gridarena {

namespace fs = std::filesystem;

namespace {

// Links are not followed: a file of the run is the file itself, never what a link points to.
std::optional<fs::path> existing_file(const fs::path& path) {
    // The error_code overload keeps a missing file or an unreadable folder from throwing: the type
    // is then not `regular`, and the result is nullopt.
    std::error_code error;
    if (fs::symlink_status(path, error).type() == fs::file_type::regular) {
        return path;
    }
    return std::nullopt;
}

// Closes the descriptor it holds unless it was handed on.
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
    // Leaves -1 behind, so the destructor closes nothing and the caller owns the descriptor.
    [[nodiscard]] int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Checks the open descriptor rather than the path, so what was checked is what will be read, even
// if the name is replaced meanwhile. On success the RunFile takes over the descriptor; when the
// check fails, `fd` still holds it and closes it.
std::expected<std::unique_ptr<RunFile>, std::string> regular_file(Descriptor& fd,
                                                                  const fs::path& path) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::unexpected(path.string() + " is not a regular file");
    }
    return std::make_unique<RunFile>(fd.release(), static_cast<std::uint64_t>(st.st_size));
}

} // namespace

// The name becomes part of a file path, so only ASCII letters, digits, `_`, `-` and `.` pass: no
// slash can lead out of bots/, and refusing a leading dot rules out `..`. So `a_1` passes, while
// `../x` and `.a` do not.
bool is_safe_bot_name(std::string_view name) {
    if (name.empty() || name.size() > 200 || name.front() == '.') {
        return false;
    }
    return std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '.';
    });
}

// The paths are set without looking at the disk, so unlike in find_run_files a filled optional
// says nothing about existence; a file not yet written shows up as an error when it is opened.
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
        // The plain replay wins when both forms are there; the packed one is only looked for in
        // its absence.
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
        // A bare `replay.jsonl` has an empty parent path. It becomes `.`, because an empty folder
        // would mark the replay as stand-alone and lose its log and transcripts.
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
    // A run without a bots folder sets `error` at once, which ends the loop before its first turn
    // and leaves the list empty.
    std::error_code error;
    for (fs::directory_iterator entry(files.folder / "bots", error), end; !error && entry != end;
         entry.increment(error)) {
        const auto& path = entry->path();
        // For `a_1.io.gz` the extension is `.gz` and the stem is `a_1.io`, whose own extension is
        // `.io`; taking the stem twice below then gives `a_1`.
        const bool packed = path.extension() == ".gz" && path.stem().extension() == ".io";
        if ((path.extension() != ".io" && !packed) ||
            entry->symlink_status(error).type() != fs::file_type::regular) {
            continue;
        }
        auto name = packed ? path.stem().stem().string() : path.stem().string();
        if (is_safe_bot_name(name)) {
            names.push_back(std::move(name));
        }
    }
    std::ranges::sort(names);
    // A run being compressed may hold both for a moment.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

fs::path transcript_path(const RunFiles& files, const std::string& bot) {
    return files.folder / "bots" / (bot + ".io");
}

namespace {

// A transcript may unpack to this much at most: far beyond a real match's.
constexpr std::size_t largest_transcript = std::size_t{4} << 30;

// The file itself, or its compressed form, unpacked.
std::expected<std::string, std::string> read_maybe_packed(const RunFiles& files,
                                                          const fs::path& path) {
    std::error_code error;
    // Only an absent name falls through to the packed form. A link at the plain name counts as
    // present, since symlink_status does not follow it, and in a run folder read_run_file then
    // refuses it.
    if (fs::symlink_status(path, error).type() != fs::file_type::not_found) {
        return read_run_file(files, path);
    }
    const fs::path packed = path.string() + ".gz";
    auto text = read_run_file(files, packed);
    if (!text) {
        return text;
    }
    auto unpacked = gunzip(*text, largest_transcript);
    if (!unpacked) {
        return std::unexpected(packed.string() + ": " + unpacked.error());
    }
    return unpacked;
}

} // namespace

std::expected<std::string, std::string> read_transcript(const RunFiles& files,
                                                        const std::string& bot) {
    auto text = read_maybe_packed(files, transcript_path(files, bot));
    if (!text || text->find(shared_map_line) == std::string::npos) {
        return text;
    }
    auto map = read_maybe_packed(files, files.folder / shared_map_file);
    if (!map) {
        return std::unexpected(map.error());
    }
    return expand_shared_map(*text, *map);
}

fs::path bot_log_path(const RunFiles& files, const std::string& bot) {
    return files.folder / "bots" / (bot + ".log");
}

std::expected<std::unique_ptr<RunFile>, std::string> open_run_file(const RunFiles& files,
                                                                   const fs::path& path) {
    if (files.folder.empty()) {
        // A stand-alone replay is the file the user named, links and all.
        Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (fd.get() < 0) {
            return std::unexpected("cannot open " + path.string() + ": " + std::strerror(errno));
        }
        return regular_file(fd, path);
    }
    // Compares the text of the paths without touching the disk. With the folder `run`,
    // `run/bots/a.io` gives the parts `bots` and `a.io`, while `other/x` gives `../other/x` and is
    // refused.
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
    // Walks down one name at a time, because O_NOFOLLOW guards only the last part of a path:
    // opening `bots/a.io` in one call would still follow a link at `bots`.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        // O_NONBLOCK: opening a planted FIFO must not hang the viewer; fstat then refuses it.
        const int flags =
            O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | (last ? O_NONBLOCK : O_DIRECTORY);
        auto next = std::make_unique<Descriptor>(::openat(dir->get(), parts[i].c_str(), flags));
        if (next->get() < 0) {
            // Saved before the messages below are built, since those calls may change errno.
            const int error = errno;
            if (error == ELOOP || error == ENOTDIR) {
                return std::unexpected(path.string() + " is a link or not a regular file; " +
                                       "files of a run are only read as themselves");
            }
            return std::unexpected("cannot open " + path.string() + ": " + std::strerror(error));
        }
        // Replacing the pointer closes the parent directory, which is not needed once the child is
        // open. After the last turn `dir` holds the file itself.
        dir = std::move(next);
    }
    return regular_file(*dir, path);
}

RunFile::~RunFile() {
    ::close(fd_);
}

std::expected<std::size_t, std::string> RunFile::read_at(std::uint64_t offset, char* out,
                                                         std::size_t length) const {
    // Repeats only a read that a signal interrupted. A short read is passed on as it is, so
    // callers must loop; pread leaves the descriptor's own position alone, so one RunFile can
    // serve reads at different offsets.
    for (;;) {
        const auto got = ::pread(fd_, out, length, static_cast<off_t>(offset));
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            return std::unexpected(std::string("cannot read a file of the run: ") +
                                   std::strerror(errno));
        }
    }
}

std::expected<std::string, std::string> read_run_file(const RunFiles& files, const fs::path& path) {
    auto file = open_run_file(files, path);
    if (!file) {
        return std::unexpected(file.error());
    }
    // Read to the end, not to the size when opened: the log of a running match grows.
    std::string content;
    content.reserve((*file)->size());
    char buffer[65536];
    for (;;) {
        // The bytes gathered so far are also the next offset, so a short read needs no special
        // care.
        auto got = (*file)->read_at(content.size(), buffer, sizeof buffer);
        if (!got) {
            return std::unexpected(got.error());
        }
        if (*got == 0) {
            return content;
        }
        content.append(buffer, *got);
    }
}

} // namespace gridarena
