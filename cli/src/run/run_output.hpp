#pragma once

#include "common/unique_fd.hpp"
#include "run/io_record.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gridarena {

/// The first write error of any of a run's files: which file and why.
struct OutputErrors {
    std::optional<std::string> first;
};

/// A file of the output folder. It is created new (never through a symbolic link, never over
/// a file that is there) and written in whole records: when a write fails, the file is cut
/// back to the last record written whole, the error goes to `errors`, and nothing more is
/// written to it.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const std::filesystem::path& path, OutputErrors* errors);
    OutputFile(OutputFile&&) noexcept = default;
    OutputFile& operator=(OutputFile&&) noexcept = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() { flush(); }
    /// Adds one whole record (a line, a frame), given in one or two parts; written out by
    /// `flush` or when enough waits.
    void write(std::string_view record, std::string_view rest = {});
    void flush();
    [[nodiscard]] bool failed() const { return failed_; }

private:
    void fail(int error_number);

    std::filesystem::path path_;
    OutputErrors* errors_ = nullptr;
    UniqueFd fd_;
    std::string buffer_;
    std::vector<std::size_t> record_ends_; // in the buffer, to cut after the last whole one
    std::uint64_t committed_ = 0;          // bytes on disk, all of them whole records
    bool failed_ = false;
};

/// A bot's standard error on disk, cut at a size limit with a note where it was cut. The last
/// few kilobytes are kept in memory for the results, including what was not written.
class CappedLog {
public:
    CappedLog() = default;
    /// Adds what the bot wrote; each line in the file is stamped with the turn it began in
    /// ("[turn 12] "), the tail in memory keeps the bot's own words.
    void write(std::string_view bytes, std::uint32_t turn);
    CappedLog(const std::filesystem::path& path, std::uint64_t cap, OutputErrors* errors);
    void flush() { out_.flush(); }
    /// The end of what the bot wrote, at most the last 20 lines and 2000 bytes.
    [[nodiscard]] std::string tail() const;
    [[nodiscard]] bool empty() const { return total_ == 0; }
    /// Whether the log was cut at its limit.
    [[nodiscard]] bool cut() const { return cut_; }
    /// Whether the end of what the bot wrote (the last 8 KiB at least) holds the text.
    [[nodiscard]] bool tail_holds(std::string_view text) const {
        return tail_.find(text) != std::string::npos;
    }
    /// Adds a line of the runner's own, on a line of its own, even after the cut.
    void note(std::string_view text);

private:
    OutputFile out_;
    std::uint64_t cap_ = 0;
    std::uint64_t written_ = 0;
    std::uint64_t total_ = 0;
    bool cut_ = false;
    bool line_start_ = true;
    std::string tail_;
};

/// The map as every bot's first INIT holds it, written once for the whole run (map.txt, see
/// common/transcript_map.hpp), kept here as the one copy the transcripts stand for.
class SharedMap {
public:
    SharedMap() = default;
    SharedMap(std::filesystem::path path, OutputErrors* errors)
        : path_(std::move(path)), errors_(errors) {}
    /// Whether these lines are the run's map, written on first sight: a map that differs from
    /// the first one stays in its transcript.
    [[nodiscard]] bool holds(std::span<const std::string> lines);

private:
    std::filesystem::path path_;
    OutputErrors* errors_ = nullptr;
    std::string text_; // the map's lines, each ended by a line feed
    bool written_ = false;
};

/// The record of everything a bot received and answered, in the format of io_record.hpp, cut
/// with a record saying so where it would grow past its size limit; a whole map goes to `map`
/// and is stood for by one line.
class IoLog {
public:
    IoLog() = default;
    IoLog(const std::filesystem::path& path, std::uint64_t cap, OutputErrors* errors,
          SharedMap* map = nullptr);
    void write(const IoEntry& entry);
    void flush() { out_.flush(); }
    /// Whether the record was cut at its limit.
    [[nodiscard]] bool cut() const { return cut_; }
    [[nodiscard]] std::uint64_t cap() const { return cap_; }

private:
    // The entry's text, with the run's map stood for when the entry holds it.
    [[nodiscard]] std::string formatted(const IoEntry& entry);

    OutputFile out_;
    std::uint64_t cap_ = 0;
    std::uint64_t written_ = 0;
    bool cut_ = false;
    SharedMap* map_ = nullptr;
};

/// Room kept on the disk for a file written at the end of a run (results.json): a temporary of
/// its own beside it, allocated when the run starts, so that a disk the run fills meanwhile
/// still takes it. The file appears whole or not at all, under its name, over whatever a bot
/// may have put there.
class ReservedFile {
public:
    /// Allocates `bytes` for `path`; an error, naming the file, when the disk has no room.
    [[nodiscard]] static std::expected<ReservedFile, std::string>
    reserve(const std::filesystem::path& path, std::uint64_t bytes);

    ReservedFile(ReservedFile&& other) noexcept;
    ReservedFile& operator=(ReservedFile&&) = delete;
    ReservedFile(const ReservedFile&) = delete;
    ReservedFile& operator=(const ReservedFile&) = delete;
    ~ReservedFile();

    /// Writes the text into the room (beyond it where the disk has more) and puts the file in
    /// place. An error leaves the room as it was, for a shorter text.
    [[nodiscard]] std::expected<void, std::string> commit(std::string_view text);

private:
    ReservedFile(std::filesystem::path path, std::filesystem::path temporary, UniqueFd fd)
        : path_(std::move(path)), temporary_(std::move(temporary)), fd_(std::move(fd)) {}

    std::filesystem::path path_;
    std::filesystem::path temporary_;
    UniqueFd fd_;
};

/// The tail of a text, at most `max_lines` lines and `max_bytes` bytes, cut at a line start.
[[nodiscard]] std::string text_tail(std::string_view text, std::size_t max_lines,
                                    std::size_t max_bytes);

} // namespace gridarena
