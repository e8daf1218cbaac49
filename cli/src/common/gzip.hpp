#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace gridarena {

/// Whether `data` starts like a gzip stream.
[[nodiscard]] bool is_gzip(std::string_view data);

/// `data` as a gzip stream at zlib's `level`, 1 (fast) to 9 (small).
[[nodiscard]] std::string gzip(std::string_view data, int level);

/// The text of a gzip stream; an error when it is damaged or cut short. At most `limit` bytes
/// are produced, so that a small file cannot unpack into all of memory.
[[nodiscard]] std::expected<std::string, std::string> gunzip(std::string_view data,
                                                             std::size_t limit);

/// Writes `from` compressed to `to` (made anew, beside and renamed, so a reader never sees half
/// of it) in pieces, whatever the size; `from` is left as it is.
[[nodiscard]] std::expected<void, std::string>
gzip_file(const std::filesystem::path& from, const std::filesystem::path& to, int level);

} // namespace gridarena
