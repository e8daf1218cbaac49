#pragma once

#include "entities/bot_classes.hpp"
#include "game/game.hpp"
#include "runner/runner_link.hpp"
#include "support/text_map.hpp"
#include "world/map.hpp"

#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace arena::testing {

// A Game talking to an in-memory runner: `replies` is what the runner answers, `sent` what the
// server wrote to it and `log` the match log.
struct Arena {
    Arena(const std::vector<std::string>& runner_names, const Map& map, std::int32_t seed = 1) {
        std::vector<PlayerSpec> player_specs;
        for (const std::string& name : runner_names) {
            const std::size_t underscore = name.rfind('_');
            player_specs.push_back(
                {name, name.substr(0, underscore),
                 static_cast<std::uint32_t>(std::stoul(name.substr(underscore + 1)))});
        }
        auto created = Game::create(player_specs, map, 100, seed, log);
        if (!created) {
            throw std::runtime_error("game set-up failed");
        }
        game.emplace(std::move(*created));
        log.str("");
    }

    // The bot id the shuffle gave to a runner name.
    [[nodiscard]] std::uint32_t id_of(const std::string& runner_name) const {
        for (const SpawnEntry& entry : game->spawn_queue) {
            if (entry.runner_name == runner_name) {
                return entry.bot_id;
            }
        }
        for (const auto& [id, bot] : game->bots) {
            if (bot->name == runner_name) {
                return id;
            }
        }
        throw std::invalid_argument("no such bot: " + runner_name);
    }

    // Puts a bot of the class on the map directly, without a spawn.
    Bot& place(std::uint32_t class_id, const std::string& runner_name, Point centre) {
        const std::uint32_t id = id_of(runner_name);
        auto created = create_bot_of_class(class_id, runner_name, id, game->owner_of.at(id), centre,
                                           game->map, game->positions);
        if (!created || !std::holds_alternative<std::unique_ptr<Bot>>(*created)) {
            throw std::invalid_argument("cannot place " + runner_name);
        }
        Bot& bot = *std::get<std::unique_ptr<Bot>>(*created);
        game->bots[id] = std::move(std::get<std::unique_ptr<Bot>>(*created));
        return bot;
    }

    // The player record of an owner name.
    Player& player_named(const std::string& owner_name) {
        for (auto& [owner, player] : game->players) {
            if (player.name == owner_name) {
                return player;
            }
        }
        throw std::invalid_argument("no such player: " + owner_name);
    }

    // Sets what the runner will answer from now on; earlier output and log are forgotten.
    void script(const std::string& text) {
        replies.clear();
        replies.str(text);
        sent.str("");
        log.str("");
    }

    std::istringstream replies;
    std::ostringstream sent;
    std::ostringstream log;
    RunnerLink link{replies, sent};
    std::optional<Game> game;
};

} // namespace arena::testing
