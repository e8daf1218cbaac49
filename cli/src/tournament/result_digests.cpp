/*
 * Hashes files with SHA-256 and keeps accepted digests in a text file mirrored by an in-memory
 * map. Lookups use the map alone, so load() must run before find() can see what an earlier run
 * recorded. New digests go to the file first, then to the map.
 */
#include "tournament/result_digests.hpp"

#include "common/unique_fd.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <nettle/sha2.h>
#include <unistd.h>

namespace gridarena {

namespace fs = std::filesystem;

std::expected<std::string, std::string> file_digest(const fs::path& file) {
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
    UniqueFd fd{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    if (!fd.valid()) {
        return std::unexpected(
            fmt::format("cannot read {}: {}", file.string(), std::strerror(errno)));
    }
    sha256_ctx context;
    sha256_init(&context);
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::unexpected(
                fmt::format("cannot read {}: {}", file.string(), std::strerror(errno)));
        }
        if (got == 0) {
            break;
        }
        sha256_update(&context, static_cast<std::size_t>(got),
                      reinterpret_cast<const std::uint8_t*>(buffer));
    }
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    std::string hex;
    for (const auto byte : digest) {
        // Two digits with a leading zero (10 becomes "0a"), so 32 bytes give the 64 characters
        // load() requires.
        hex += fmt::format("{:02x}", byte);
    }
    return hex;
}

void ResultDigests::load() {
    // A file that cannot be opened yields no lines, leaving the map as it was.
    std::ifstream in(file_);
    std::string line;
    while (std::getline(in, line)) {
        constexpr std::size_t hex = std::size_t{2} * SHA256_DIGEST_SIZE;
        // The first character outside lowercase hex must be at index 64, and at least one path
        // character must follow the two spaces.
        if (line.size() > hex + 2 && line.compare(hex, 2, "  ") == 0 &&
            line.find_first_not_of("0123456789abcdef") == hex) {
            digests_[line.substr(hex + 2)] = line.substr(0, hex);
        }
    }
}

// The pointer refers into the map, so a later record() for the same path changes the string it
// points to.
const std::string* ResultDigests::find(const std::string& relative) const {
    const auto it = digests_.find(relative);
    return it == digests_.end() ? nullptr : &it->second;
}

std::expected<void, std::string> ResultDigests::record(const std::string& relative,
                                                       const std::string& digest) {
    UniqueFd fd{::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)};
    const std::string line = fmt::format("{}  {}\n", digest, relative);
    if (!fd.valid() ||
        ::write(fd.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        return std::unexpected(
            fmt::format("cannot write {}: {}", file_.string(), std::strerror(errno)));
    }
    // Reached only once the whole line is written.
    digests_[relative] = digest;
    return {};
}

} // namespace gridarena
