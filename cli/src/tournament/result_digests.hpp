#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <string>

namespace gridarena {

/// The SHA-256 of a file, in hexadecimal, as sha256sum prints it.
[[nodiscard]] std::expected<std::string, std::string>
file_digest(const std::filesystem::path& file);

/// The digests of the results a tournament accepted, kept in its own folder in sha256sum's
/// format ("<digest>  matches/0007/results.json", one line per acceptance, the last one for a
/// match counting), so that `sha256sum -c` checks them by hand too.
class ResultDigests {
public:
    explicit ResultDigests(std::filesystem::path file) : file_(std::move(file)) {}

    /// Reads what was recorded; lines that are not digests are passed over.
    void load();
    /// The digest recorded for a file (a path relative to the tournament folder), if any.
    [[nodiscard]] const std::string* find(const std::string& relative) const;
    /// Records a digest: appended to the file at once, one whole line.
    [[nodiscard]] std::expected<void, std::string> record(const std::string& relative,
                                                          const std::string& digest);

private:
    std::filesystem::path file_;
    std::map<std::string, std::string> digests_;
};

} // namespace gridarena
