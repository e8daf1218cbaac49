/*
 * Buffers and writes the files of a run, and holds the logs and transcripts to their size limits.
 * CappedLog and IoLog count their own bytes and pass text to an OutputFile, which keeps it in
 * memory until a flush, a full batch or its destruction. IoLog may first ask a SharedMap to stand
 * in for the map lines, and holds only a plain pointer to it, so the map must outlive the log.
 * ReservedFile works apart from these: reserve takes the disk room early, and a later commit fills
 * it and renames it into place.
 */
#include "run/run_output.hpp"

#include "common/transcript_map.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <iterator>
#include <unistd.h>
#include <utility>

namespace gridarena {

namespace {
// The tail may grow to twice this before it is trimmed back, so the front is not erased on each
// write.
constexpr std::size_t tail_keep = 8192;
// Records wait in memory up to this size before they are written.
constexpr std::size_t write_batch = 65536;
} // namespace

OutputFile::OutputFile(const std::filesystem::path& path, OutputErrors* errors)
    : path_(path), errors_(errors) {
    // O_CLOEXEC keeps the descriptor out of programs the process later executes.
    fd_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd_.valid()) {
        fail(errno);
    }
}

void OutputFile::write(std::string_view record, std::string_view rest) {
    // A default-constructed file has no descriptor, so it drops records without reporting an
    // error.
    if (failed_ || !fd_.valid()) {
        return;
    }
    buffer_.append(record);
    buffer_.append(rest);
    // Both parts share one end offset, so a later cut cannot fall between them.
    record_ends_.push_back(buffer_.size());
    if (buffer_.size() >= write_batch) {
        flush();
    }
}

void OutputFile::flush() {
    if (failed_ || !fd_.valid()) {
        return;
    }
    std::size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t n = ::write(fd_.get(), buffer_.data() + done, buffer_.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write that returns zero sets no errno, so it is reported as a full disk instead of
        // looping forever.
        if (n <= 0) {
            // What went out of the buffer stays, up to the end of its last whole record.
            const auto whole = std::upper_bound(record_ends_.begin(), record_ends_.end(), done);
            // With ends 10, 25 and 40 and 30 bytes out, upper_bound finds 40 and the one before it
            // gives 25. With exactly 25 bytes out the answer is still 25, since a record that ends
            // at the count is whole.
            committed_ += whole == record_ends_.begin() ? 0 : *std::prev(whole);
            fail(n < 0 ? errno : ENOSPC);
            return;
        }
        done += static_cast<std::size_t>(n);
    }
    committed_ += buffer_.size();
    buffer_.clear();
    record_ends_.clear();
}

// The error number comes in by value because ftruncate may change errno before the message is
// built.
void OutputFile::fail(int error_number) {
    failed_ = true;
    buffer_.clear();
    record_ends_.clear();
    if (fd_.valid()) {
        // A record cut in the middle would make the file unreadable from there on.
        [[maybe_unused]] const int cut = ::ftruncate(fd_.get(), static_cast<off_t>(committed_));
    }
    // Several files can share one OutputErrors, and later failures leave the first message in
    // place.
    if (errors_ != nullptr && !errors_->first) {
        errors_->first =
            fmt::format("cannot write {}: {}", path_.string(), std::strerror(error_number));
    }
}

CappedLog::CappedLog(const std::filesystem::path& path, std::uint64_t cap, OutputErrors* errors)
    : out_(path, errors), cap_(cap) {}

void CappedLog::write(std::string_view bytes, std::uint32_t turn) {
    if (bytes.empty()) {
        return;
    }
    std::string stamped;
    stamped.reserve(bytes.size() + 16);
    for (const char c : bytes) {
        // The stamp waits for a line's first byte. "ab" in turn 3 and then "c\nd" in turn 4 give
        // "[turn 3] abc" and "[turn 4] d".
        if (line_start_) {
            fmt::format_to(std::back_inserter(stamped), "[turn {}] ", turn);
            line_start_ = false;
        }
        stamped.push_back(c);
        line_start_ = c == '\n';
    }
    if (!cut_) {
        // The stamps count towards the cap. With a cap of 100 and 90 written, 25 stamped bytes
        // give 10. Since n never exceeds the room left, the subtraction cannot wrap. Output that
        // fits exactly leaves the log uncut until more arrives.
        const auto n = std::min<std::uint64_t>(cap_ - written_, stamped.size());
        out_.write(std::string_view(stamped).substr(0, n));
        written_ += n;
        if (n < stamped.size()) {
            // The note stands on a line of its own even when the cut falls inside a line.
            out_.write(fmt::format(
                "\n[gridarena: log cut here at {} bytes, the rest was not kept]\n", cap_));
            cut_ = true;
        }
    }
    // Counts the bot's own bytes, also after the cut. Notes are left out, so a log that holds only
    // notes still reports empty.
    total_ += bytes.size();
    tail_.append(bytes);
    if (tail_.size() > 2 * tail_keep) {
        tail_.erase(0, tail_.size() - tail_keep);
    }
}

void CappedLog::note(std::string_view text) {
    const std::string line = fmt::format("[gridarena: {}]\n", text);
    // The tail ends with the same byte as the uncut file, so it tells whether the file stands in
    // the middle of a line.
    const bool line_start = tail_.empty() || tail_.back() == '\n';
    line_start_ = true;
    // Once cut, the file already ends with the cut note's line end.
    out_.write((line_start || cut_ ? "" : "\n") + line);
    tail_ += (line_start ? "" : "\n") + line;
    out_.flush();
}

