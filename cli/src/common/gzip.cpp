/*
 * Packs and unpacks gzip data with zlib, either in memory or from file to file. The in-memory
 * functions run a z_stream through a fixed 64 KiB buffer until zlib reports the end of the stream,
 * and release its state before they return or report an error. Compression in memory throws on
 * failure, while the other two operations hand back an error text.
 */
#include "common/gzip.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <stdexcept>
#include <zlib.h>

namespace gridarena {

bool is_gzip(std::string_view data) {
    // The size is tested before the bytes are read. The casts matter where char is signed: 0x8b
    // would then be negative and never equal the constant.
    return data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0x1f &&
           static_cast<unsigned char>(data[1]) == 0x8b;
}

std::string gzip(std::string_view data, int level) {
    z_stream stream{};
    // 15 + 16: a gzip header and trailer, which browsers and gzip(1) read.
    if (deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("cannot start gzip compression");
    }
    std::string out;
    std::array<unsigned char, 65536> buffer{};
    // zlib declares its input pointer without const by default, but deflate only reads through it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        stream.next_out = buffer.data();
        stream.avail_out = static_cast<uInt>(buffer.size());
        // All the input is supplied at once, so Z_FINISH is right from the first pass; Z_OK then
        // means only that the buffer filled up and another pass is needed.
        status = deflate(&stream, Z_FINISH);
        if (status == Z_STREAM_ERROR) {
            deflateEnd(&stream);
            throw std::runtime_error("gzip compression failed");
        }
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - stream.avail_out);
    }
    deflateEnd(&stream);
    return out;
}

std::expected<std::string, std::string> gunzip(std::string_view data, std::size_t limit) {
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK) {
        return std::unexpected("cannot start gzip decompression");
    }
    std::string out;
    std::array<unsigned char, 65536> buffer{};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        stream.next_out = buffer.data();
        stream.avail_out = static_cast<uInt>(buffer.size());
        status = inflate(&stream, Z_NO_FLUSH);
        // With an empty output buffer on each pass, Z_BUF_ERROR means that the input ran out
        // before the end of the stream. Empty data ends here on the first pass.
        if (status != Z_OK && status != Z_STREAM_END) {
            inflateEnd(&stream);
            return std::unexpected(status == Z_BUF_ERROR ? "the gzip stream is cut short"
                                                         : "the gzip stream is damaged");
        }
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - stream.avail_out);
        // Tested after each piece, so the text passes the limit by at most one buffer before it is
        // dropped; exactly limit bytes are accepted.
        if (out.size() > limit) {
            inflateEnd(&stream);
            return std::unexpected("it unpacks to more than " + std::to_string(limit) + " bytes");
        }
    }
    inflateEnd(&stream);
    return out;
}

std::expected<void, std::string> gzip_file(const std::filesystem::path& from,
                                           const std::filesystem::path& to, int level) {
    std::FILE* in = std::fopen(from.c_str(), "rbe");
    if (in == nullptr) {
        return std::unexpected(
            fmt::format("cannot read {}: {}", from.string(), std::strerror(errno)));
    }
    // The same folder means the same file system as a rule, which rename needs to replace the
    // target in one step.
    const std::filesystem::path partial = to.string() + ".partial";
    gzFile out = gzopen(partial.c_str(), fmt::format("wb{}", level).c_str());
    if (out == nullptr) {
        std::fclose(in);
        return std::unexpected(fmt::format("cannot write {}", partial.string()));
    }
    std::array<char, 1 << 16> buffer{};
    bool ok = true;
    std::size_t n = 0;
    while (ok && (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
        ok = gzwrite(out, buffer.data(), static_cast<unsigned>(n)) == static_cast<int>(n);
    }
    // fread returns 0 both at the end and on an error; ferror tells them apart and must be asked
    // before fclose.
    ok = ok && std::ferror(in) == 0;
    std::fclose(in);
    // gzclose writes out what is still buffered and the trailer, so it can fail after every
    // gzwrite succeeded. It stands left of && so that the file is closed even when ok is already
    // false.
    ok = gzclose(out) == Z_OK && ok;
    std::error_code ec;
    if (ok) {
        std::filesystem::rename(partial, to, ec);
    }
    if (!ok || ec) {
        std::filesystem::remove(partial, ec);
        return std::unexpected(
            fmt::format("cannot compress {} into {}", from.string(), to.string()));
    }
    return {};
}

} // namespace gridarena
