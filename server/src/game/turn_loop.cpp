#include "game/turn_loop.hpp"

#include "game/bot_actions.hpp"
#include "game/deaths.hpp"
#include "game/log_line.hpp"
#include "game/zones.hpp"
#include "log_words.hpp"
#include "observer/observer_endpoint.hpp"
#include "protocol/spawning.hpp"

#include <ostream>

namespace arena {

namespace {

void log_turn_header(Game& game) {
    log_line(game, log_words::turn_gap, log_words::turn_header, game.turn, log_words::turn_gap);
}

void clear_debug_drawings(Game& game) {
    game.debug_drawings.clear();
}

std::vector<const Bot*> bots_in_play(const Game& game) {
    std::vector<const Bot*> bots;
    bots.reserve(game.bots.size());
    for (const auto& [id, bot] : game.bots) {
        bots.push_back(bot.get());
    }
    return bots;
}

} // namespace

Task<> run(Game& game, Link link) {
    game.turn = 0;
    game.zones = build_zones(game.map);
    co_await spawn_due_bots(game, link);
    const std::vector<const Bot*> entered = bots_in_play(game);
    co_await send_opening_frame(game, link, entered);
    // What the bots see and are sent is built in one room for the whole match.
    BotTurnRoom room;
    for (game.turn = 0; game.turn < game.turn_limit; ++game.turn) {
        co_await play_turn(game, link, room);
    }
    co_await send_scores(game, link);
}

// Deaths are marked where they happen and swept by remove_dead_bots at three fixed points; the
// turn frame goes out before purge_bullets so the observer still sees bullets that stopped.
// The phases that talk to the runner are awaited: a stepped match stops inside them.
Task<> play_turn(Game& game, Link link, BotTurnRoom& room) {
    log_turn_header(game);
    clear_debug_drawings(game);
    advance_bullets(game);
    remove_dead_bots(game);
    co_await spawn_due_bots(game, link);
    remove_dead_bots(game);
    score_zones(game);
    co_await play_all_bots(game, link, room);
    rotate_player_lists(game);
    remove_dead_bots(game);
    co_await send_turn_frame(game, link);
    purge_bullets(game);
}

void advance_bullets(Game& game) {
    // Each bullet's hits land before the next bullet moves.
    game.bullets.advance([&game](Bullet& bullet) {
        for (const std::uint32_t hit : bullet.tick(game.map, game.positions)) {
            if (const auto bot = game.bots.find(hit); bot != game.bots.end()) {
                bot->second->take_hit(bullet);
            }
        }
    });
}

void purge_bullets(Game& game) {
    game.bullets.remove_dead();
}

void rotate_player_lists(Game& game) {
    for (auto& [owner_index, player] : game.players) {
        player.pings = std::move(player.pending_pings);
        player.pending_pings.clear();
    }
}

Task<> play_turn(Game& game, Link link) {
    BotTurnRoom room;
    co_await play_turn(game, link, room);
}

Task<> play_all_bots(Game& game, Link link, BotTurnRoom& room) {
    for (auto it = game.bots.begin(); it != game.bots.end();) {
        const std::uint32_t id = it->first;
        co_await play_bot_turn(game, link, id, room);
        // Looked up afresh so the walk never rests on an iterator the bot's turn could touch.
        it = game.bots.upper_bound(id);
    }
}

Task<> play_all_bots(Game& game, Link link) {
    BotTurnRoom room;
    co_await play_all_bots(game, link, room);
}

} // namespace arena
