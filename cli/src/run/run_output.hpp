#pragma once

#include "run/io_record.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace gridarena {

/// A bot's standard error on disk, cut at a size limit with a note where it was cut. The last
/// few kilobytes are kept in memory for the results, including what was not written.
class CappedLog {
public:
    CappedLog() = default;
    CappedLog(const std::filesystem::path& path, std::uint64_t cap);
    void write(std::string_view bytes);
    void flush() { out_.flush(); }
    /// The end of what the bot wrote, at most the last 20 lines and 2000 bytes.
    [[nodiscard]] std::string tail() const;
    [[nodiscard]] bool empty() const { return total_ == 0; }
    /// Whether the end of what the bot wrote (the last 8 KiB at least) holds the text.
    [[nodiscard]] bool tail_holds(std::string_view text) const {
        return tail_.find(text) != std::string::npos;
    }
    /// Adds a line of the runner's own, on a line of its own, even after the cut.
    void note(std::string_view text);

private:
    std::ofstream out_;
    std::uint64_t cap_ = 0;
    std::uint64_t written_ = 0;
    std::uint64_t total_ = 0;
    bool cut_ = false;
    std::string tail_;
};

/// The record of everything a bot received and answered, in the format of io_record.hpp.
class IoLog {
public:
    IoLog() = default;
    explicit IoLog(const std::filesystem::path& path);
    void write(const IoEntry& entry);
    void flush() { out_.flush(); }

private:
    std::ofstream out_;
};

/// The tail of a text, at most `max_lines` lines and `max_bytes` bytes, cut at a line start.
[[nodiscard]] std::string text_tail(std::string_view text, std::size_t max_lines,
                                    std::size_t max_bytes);

} // namespace gridarena
