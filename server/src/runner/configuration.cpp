#include "runner/configuration.hpp"

#include "log_words.hpp"

#include <chrono>
#include <istream>
#include <ostream>
#include <sstream>

namespace arena {

std::int64_t wall_clock_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::expected<MatchConfig, int> parse_configuration(std::istream& body, std::ostream& log,
                                                    const SecondsClock& clock) {
    MatchConfig config;
    std::string names_line;
    std::getline(body, names_line);
    std::istringstream names(names_line);
    for (std::string name; names >> name;) {
        config.player_names.push_back(name);
    }

    if (!(body >> config.map_file)) {
        log << log_words::no_map_file << '\n';
        return std::unexpected(1);
    }
    // Stream extraction reads an optional sign and digits up to the first non-digit and fails
    // on a value outside 32 bits, which is what the runner's number fields need.
    std::int32_t turn_limit = 0;
    if (!(body >> turn_limit)) {
        log << log_words::no_turn_limit << '\n';
        return std::unexpected(1);
    }
    // A negative limit stands for a very long match: -1 is 4294967295 turns.
    config.turn_limit = static_cast<std::uint32_t>(turn_limit);

    std::int32_t seed = 0;
    if (body >> seed) {
        config.seed = seed;
    } else {
        config.seed = static_cast<std::int32_t>(static_cast<std::uint32_t>(clock()));
    }
    return config;
}

SetupResult read_configuration(Channel& link, std::ostream& log) {
    return read_configuration(link.receive(), log);
}

SetupResult read_configuration(const Reply& configuration, std::ostream& log) {
    // Only the body matters: the status of the runner's first reply is not looked at.
    std::istringstream body(configuration.body);
    const std::expected<MatchConfig, int> config = parse_configuration(body, log);
    if (!config) {
        return std::unexpected(SetupError{config.error(), false});
    }
    return setup_match(config->player_names, config->map_file, config->turn_limit, config->seed,
                       log);
}

} // namespace arena
