#include "game/setup.hpp"

#include "log_words.hpp"
#include "world/bmp_loader.hpp"

#include <limits>
#include <optional>
#include <ostream>
#include <string_view>

namespace arena {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The number after a name's last underscore: optional white space and sign, then at least one
// digit; whatever follows the digits is ignored. A minus sign negates modulo 2^32. Nothing when
// there is no digit or the magnitude does not fit in 32 bits.
std::optional<std::uint32_t> parse_player_number(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::size_t first_digit = i;
    std::uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) {
            return std::nullopt;
        }
    }
    if (i == first_digit) {
        return std::nullopt;
    }
    const auto magnitude = static_cast<std::uint32_t>(value);
    return negative ? static_cast<std::uint32_t>(0U - magnitude) : magnitude;
}

} // namespace

std::optional<PlayerSpec> parse_player_name(const std::string& name) {
    const std::size_t underscore = name.rfind('_');
    if (underscore == std::string::npos) {
        return std::nullopt;
    }
    const auto number = parse_player_number(std::string_view(name).substr(underscore + 1));
    if (!number) {
        return std::nullopt;
    }
    return PlayerSpec{name, name.substr(0, underscore), *number};
}

SetupResult setup_match(const std::vector<std::string>& names, const std::string& map_file,
                        std::uint32_t turn_limit, std::int32_t seed, std::ostream& log) {
    // The map comes first, so a bad map is the one error reported even when names are bad too.
    const auto map = load_map(map_file, log);
    if (!map) {
        log << log_words::map_not_loaded << '\n';
        return std::unexpected(SetupError{1, false});
    }
    std::vector<PlayerSpec> player_specs;
    player_specs.reserve(names.size());
    for (const std::string& name : names) {
        auto player_spec = parse_player_name(name);
        if (!player_spec) {
            log << name << '\n' << log_words::bad_player_name << '\n';
            return std::unexpected(SetupError{2, false});
        }
        player_specs.push_back(std::move(*player_spec));
    }
    auto game = Game::create(player_specs, *map, turn_limit, seed, log);
    if (!game) {
        return std::unexpected(SetupError{1, true});
    }
    return std::move(*game);
}

} // namespace arena
