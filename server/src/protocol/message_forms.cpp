#include "protocol/message_forms.hpp"

#include <array>
#include <charconv>
#include <utility>

namespace arena {

std::string format_float(float value) {
    // %g with its default precision of 6 is exactly the general notation players parse:
    // trailing zeros dropped, exponent form below 1e-4 and from 1e6 on. to_chars in general
    // form with precision 6 is defined as that printf conversion and costs a fraction of it.
    std::array<char, 32> text{};
    const auto result = std::to_chars(text.data(), text.data() + text.size(),
                                      static_cast<double>(value), std::chars_format::general, 6);
    return {text.data(), static_cast<std::size_t>(result.ptr - text.data())};
}

std::string section_header(std::string_view keyword, std::uint64_t count) {
    std::string header{keyword};
    header += ' ';
    header += std::to_string(count);
    header += '\n';
    return header;
}

Message player_message(const std::string& runner_name, const std::string& label, std::string text) {
    return addressed_message("TO PLAYER", {runner_name, label}, std::move(text));
}

Message read_player_message(const std::string& runner_name) {
    return addressed_message("READ PLAYER", {runner_name}, "");
}

} // namespace arena
