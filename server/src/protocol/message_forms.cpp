#include "protocol/message_forms.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

namespace arena {

namespace {

constexpr std::array<std::uint64_t, 11> powers_of_ten{
    1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000, 10000000000};

// The six significant digits of `value` and its decimal exponent after rounding, as %.5e
// finds them, for a normal float from 1e-4 up to below 1e6; nothing outside that range. The
// float is m * 2^-s exactly, so scaled by a power of ten it is an integer fraction whose
// rounding (to nearest, ties to even, as printf rounds the exact value) needs no floating
// point arithmetic.
struct SixDigits {
    std::uint32_t digits = 0; // 100000 to 999999
    int exponent = 0;         // -4 to 5
};

std::optional<SixDigits> six_digits(float magnitude) {
    const auto bits = std::bit_cast<std::uint32_t>(magnitude);
    const std::uint32_t biased = bits >> 23;
    if (biased == 0 || biased == 0xFF) {
        return std::nullopt; // zero, subnormal, infinite or NaN
    }
    const std::uint64_t m = (bits & 0x7FFFFFU) | 0x800000U;
    const int shift = 150 - static_cast<int>(biased); // magnitude = m / 2^shift
    // 1e-4 > 2^-14 and 1e6 < 2^20: outside these shifts the value is out of range.
    if (shift < 4 || shift > 38) {
        return std::nullopt;
    }
    // magnitude >= 10^k  <=>  m * 10^4 >= 10^(k + 4) * 2^shift  <=>  (m * 10^4) >> shift >=
    // 10^(k + 4), as the right side is an integer; for k from -4 to 6.
    const std::uint64_t whole = (m * powers_of_ten[4]) >> shift;
    // The value lies in [2^e, 2^(e+1)) for e = 23 - shift, so floor(e * log10(2)) is at most
    // one below its decimal exponent: the search below starts there.
    const int binary_exponent = 23 - shift;
    int exponent = std::max(-5, (binary_exponent * 1233) >> 12);
    // The value reaches powers_of_ten[bound] = 10^(exponent + 1) while its exponent is higher.
    const int first_bound = exponent + 5;
    auto bound = static_cast<std::size_t>(first_bound);
    while (exponent < 6 && whole >= powers_of_ten[bound]) {
        ++exponent;
        ++bound;
    }
    if (exponent < -4 || exponent > 5) {
        return std::nullopt;
    }
    // digits = magnitude * 10^(5 - exponent), rounded; below 2^24 * 10^9 < 2^54.
    const std::uint64_t numerator = m * powers_of_ten[static_cast<std::size_t>(5 - exponent)];
    std::uint64_t digits = numerator >> shift;
    const std::uint64_t remainder = numerator & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    if (remainder > half || (remainder == half && (digits & 1U) != 0)) {
        ++digits;
    }
    if (digits == powers_of_ten[6]) {
        // Rounded up to the next power of ten.
        digits = powers_of_ten[5];
        ++exponent;
        if (exponent > 5) {
            return std::nullopt;
        }
    }
    return SixDigits{static_cast<std::uint32_t>(digits), exponent};
}

} // namespace

TextCursor& TextCursor::fraction(float value) {
    // %g with its default precision of 6 is exactly the general notation players parse:
    // trailing zeros dropped, exponent form below 1e-4 and from 1e6 on. Positions and speeds
    // of a match lie between, where fixed notation with the six digits rounded above is that
    // form; to_chars in general form with precision 6, defined as that printf conversion,
    // writes every other value.
    const std::optional<SixDigits> six = six_digits(std::fabs(value));
    if (!six) {
        at_ = std::to_chars(at_, at_ + number_room, static_cast<double>(value),
                            std::chars_format::general, 6)
                  .ptr;
        return *this;
    }
    // Six digits exactly, from 100000 to 999999, two at a time. The buffer has room for the
    // fixed-size copies below, which move eight bytes where fewer count: a copy of a size known
    // here is a single move, where one of a varying size is a library call.
    constexpr std::string_view pairs = "00010203040506070809101112131415161718192021222324"
                                       "25262728293031323334353637383940414243444546474849"
                                       "50515253545556575859606162636465666768697071727374"
                                       "75767778798081828384858687888990919293949596979899";
    char digits[16] = {};
    const std::uint32_t value_digits = six->digits;
    const auto pair_at = [&pairs](std::uint32_t pair) { return &pairs[std::size_t{2} * pair]; };
    std::memcpy(digits, pair_at(value_digits / 10000), 2);
    std::memcpy(digits + 2, pair_at(value_digits / 100 % 100), 2);
    std::memcpy(digits + 4, pair_at(value_digits % 100), 2);
    // Trailing zeros of the fraction are dropped; the integer part keeps its own.
    const int integer_digits = six->exponent + 1; // 0 or less below 1
    int last = 5;
    while (last >= integer_digits && last >= 0 && digits[last] == '0') {
        --last;
    }
    if (std::signbit(value)) {
        put('-');
    }
    if (integer_digits <= 0) {
        // "0." and up to three zeros before the digits.
        std::memcpy(at_, "0.000", 5);
        at_ += 2 - integer_digits;
        std::memcpy(at_, digits, 8);
        at_ += last + 1;
        return *this;
    }
    const auto integer_length = static_cast<std::size_t>(integer_digits);
    std::memcpy(at_, digits, 8);
    if (last < integer_digits) {
        at_ += integer_length;
        return *this;
    }
    at_[integer_length] = '.';
    std::memcpy(at_ + integer_length + 1, digits + integer_length, 8);
    at_ += last + 2;
    return *this;
}

void append_float(std::string& text, float value) {
    append_in_place(text, TextCursor::number_room,
                    [value](TextCursor& cursor) { cursor.real(value); });
}

std::string format_float(float value) {
    std::string text;
    append_float(text, value);
    return text;
}

void append_section_header(std::string& text, std::string_view keyword, std::uint64_t count) {
    append_in_place(text, keyword.size() + TextCursor::number_room + 2, [&](TextCursor& cursor) {
        cursor.put(keyword).put(' ').decimal(count).put('\n');
    });
}

std::string section_header(std::string_view keyword, std::uint64_t count) {
    std::string header;
    append_section_header(header, keyword, count);
    return header;
}

Message player_message(std::string_view runner_name, std::string_view label, std::string text) {
    Message message{{}, std::move(text)};
    address_to_player(message, runner_name, label);
    return message;
}

Message read_player_message(std::string_view runner_name) {
    Message message;
    address_read_player(message, runner_name);
    return message;
}

void address_to_player(Message& message, std::string_view runner_name, std::string_view label) {
    // The header of addressed_message("TO PLAYER", {runner_name, label}).
    constexpr std::string_view destination = "TO PLAYER ";
    message.header.clear();
    append_in_place(
        message.header, destination.size() + runner_name.size() + 1 + label.size(),
        [&](TextCursor& header) { header.put(destination).put(runner_name).put(' ').put(label); });
}

void address_read_player(Message& message, std::string_view runner_name) {
    constexpr std::string_view destination = "READ PLAYER ";
    message.header.clear();
    append_in_place(message.header, destination.size() + runner_name.size(),
                    [&](TextCursor& header) { header.put(destination).put(runner_name); });
    message.body.clear();
}

} // namespace arena
