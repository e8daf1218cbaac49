/*
 * Predicts the id the server gives each bot and describes a bot's match in environment variables.
 * server_bot_ids repeats the server's parsing and seeded shuffle, and bot_environment looks its
 * bot up in such a map.
 */
#include "run/bot_environment.hpp"

#include "game/game.hpp"
#include "game/setup.hpp"

namespace gridarena {

std::map<std::string, std::uint32_t> server_bot_ids(const std::vector<std::string>& names,
                                                    std::int32_t seed) {
    std::vector<arena::PlayerSpec> specs;
    specs.reserve(names.size());
    for (const auto& name : names) {
        if (auto spec = arena::parse_player_name(name)) {
            specs.push_back(std::move(*spec));
        } else {
            // The server refuses such a match before it gives out any id.
            return {};
        }
    }
    // The ids agree only if the generator starts fresh from the match's seed and the names keep
    // the order in which the server gets them.
    arena::MinStdRand rng(seed);
    arena::shuffle_player_specs(specs, rng);
    std::map<std::string, std::uint32_t> ids;
    for (std::uint32_t id = 0; id < specs.size(); ++id) {
        ids.emplace(specs[id].runner_name, id);
    }
    return ids;
}

Environment bot_environment(const std::string& name, const MatchSpec& match, std::int32_t seed,
                            const std::map<std::string, std::uint32_t>& ids) {
    Environment env{{"GRIDARENA_BOT", name}};
    // A bot without a known id gets no variable at all, not a made-up number.
    if (const auto id = ids.find(name); id != ids.end()) {
        env.emplace_back("GRIDARENA_BOT_ID", std::to_string(id->second));
    }
    env.emplace_back("GRIDARENA_TURNS", std::to_string(match.turns));
    env.emplace_back("GRIDARENA_SEED", std::to_string(seed));
    return env;
}

} // namespace gridarena
