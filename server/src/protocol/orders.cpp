#include "protocol/orders.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <istream>
#include <locale>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>

namespace arena {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The characters of a string_view as a stream buffer, read in place.
class ViewBuffer final : public std::streambuf {
public:
    void reset(std::string_view text) {
        // The get area is only read from; streambuf merely wants non-const pointers.
        char* const first = const_cast<char*>(text.data());
        setg(first, first, first + text.size());
    }

    [[nodiscard]] std::string_view unread() const {
        return {gptr(), static_cast<std::size_t>(egptr() - gptr())};
    }
};

// Reads the values of one line after another. Values are read as the standard formatted
// extractors read them in the classic locale: players were told that reading stops at the
// first character that cannot continue a number, that hex floats and "inf" are not numbers
// and that an unsigned value takes a minus sign and wraps, which is precisely what these
// extractors do. Words and short decimal integers, nearly all an answer holds, are read by
// hand the same way; everything else goes through a stream, set up on first use, as setting
// up a stream (its locale above all) costs more than reading a line.
class LineReader {
public:
    void start(std::string_view line) {
        line_ = line;
        at_ = 0;
        failed_ = false;
    }

    /// What `>> std::string` reads: the characters up to the next white space.
    [[nodiscard]] std::optional<std::string_view> word() {
        if (failed_) {
            return std::nullopt;
        }
        skip_space();
        const std::size_t first = at_;
        while (at_ < line_.size() && !is_space(line_[at_])) {
            ++at_;
        }
        if (at_ == first) {
            failed_ = true;
            return std::nullopt;
        }
        return line_.substr(first, at_ - first);
    }

    [[nodiscard]] std::optional<std::int32_t> integer() {
        if (failed_) {
            return std::nullopt;
        }
        const std::size_t before = at_;
        skip_space();
        std::size_t end = at_;
        const bool negative = end < line_.size() && line_[end] == '-';
        if (end < line_.size() && (line_[end] == '-' || line_[end] == '+')) {
            ++end;
        }
        const std::size_t digits_from = end;
        std::int32_t value = 0;
        // Nine digits cannot overflow; longer numbers take the range checks of the stream.
        while (end < line_.size() && is_digit(line_[end]) && end - digits_from < 9) {
            value = value * 10 + (line_[end] - '0');
            ++end;
        }
        if (end == digits_from || (end < line_.size() && is_digit(line_[end]))) {
            at_ = before;
            return formatted<std::int32_t>();
        }
        at_ = end;
        return negative ? -value : value;
    }

    template <typename T>
    [[nodiscard]] std::optional<T> formatted() {
        if (failed_) {
            return std::nullopt;
        }
        Stream& stream = this->stream();
        stream.buffer.reset(line_.substr(at_));
        stream.in.clear();
        T value{};
        if (!(stream.in >> value)) {
            failed_ = true;
            return std::nullopt;
        }
        at_ = line_.size() - stream.buffer.unread().size();
        return value;
    }

    /// What is left of the line after the values read so far; nothing after a failed read.
    [[nodiscard]] std::string_view rest() const {
        return failed_ ? std::string_view{} : line_.substr(at_);
    }

private:
    void skip_space() {
        while (at_ < line_.size() && is_space(line_[at_])) {
            ++at_;
        }
    }

    // The buffer holds a locale of its own, as the stream does: both are made on first use.
    struct Stream {
        Stream() { in.imbue(std::locale::classic()); }
        ViewBuffer buffer;
        std::istream in{&buffer};
    };

    Stream& stream() {
        if (!stream_) {
            stream_.emplace();
        }
        return *stream_;
    }

    std::string_view line_;
    std::size_t at_ = 0;
    bool failed_ = false;
    std::optional<Stream> stream_;
};

std::optional<Point> read_point(LineReader& reader) {
    const auto x = reader.integer();
    if (!x) {
        return std::nullopt;
    }
    const auto y = reader.integer();
    if (!y) {
        return std::nullopt;
    }
    return Point{*x, *y};
}

// Reads `N` floats; nothing unless all of them are there and finite.
template <std::size_t N>
std::optional<std::array<float, N>> read_floats(LineReader& reader) {
    std::array<float, N> values{};
    for (float& value : values) {
        const auto read = reader.formatted<float>();
        if (!read || !std::isfinite(*read)) {
            return std::nullopt;
        }
        value = *read;
    }
    return values;
}

int digit_value(char c, bool hexadecimal) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (hexadecimal && c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (hexadecimal && c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The digits of a colour token: nothing else, no sign, at least one, fitting in 32 bits.
std::optional<std::uint32_t> colour_number(std::string_view digits, bool hexadecimal) {
    if (digits.empty()) {
        return std::nullopt;
    }
    const std::uint64_t base = hexadecimal ? 16 : 10;
    std::uint64_t value = 0;
    for (const char c : digits) {
        const int digit = digit_value(c, hexadecimal);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * base + static_cast<std::uint64_t>(digit);
        if (value > 0xFFFFFFFFU) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(value);
}

} // namespace

std::uint32_t parse_color(std::string_view rest) {
    std::size_t start = 0;
    while (start < rest.size() && is_space(rest[start])) {
        ++start;
    }
    std::size_t end = start;
    while (end < rest.size() && !is_space(rest[end])) {
        ++end;
    }
    const std::string_view token = rest.substr(start, end - start);
    if (token.empty()) {
        return default_debug_colour;
    }
    const bool hexadecimal =
        token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X');
    const auto value = colour_number(hexadecimal ? token.substr(2) : token, hexadecimal);
    if (!value) {
        return default_debug_colour;
    }
    return *value & 0xFFFFFFU;
}

TurnOrders parse_orders(std::string_view answer) {
    TurnOrders orders;
    LineReader reader;
    std::size_t start = 0;
    while (start < answer.size()) {
        std::size_t end = answer.find('\n', start);
        if (end == std::string_view::npos) {
            end = answer.size();
        }
        reader.start(answer.substr(start, end - start));
        start = end + 1;

        const auto keyword = reader.word();
        if (!keyword) {
            continue;
        }
        if (*keyword == "MOVE") {
            if (!orders.move) {
                orders.move = read_point(reader);
            }
        } else if (*keyword == "SHOOT") {
            if (!orders.shoot) {
                orders.shoot = read_point(reader);
            }
        } else if (*keyword == "PING") {
            if (!orders.ping) {
                const auto position = read_point(reader);
                const auto value = position ? reader.formatted<std::uint32_t>() : std::nullopt;
                if (value) {
                    orders.ping = std::pair{*position, *value};
                }
            }
        } else if (*keyword == "DEBUG_DOT") {
            if (const auto xy = read_floats<2>(reader)) {
                orders.dots.push_back({(*xy)[0], (*xy)[1], parse_color(reader.rest())});
            }
        } else if (*keyword == "DEBUG_LINE") {
            if (const auto ends = read_floats<4>(reader)) {
                orders.lines.push_back(
                    {(*ends)[0], (*ends)[1], (*ends)[2], (*ends)[3], parse_color(reader.rest())});
            }
        }
    }
    return orders;
}

} // namespace arena
