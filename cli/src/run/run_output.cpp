#include "run/run_output.hpp"

#include <fmt/format.h>

namespace gridarena {

namespace {
constexpr std::size_t tail_keep = 8192;
}

CappedLog::CappedLog(const std::filesystem::path& path, std::uint64_t cap)
    : out_(path, std::ios::binary | std::ios::trunc), cap_(cap) {}

void CappedLog::write(std::string_view bytes) {
    if (bytes.empty()) {
        return;
    }
    if (!cut_) {
        const auto n = std::min<std::uint64_t>(cap_ - written_, bytes.size());
        out_.write(bytes.data(), static_cast<std::streamsize>(n));
        written_ += n;
        if (n < bytes.size()) {
            // The note stands on a line of its own even when the cut falls inside a line.
            out_ << fmt::format("\n[gridarena: log cut here at {} bytes, the rest was not kept]\n",
                                cap_);
            cut_ = true;
        }
    }
    total_ += bytes.size();
    tail_.append(bytes);
    if (tail_.size() > 2 * tail_keep) {
        tail_.erase(0, tail_.size() - tail_keep);
    }
}

void CappedLog::note(std::string_view text) {
    const std::string line = fmt::format("[gridarena: {}]\n", text);
    const bool line_start = tail_.empty() || tail_.back() == '\n';
    // Once cut, the file already ends with the cut note's line end.
    out_ << (line_start || cut_ ? "" : "\n") << line;
    tail_ += (line_start ? "" : "\n") + line;
    out_.flush();
}

std::string CappedLog::tail() const {
    return text_tail(tail_, 20, 2000);
}

IoLog::IoLog(const std::filesystem::path& path) : out_(path, std::ios::binary | std::ios::trunc) {}

void IoLog::write(const IoEntry& entry) {
    out_ << format_io_entry(entry);
}

std::string text_tail(std::string_view text, std::size_t max_lines, std::size_t max_bytes) {
    if (text.size() > max_bytes) {
        text = text.substr(text.size() - max_bytes);
        // Start at a whole line when there is one.
        if (const auto nl = text.find('\n'); nl != std::string_view::npos && nl + 1 < text.size()) {
            text = text.substr(nl + 1);
        }
    }
    std::size_t lines = 0;
    std::size_t pos = text.size();
    // A final line feed ends the last line; it does not start another.
    if (pos > 0 && text[pos - 1] == '\n') {
        --pos;
    }
    while (pos > 0) {
        const auto nl = text.rfind('\n', pos - 1);
        if (nl == std::string_view::npos) {
            break;
        }
        if (++lines == max_lines) {
            return std::string(text.substr(nl + 1));
        }
        pos = nl;
    }
    return std::string(text);
}

} // namespace gridarena
