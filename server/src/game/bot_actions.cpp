/*
 * Plays one bot's turn and applies single orders to the game. A turn gathers the bots and bullets
 * in sight, sends them with the player's pings through the awaited exchange, then applies the
 * orders that come back and ticks the cooldown. The `resolve_` functions look a bot up by id and
 * run one order through the same helpers as the turn. Accepted and refused orders alike end in a
 * log line, and the state they change is reached through `Game`.
 */
#include "game/bot_actions.hpp"

#include "game/log_line.hpp"
#include "log_words.hpp"
#include "protocol/player_endpoint.hpp"

#include <array>
#include <cstdlib>
#include <ostream>
#include <string_view>

namespace arena {

namespace {

// Indexed by the error's number; 0 is never used.
constexpr std::array<std::string_view, 4> move_reasons{"unused", "too far", "blocked by wall",
                                                       "blocked by another bot"};
// The order follows `ShootError`: `OwnPosition` is 2 and picks the third text. The lookup uses
// `at`, so an enumerator added without a text here would throw.
constexpr std::array<std::string_view, 3> shoot_reasons{"unused", "cooldown",
                                                        "attempt to shoot at own position"};

// Taken as an unsigned number so that the most negative coordinate also counts as too far.
bool too_far_out(std::int32_t coordinate) {
    // Unsigned subtraction wraps, so -2147483648 gives 2147483648, where negating the signed value
    // would overflow.
    const auto magnitude = coordinate < 0 ? 0U - static_cast<std::uint32_t>(coordinate)
                                          : static_cast<std::uint32_t>(coordinate);
    return magnitude > max_shot_coordinate;
}

// The orders of a bot already found in `bots`: a bot turn looks its bot up once, as every
// lookup walks the map's nodes, which a bot turn seldom finds in the cache.

void move_bot(Game& game, Bot& bot, Point target) {
    // On success `moved` holds the position that `move` returned, and that is what gets logged,
    // not the requested target.
    const auto moved = bot.move(target, game.map, game.positions);
    if (moved) {
        log_line(game, log_words::bot, bot.name, log_words::moved_to, moved->x, log_words::comma,
                 moved->y, '\n');
    } else {
        log_line(game, log_words::bot, bot.name, log_words::failed_to_move,
                 move_reasons.at(static_cast<std::size_t>(moved.error())), '\n');
    }
}

void shoot_from(Game& game, Bot& bot, Point target) {
    // Tested before `shoot` is called, so a target out of bounds neither builds a bullet nor uses
    // up an id.
    if (too_far_out(target.x) || too_far_out(target.y)) {
        log_line(game, log_words::bot, bot.name, log_words::failed_to_shoot,
                 "coordinates out of bounds\n");
        return;
    }
    // The bullet is built with the upcoming id, but `next_bullet_id` is called only after `shoot`
    // has succeeded. Both calls must give the same number, or the bullet would be filed under a
    // key other than its own id.
    auto bullet = bot.shoot(target, game.upcoming_bullet_id());
    if (!bullet) {
        log_line(game, log_words::bot, bot.name, log_words::failed_to_shoot,
                 shoot_reasons.at(static_cast<std::size_t>(bullet.error())), '\n');
        return;
    }
    const std::uint32_t id = game.next_bullet_id();
    game.bullets.emplace(id, std::move(*bullet));
    // The requested target, also when a miner's mine was given a substitute one.
    log_line(game, log_words::bot, bot.name, log_words::shot_at, target.x, log_words::comma,
             target.y, '\n');
}

void ping_from(Game& game, std::uint32_t bot_id, const Bot& bot, Point position,
               std::uint32_t value) {
    // The value is checked first: a bad value outside the map is reported as too high.
    if (value > max_ping_value) {
        log_line(game, log_words::bot, bot.name, log_words::ping_value, value, log_words::too_high,
                 '\n');
        return;
    }
    if (!game.map.in_bounds(position)) {
        log_line(game, log_words::bot, bot.name, log_words::ping_outside, position.x,
                 log_words::comma, position.y, '\n');
        return;
    }
    const auto number = game.number_of.find(bot_id);
    // The ping joins `pending_pings`, while a bot turn sends `pings`, so it is not among those
    // sent until it has been carried over. A bot without an entry in `number_of` gets number 0.
    game.players[bot.player].pending_pings.push_back(
        {position, value, bot.player, bot_id, number == game.number_of.end() ? 0 : number->second});
    log_line(game, log_words::bot, bot.name, log_words::pinged_at, position.x, log_words::comma,
             position.y, log_words::with_value, value, '\n');
}

} // namespace

// `game` and `room` are held by reference across the `co_await`, so both must outlive the task,
// and the bot must stay in `game.bots` until the answer has been handled.
Task<> play_bot_turn(Game& game, Link link, std::uint32_t bot_id, BotTurnRoom& room) {
    Bot& bot = *game.bots.at(bot_id);
    log_line(game, log_words::bot, bot.name, log_words::taking_turn, '\n');

    std::vector<const Bot*>& visible_bots = room.seen_bots;
    visible_bots.clear();
    bot.collect_visible_bots(game.sight, game.positions, room.seen_ids);
    for (const std::uint32_t id : room.seen_ids) {
        // An id still found in `positions` but no longer in `game.bots` is passed over.
        if (const auto other = game.bots.find(id); other != game.bots.end()) {
            visible_bots.push_back(other->second.get());
        }
    }
    std::vector<const Bullet*>& visible_bullets = room.seen_bullets;
    bot.collect_visible_bullets(game.sight, game.bullets, visible_bullets);
    static const std::vector<Ping> no_pings;
    // `find` adds no entry for an unknown player. The empty list is static, so the reference to it
    // stays valid while the coroutine is suspended.
    const auto player = game.players.find(bot.player);
    const std::vector<Ping>& pings = player == game.players.end() ? no_pings : player->second.pings;

    const auto orders = co_await turn_exchange(link, *game.log, room.messages, bot, visible_bots,
                                               visible_bullets, pings, game.turn);
    if (!orders) {
        log_line(game, log_words::invalid_answer, static_cast<unsigned>(orders.error()), '\n');
    } else {
        const TurnOrders& order = *orders;
        // The shot goes first so that a bullet always leaves from where the bot began its turn.
        if (order.shoot) {
            shoot_from(game, bot, *order.shoot);
        }
        // Each order stands alone: a refused shot does not stop the move or the ping.
        if (order.move) {
            move_bot(game, bot, *order.move);
        }
        if (order.ping) {
            ping_from(game, bot_id, bot, order.ping->first, order.ping->second);
        }
        // The leading 0 marks a dot and 1 a line; a dot has no second end, so those coordinates
        // stay zero.
        for (const DebugDot& dot : order.dots) {
            game.debug_drawings.push_back(
                {0, dot.x, dot.y, 0.0F, 0.0F, dot.colour, bot_id, bot.player});
        }
        for (const DebugLine& line : order.lines) {
            game.debug_drawings.push_back(
                {1, line.x1, line.y1, line.x2, line.y2, line.colour, bot_id, bot.player});
        }
    }
    // Reached after an invalid answer too, and after the orders, so a shot is judged by the
    // cooldown before this tick.
    bot.tick_cooldown();
}

// The room lives in this coroutine's frame, which lasts until the awaited turn is done.
Task<> play_bot_turn(Game& game, Link link, std::uint32_t bot_id) {
    BotTurnRoom room;
    co_await play_bot_turn(game, link, bot_id, room);
}

void resolve_move(Game& game, std::uint32_t bot_id, Point target) {
    move_bot(game, *game.bots.at(bot_id), target);
}

void resolve_shoot(Game& game, std::uint32_t bot_id, Point target) {
    shoot_from(game, *game.bots.at(bot_id), target);
}

void resolve_ping(Game& game, std::uint32_t bot_id, Point position, std::uint32_t value) {
    ping_from(game, bot_id, *game.bots.at(bot_id), position, value);
}

} // namespace arena