std::string CappedLog::tail() const {
    return text_tail(tail_, 20, 2000);
}

bool SharedMap::holds(std::span<const std::string> lines) {
    if (path_.empty()) {
        return false;
    }
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += '\n';
    }
    // Only the first call writes. Later calls compare with the kept text, and after a failure the
    // emptied path turns them away above.
    if (!written_) {
        written_ = true;
        text_ = std::move(text);
        OutputFile file(path_, errors_);
        file.write(text_);
        // The write may still be waiting in memory, so the flush has to come before failed() can
        // tell the outcome.
        file.flush();
        if (file.failed()) {
            // Without the file each transcript keeps its own copy.
            path_.clear();
            return false;
        }
        return true;
    }
    return text == text_;
}

IoLog::IoLog(const std::filesystem::path& path, std::uint64_t cap, OutputErrors* errors,
             SharedMap* map)
    : out_(path, errors), cap_(cap), map_(map) {}

void IoLog::write(const IoEntry& entry) {
    if (cut_) {
        return;
    }
    const std::string text = formatted(entry);
    // An entry that fills the cap exactly is still kept: with a cap of 1000 and 950 written, 50
    // bytes fit and 51 cut the record.
    if (written_ + text.size() > cap_) {
        // The record that says so is the last, and the only one past the limit.
        cut_ = true;
        out_.write(format_io_entry(IoEntry{entry.turn, IoKind::Cut, std::to_string(cap_), {}}));
        out_.flush();
        return;
    }
    written_ += text.size();
    out_.write(text);
}

std::string IoLog::formatted(const IoEntry& entry) {
    const auto map = map_ != nullptr && entry.kind == IoKind::Received && entry.detail == "INIT"
                         ? map_lines(entry.lines)
                         : std::nullopt;
    // The range is half open, from first up to but not including second. The map is offered to
    // holds only when one was found, as that call may write the shared file.
    if (!map ||
        !map_->holds(std::span(entry.lines).subspan(map->first, map->second - map->first))) {
        return format_io_entry(entry);
    }
    std::string text = format_io_entry({entry.turn, entry.kind, entry.detail, {}});
    for (std::size_t i = 0; i < entry.lines.size(); ++i) {
        if (i == map->first) {
            text += shared_map_line;
            text += '\n';
        }
        if (i < map->first || i >= map->second) {
            text += "| ";
            text += entry.lines[i];
            text += '\n';
        }
    }
    return text;
}

std::expected<ReservedFile, std::string> ReservedFile::reserve(const std::filesystem::path& path,
                                                               std::uint64_t bytes) {
    // The temporary shares the target's folder because rename cannot cross file systems. For
    // results.json it is .results.json.reserve.
    std::filesystem::path temporary =
        path.parent_path() / ("." + path.filename().string() + ".reserve");
    UniqueFd fd{
        ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)};
    if (!fd.valid()) {
        return std::unexpected(
            fmt::format("cannot create {}: {}", temporary.string(), std::strerror(errno)));
    }
    // Blocks that belong to the file, not a size the file system may not keep.
    if (const int error = ::posix_fallocate(fd.get(), 0, static_cast<off_t>(bytes)); error != 0) {
        ::unlink(temporary.c_str());
        // posix_fallocate returns its error instead of setting errno, hence the separate variable.
        return std::unexpected(fmt::format("cannot keep {} bytes for {}: {}", bytes, path.string(),
                                           std::strerror(error)));
    }
    return ReservedFile(path, std::move(temporary), std::move(fd));
}

// Emptying the source's temporary path keeps its destructor from unlinking the file that now
// belongs to this object.
ReservedFile::ReservedFile(ReservedFile&& other) noexcept
    : path_(std::move(other.path_)), temporary_(std::exchange(other.temporary_, {})),
      fd_(std::move(other.fd_)) {}

ReservedFile::~ReservedFile() {
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
    }
}

std::expected<void, std::string> ReservedFile::commit(std::string_view text) {
    if (temporary_.empty()) {
        return std::unexpected(fmt::format("{} is written already", path_.string()));
    }
    // Writing at explicit offsets lets another commit after a failed write start again at byte
    // zero.
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n =
            ::pwrite(fd_.get(), text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return std::unexpected(fmt::format("cannot write {}: {}", path_.string(),
                                               std::strerror(n < 0 ? errno : ENOSPC)));
        }
        done += static_cast<std::size_t>(n);
    }
    // The reserved size is cut to the text before the rename, so unused room does not show up
    // under the final name.
    if (::ftruncate(fd_.get(), static_cast<off_t>(text.size())) != 0 ||
        ::rename(temporary_.c_str(), path_.c_str()) != 0) {
        return std::unexpected(
            fmt::format("cannot write {}: {}", path_.string(), std::strerror(errno)));
    }
    // The empty path marks the file as committed: the destructor unlinks nothing and a second
    // commit is refused.
    temporary_.clear();
    return {};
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
        // The search starts before pos, so the line feed found last is not found again.
        const auto nl = text.rfind('\n', pos - 1);
        if (nl == std::string_view::npos) {
            break;
        }
        // For "a\nb\nc\n" and two lines, the search passes the feed before c, stops at the one
        // before b and returns "b\nc\n".
        if (++lines == max_lines) {
            return std::string(text.substr(nl + 1));
        }
        pos = nl;
    }
    return std::string(text);
}

} // namespace gridarena
