#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace gridarena {

/// The files of a run's output folder that the viewer shows. Any of them may be missing while a
/// match is still being played.
struct RunFiles {
    std::filesystem::path folder;
    std::optional<std::filesystem::path> replay;
    std::optional<std::filesystem::path> server_log;
    std::optional<std::filesystem::path> results;
    std::optional<std::filesystem::path> match; // match.json: map, seed, players, versions
};

/// Accepts a run folder or a replay file (.jsonl or .jsonl.gz). A replay named like the one in a
/// run folder brings the folder's log and bot transcripts along; any other file stands alone.
[[nodiscard]] std::expected<RunFiles, std::string>
find_run_files(const std::filesystem::path& path);

/// The files of a folder written by a running match; nothing needs to exist yet.
[[nodiscard]] RunFiles live_run_files(const std::filesystem::path& folder);

/// Bot names that have a transcript under bots/, sorted. Names that could not travel safely in a
/// URL or an HTML page are left out.
[[nodiscard]] std::vector<std::string> bot_transcripts(const RunFiles& files);

[[nodiscard]] std::filesystem::path transcript_path(const RunFiles& files, const std::string& bot);

/// A bot's transcript as the bot lived it: bots/NAME.io (or NAME.io.gz, of a run compressed
/// once it ended), with the map the run wrote once (map.txt) put back wherever the transcript
/// stands for it.
[[nodiscard]] std::expected<std::string, std::string> read_transcript(const RunFiles& files,
                                                                      const std::string& bot);
/// The bot's standard error as the runner kept it (bots/NAME.log).
[[nodiscard]] std::filesystem::path bot_log_path(const RunFiles& files, const std::string& bot);

[[nodiscard]] bool is_safe_bot_name(std::string_view name);

/// An open regular file of the run, read in pieces, so that serving a large replay to many
/// clients at once never holds it in memory once per client.
class RunFile {
public:
    RunFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    ~RunFile();
    RunFile(const RunFile&) = delete;
    RunFile& operator=(const RunFile&) = delete;

    /// The size when it was opened; a file of a running match may have grown since.
    [[nodiscard]] std::uint64_t size() const { return size_; }
    /// Reads up to `length` bytes at `offset`; 0 at the end of the file.
    [[nodiscard]] std::expected<std::size_t, std::string> read_at(std::uint64_t offset, char* out,
                                                                  std::size_t length) const;

private:
    int fd_;
    std::uint64_t size_;
};

/// Opens one of the run's files the way read_run_file reads it.
[[nodiscard]] std::expected<std::unique_ptr<RunFile>, std::string>
open_run_file(const RunFiles& files, const std::filesystem::path& path);

/// Reads one of the run's files (`path` lies inside `files.folder`): a regular file reached
/// without following any link below the folder, so that a program of the run that planted a
/// link (bots/a_1.io -> a secret) cannot get it served or exported. A run without a folder (a
/// stand-alone replay) reads its file as named, following links as the user's own shell would.
[[nodiscard]] std::expected<std::string, std::string>
read_run_file(const RunFiles& files, const std::filesystem::path& path);

} // namespace gridarena
