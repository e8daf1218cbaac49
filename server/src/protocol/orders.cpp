#include "protocol/orders.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <locale>
#include <sstream>
#include <string>

namespace arena {

namespace {

// Values are read with the standard formatted extractors in the classic locale: players were
// told that reading stops at the first character that cannot continue a number, that hex floats
// and "inf" are not numbers and that an unsigned value takes a minus sign and wraps, which is
// precisely what these extractors do.
class LineReader {
public:
    explicit LineReader(std::string_view line) : stream_{std::string{line}} {
        stream_.imbue(std::locale::classic());
    }

    template <typename T>
    [[nodiscard]] std::optional<T> read() {
        T value{};
        if (stream_ >> value) {
            return value;
        }
        return std::nullopt;
    }

    /// What is left of the line after the values read so far.
    [[nodiscard]] std::string rest() {
        if (!stream_) {
            return {};
        }
        return {std::istreambuf_iterator<char>{stream_}, std::istreambuf_iterator<char>{}};
    }

private:
    std::istringstream stream_;
};

std::optional<Point> read_point(LineReader& reader) {
    const auto x = reader.read<std::int32_t>();
    if (!x) {
        return std::nullopt;
    }
    const auto y = reader.read<std::int32_t>();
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
        const auto read = reader.read<float>();
        if (!read || !std::isfinite(*read)) {
            return std::nullopt;
        }
        value = *read;
    }
    return values;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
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
    std::size_t start = 0;
    while (start < answer.size()) {
        std::size_t end = answer.find('\n', start);
        if (end == std::string_view::npos) {
            end = answer.size();
        }
        LineReader reader{answer.substr(start, end - start)};
        start = end + 1;

        const auto keyword = reader.read<std::string>();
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
                const auto value = position ? reader.read<std::uint32_t>() : std::nullopt;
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
