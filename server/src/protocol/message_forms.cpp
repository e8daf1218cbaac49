#include "protocol/message_forms.hpp"

#include <array>
#include <cstdio>

namespace arena {

std::string format_float(float value) {
    // %g with its default precision of 6 is exactly the general notation players parse:
    // trailing zeros dropped, exponent form below 1e-4 and from 1e6 on.
    std::array<char, 32> text{};
    const int length = std::snprintf(text.data(), text.size(), "%g", static_cast<double>(value));
    return {text.data(), static_cast<std::size_t>(length)};
}

std::string section_header(std::string_view keyword, std::uint64_t count) {
    std::string header{keyword};
    header += ' ';
    header += std::to_string(count);
    header += '\n';
    return header;
}

std::istringstream read_player_reply(RunnerLink& link, const std::string& runner_name,
                                     ReplyStatus& status) {
    link.send_message("READ PLAYER", {runner_name}, "");
    return link.receive_reply(status);
}

} // namespace arena
