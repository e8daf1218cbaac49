/*
 * Checks the values of a match or tournament description and turns each into a typed value or a
 * MatchError with source, key and fault. `parse_file` yields the JSON object; the value methods
 * then take one value and the key to name in an error. The number readers go through `integer`,
 * which checks the JSON type and leaves the range to `in_range`. `limits` applies them key by key
 * and writes into the caller's structure. The first fault ends a method, and the source name is
 * the only state.
 */
#pragma once

#include "common/shell_words.hpp"
#include "run/match_spec.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace gridarena {

/// Reads the values of a match or tournament description and says what is wrong with one: the
/// source (a file or a flag), the key and the fault. `Json` is the document type the caller
/// parses into (nlohmann::json or nlohmann::ordered_json); its key order decides which of
/// several faults is reported first.
template <class Json>
struct SpecReader {
    std::string source;

    [[nodiscard]] MatchError error(const std::string& key, const std::string& what) const {
        return MatchError{source, key, what};
    }

    /// The file as one JSON object; `kind` names what the file should have been ("match file").
    [[nodiscard]] std::expected<Json, MatchError> parse_file(const std::filesystem::path& file,
                                                             const char* kind) const {
        std::error_code ec;
        // Opening a folder as a stream can succeed and fail only on reading, which would look like
        // bad JSON, so it is ruled out first. A path that does not exist is not a folder and gets
        // its reason from the failed open below.
        if (std::filesystem::is_directory(file, ec)) {
            return std::unexpected(error("", fmt::format("is a folder, not a {}", kind)));
        }
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            return std::unexpected(
                error("", fmt::format("cannot be read: {}", std::strerror(errno))));
        }
        Json doc;
        try {
            doc = Json::parse(in);
        } catch (const typename Json::parse_error& e) {
            // The library's text names the byte offset; that is the useful part.
            std::string what = e.what();
            // The id in front, "[json.exception.parse_error.101]", has an underscore, so the
            // search finds the words after it and the message starts at "parse error at line".
            if (auto pos = what.find("parse error"); pos != std::string::npos) {
                what = what.substr(pos);
            }
            return std::unexpected(error("", "is not valid JSON: " + what));
        } catch (const typename Json::exception& e) {
            // A number too large for any type (1e400): the text after the exception's id says so.
            std::string what = e.what();
            // "[json.exception.out_of_range.406] number overflow" is cut to "number overflow".
            // This handler must come after the one for `parse_error`, which derives from this type
            // and would otherwise be caught here.
            if (auto pos = what.find("] "); pos != std::string::npos) {
                what = what.substr(pos + 2);
            }
            return std::unexpected(error("", "cannot be read: " + what));
        }
        // An array or a bare number is valid JSON too, but has no keys to look up.
        if (!doc.is_object()) {
            return std::unexpected(error("", "must hold a JSON object"));
        }
        return doc;
    }

    [[nodiscard]] std::expected<std::int64_t, MatchError>
    integer(const Json& value, const std::string& key, std::int64_t low, std::int64_t high) const {
        // Goes by how the number is written: 3.0 and 1e3 are floating-point values to the library
        // and are refused, as is a whole number too long for 64 bits.
        if (!value.is_number_integer()) {
            return std::unexpected(
                error(key, fmt::format("must be a whole number, not {}", value.dump())));
        }
        // Unsigned values are compared before the conversion to a signed type, which could wrap:
        // 18446744073709551615 would become -1 and pass as a seed. `high` must not be negative, as
        // it is compared as an unsigned number.
        if (value.is_number_unsigned() &&
            value.template get<std::uint64_t>() > static_cast<std::uint64_t>(high)) {
            return std::unexpected(error(
                key, fmt::format("must be between {} and {}, not {}", low, high, value.dump())));
        }
        return in_range(value.template get<std::int64_t>(), key, low, high);
    }

    // Takes a plain number, so a value that does not come from JSON can get the same check and
    // wording. Both bounds are allowed values.
    [[nodiscard]] std::expected<std::int64_t, MatchError>
    in_range(std::int64_t v, const std::string& key, std::int64_t low, std::int64_t high) const {
        if (v < low || v > high) {
            return std::unexpected(
                error(key, fmt::format("must be between {} and {}, not {}", low, high, v)));
        }
        return v;
    }

    /// How many turns a match lasts.
    [[nodiscard]] std::expected<std::uint32_t, MatchError> turns(const Json& value,
                                                                 const std::string& key) const {
        // Zero turns are allowed. The upper bound is that of a signed 32-bit number, so the cast
        // below loses nothing.
        auto v = integer(value, key, 0, std::numeric_limits<std::int32_t>::max());
        if (!v) {
            return std::unexpected(v.error());
        }
        return static_cast<std::uint32_t>(*v);
    }

    /// The seed of a match's randomness; null leaves the choice to the server.
    [[nodiscard]] std::expected<std::optional<std::int32_t>, MatchError>
    seed(const Json& value, const std::string& key) const {
        // An empty optional is a success without a seed, which callers must tell apart from the
        // error case of the outer `expected`.
        if (value.is_null()) {
            return std::optional<std::int32_t>{};
        }
        // Negative seeds are valid; the bounds are exactly those of the result type, so the cast
        // below keeps the value.
        auto v = integer(value, key, std::numeric_limits<std::int32_t>::min(),
                         std::numeric_limits<std::int32_t>::max());
        if (!v) {
            return std::unexpected(v.error());
        }
        return std::optional<std::int32_t>{static_cast<std::int32_t>(*v)};
    }

    /// A limit in milliseconds or megabytes where null means "none".
    [[nodiscard]] std::expected<std::optional<std::int64_t>, MatchError>
    optional_integer(const Json& value, const std::string& key, std::int64_t low,
                     std::int64_t high) const {
        // Null has to be taken before `integer`, which would refuse it. Only null means "none": 0
        // is an ordinary number and must lie within the bounds.
        if (value.is_null()) {
            return std::optional<std::int64_t>{};
        }
        auto v = integer(value, key, low, high);
        if (!v) {
            return std::unexpected(v.error());
        }
        return std::optional<std::int64_t>{*v};
    }

    /// A program and its arguments: one string split with shell quoting, or an array of words.
    [[nodiscard]] std::expected<std::vector<std::string>, MatchError>
    command(const Json& value, const std::string& key) const {
        std::vector<std::string> words;
        if (value.is_string()) {
            auto split = split_shell_words(value.template get<std::string>());
            if (!split) {
                return std::unexpected(error(key, split.error()));
            }
            words = std::move(*split);
        } else if (value.is_array()) {
            // Array elements become words as they stand, without splitting or unquoting, so "my
            // bot" stays one argument. A wrong element is named by its index: with the key
            // "command", the second one is reported as "command[1]".
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (!value[i].is_string()) {
                    return std::unexpected(
                        error(fmt::format("{}[{}]", key, i), "must be a string"));
                }
                words.push_back(value[i].template get<std::string>());
            }
        } else {
            return std::unexpected(error(
                key, "must be a string or an array of strings (the program and its arguments)"));
        }
        // Catches an empty array as well as an empty first word, as in [""]. Later words may be
        // empty, since an empty argument is a valid one.
        if (words.empty() || words.front().empty()) {
            return std::unexpected(error(key, "names no program"));
        }
        return words;
    }

    /// A map the server can load: a readable file that is a BMP image.
    [[nodiscard]] std::expected<void, MatchError> bmp_file(const std::string& key,
                                                           const std::filesystem::path& map) const {
        // With the error code given, a failed lookup does not throw but counts as "not a regular
        // file", so a missing path and a folder get the same message.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(map, ec)) {
            return std::unexpected(error(key, map.string() + " is not a readable file"));
        }
        // The server would only say "Unsupported file format" in its log once the match began.
        std::ifstream in(map, std::ios::binary);
        if (!in) {
            return std::unexpected(error(
                key, fmt::format("{} cannot be read: {}", map.string(), std::strerror(errno))));
        }
        char signature[2] = {};
        // A file shorter than two bytes fails the read and is reported like one with another
        // signature.
        if (!in.read(signature, 2) || signature[0] != 'B' || signature[1] != 'M') {
            return std::unexpected(
                error(key, map.string() + " is not a BMP image (a text map becomes one with "
                                          "gridarena map from-text)"));
        }
        return {};
    }

    /// The server reads the map path as one word of its configuration.
    [[nodiscard]] std::expected<void, MatchError>
    one_word_path(const std::string& key, const std::filesystem::path& map) const {
        // The whole path is searched, folders included: "my maps/a.bmp" is refused for the blank
        // in its folder's name.
        if (map.string().find_first_of(" \t\r\n") != std::string::npos) {
            return std::unexpected(
                error(key, map.string() + ": the map's path must not contain white space"));
        }
        return {};
    }

    /// The "limits" object; each key it gives replaces that limit in `out`.
    [[nodiscard]] std::expected<void, MatchError> limits(const Json& limits,
                                                         MatchLimits& out) const {
        if (!limits.is_object()) {
            return std::unexpected(error("limits", "must be an object"));
        }
        // 86,400,000 ms, one day, which fits an int; the cast of the two time limits below relies
        // on that.
        constexpr std::int64_t max_ms = 24LL * 3600 * 1000;
        // Limits are stored as they are read, so after an error `out` may already hold the keys
        // that came before the faulty one. Keys that are not given keep the value `out` came with.
        for (const auto& [key, value] : limits.items()) {
            const std::string path = "limits." + key;
            if (key == "init_ms" || key == "turn_ms") {
                // Null removes the limit. The lower bound of 1 refuses 0, so it cannot be mistaken
                // for "no limit". The result is an optional inside an `expected`, hence the double
                // dereference.
                auto v = optional_integer(value, path, 1, max_ms);
                if (!v) {
                    return std::unexpected(v.error());
                }
                (key == "init_ms" ? out.init_ms : out.turn_ms) =
                    v->has_value() ? std::optional<int>(static_cast<int>(**v)) : std::nullopt;
            } else if (key == "memory_mb") {
                // From 16 to 1,048,576 megabytes, or null for no limit.
                auto v = optional_integer(value, path, 16, 1 << 20);
                if (!v) {
                    return std::unexpected(v.error());
                }
                out.memory_mb = v->has_value() ? std::optional<std::uint64_t>(**v) : std::nullopt;
            } else if (key == "answer_bytes") {
                // This limit and the byte and count limits below go through `integer`, so null is
                // an error: they can be set high but not switched off. The range here is 1 to
                // 1,073,741,824 bytes.
                auto v = integer(value, path, 1, 1LL << 30);
                if (!v) {
                    return std::unexpected(v.error());
                }
                out.answer_bytes = static_cast<std::uint64_t>(*v);
            } else if (key == "log_bytes" || key == "io_bytes") {
                // Zero is allowed here, unlike for `answer_bytes`. The upper bound,
                // 17,179,869,184, needs the 64-bit literal: shifting a 32-bit int by 34 is
                // undefined.
                auto v = integer(value, path, 0, 1LL << 34);
                if (!v) {
                    return std::unexpected(v.error());
                }
                (key == "log_bytes" ? out.log_bytes : out.io_bytes) =
                    static_cast<std::uint64_t>(*v);
            } else if (key == "notes_per_answer" || key == "drawings_per_turn") {
                auto v = integer(value, path, 0, 1LL << 20);
                if (!v) {
                    return std::unexpected(v.error());
                }
                (key == "notes_per_answer" ? out.notes_per_answer : out.drawings_per_turn) =
                    static_cast<std::uint64_t>(*v);
            } else if (key == "cpus") {
                // The order of the tests matters: `get<double>` throws on a value that is no
                // number, so null and the type are checked first. Whole and fractional numbers
                // both pass, such as 2 and 0.5.
                if (!value.is_null() &&
                    (!value.is_number() || value.template get<double>() < 0.01 ||
                     value.template get<double>() > 4096)) {
                    return std::unexpected(error(
                        path, "must be a number of cores from 0.01 to 4096, or null (no limit)"));
                }
                out.cpus = value.is_null() ? std::nullopt
                                           : std::optional<double>(value.template get<double>());
            } else {
                // An unknown key is an error, so that a misspelt one, such as "turn_m", does not
                // leave the limit unchanged unnoticed.
                return std::unexpected(
                    error(path, "unknown key (known: init_ms, turn_ms, memory_mb, cpus, "
                                "answer_bytes, log_bytes, io_bytes, notes_per_answer, "
                                "drawings_per_turn)"));
            }
        }
        return {};
    }
};

} // namespace gridarena
