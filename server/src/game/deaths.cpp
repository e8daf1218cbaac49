#include "game/deaths.hpp"

#include "game/log_line.hpp"
#include "log_words.hpp"

namespace arena {

void remove_dead_bots(Game& game) {
    for (auto it = game.bots.begin(); it != game.bots.end();) {
        Bot& bot = *it->second;
        if (bot.is_alive()) {
            ++it;
            continue;
        }
        // Its cells are freed first so that the bots handled after it, and every later phase,
        // see them free.
        bot.remove_from_positions(game.positions);
        const auto player = game.players.find(bot.player);
        queue_insert(game.spawn_queue,
                     SpawnEntry{it->first, bot.player, bot.name,
                                player == game.players.end() ? std::string{} : player->second.name,
                                std::uint64_t{game.turn} + respawn_delay});
        log_line(game, log_words::bot, bot.name, log_words::died, '\n');
        it = game.bots.erase(it);
    }
}

} // namespace arena
