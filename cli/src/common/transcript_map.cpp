#include "common/transcript_map.hpp"

#include <charconv>

namespace gridarena {

std::optional<std::pair<std::size_t, std::size_t>>
map_lines(const std::vector<std::string>& lines) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (!line.starts_with("MAP ")) {
            continue;
        }
        std::size_t count = 0;
        const auto digits = line.substr(4);
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
        if (ec != std::errc{} || end != digits.data() + digits.size() ||
            count >= lines.size() - i) {
            return std::nullopt;
        }
        return std::pair{i, i + 1 + count};
    }
    return std::nullopt;
}

std::string expand_shared_map(std::string_view transcript, std::string_view map) {
    std::string out;
    std::size_t pos = 0;
    while (pos < transcript.size()) {
        auto end = transcript.find('\n', pos);
        end = end == std::string_view::npos ? transcript.size() : end + 1;
        const std::string_view line = transcript.substr(pos, end - pos);
        pos = end;
        if (line != std::string(shared_map_line) + "\n") {
            out += line;
            continue;
        }
        for (std::size_t m = 0; m < map.size();) {
            auto nl = map.find('\n', m);
            nl = nl == std::string_view::npos ? map.size() : nl;
            out += "| ";
            out += map.substr(m, nl - m);
            out += '\n';
            m = nl + 1;
        }
    }
    return out;
}

} // namespace gridarena
