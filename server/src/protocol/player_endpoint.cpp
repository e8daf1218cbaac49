/*
 * Talks to a player in two steps: a message carrying the text goes out first, and the request for
 * an answer follows only once that delivery is acknowledged with Ok. A failed step is logged with
 * the runner name and ends the exchange with an error value. The INIT path builds fresh messages,
 * while the turn path rewrites the caller's pair.
 */
#include "protocol/player_endpoint.hpp"

#include "log_words.hpp"
#include "protocol/message_forms.hpp"
#include "protocol/spawning.hpp"
#include "protocol/turn_message.hpp"

#include <ostream>
#include <sstream>
#include <utility>

namespace arena {

Task<std::expected<std::uint32_t, InitError>>
init_exchange(Link link, std::ostream& log, const std::string& runner_name, std::string init) {
    const Message message = player_message(runner_name, "Player init", std::move(init));
    const Reply delivered = co_await link.exchange(message);
    if (delivered.status != ReplyStatus::Ok) {
        log << log_words::not_delivered << runner_name << '\n';
        co_return std::unexpected(InitError::NotDelivered);
    }

    const Message read = read_player_message(runner_name);
    const Reply answer = co_await link.exchange(read);
    if (answer.status != ReplyStatus::Ok) {
        log << log_words::player << runner_name << log_words::died_during_init << '\n';
        co_return std::unexpected(InitError::PlayerDied);
    }

    std::istringstream text(answer.body);
    const auto class_number = read_class_number(text);
    if (!class_number) {
        log << log_words::no_class_number << runner_name << '\n';
        co_return std::unexpected(InitError::NoClassNumber);
    }
    co_return *class_number;
}

// The reference parameters are used across both suspensions, so their objects must outlive the
// task, and `messages` must not serve another exchange meanwhile.
Task<std::expected<TurnOrders, int>>
turn_exchange(Link link, std::ostream& log, TurnMessages& messages, const Bot& bot,
              const std::vector<const Bot*>& visible_bots,
              const std::vector<const Bullet*>& visible_bullets, const std::vector<Ping>& pings,
              std::uint32_t turn) {
    // The label only helps a human reading the runner's traffic.
    constexpr std::string_view label_start = "[STARTING TURN ";
    // Room for the 15-character start, the number and the bracket, 40 in all; turn 12 fills 18. No
    // terminator is written, so `label_end` marks the length.
    char label[label_start.size() + TextCursor::number_room + 1];
    const char* label_end = TextCursor(label).put(label_start).decimal(turn).put(']').end();
    Message& message = messages.turn;
    address_to_player(message, bot.name, {label, label_end});
    // `address_to_player` leaves the body alone and the turn text is appended, so without this the
    // previous bot's text would be sent again.
    message.body.clear();
    append_turn_text(message.body, bot, visible_bots, visible_bullets, pings, turn);
    const Reply delivered = co_await link.exchange(message);
    if (delivered.status != ReplyStatus::Ok) {
        log << log_words::not_delivered << bot.name << '\n';
        co_return std::unexpected(1);
    }

    address_read_player(messages.read, bot.name);
    const Reply answer = co_await link.exchange(messages.read);
    if (answer.status != ReplyStatus::Ok) {
        log << log_words::no_answer << bot.name << '\n';
        co_return std::unexpected(1);
    }
    // An Ok reply with an empty or unusable body gives empty orders, not an error.
    co_return parse_orders(answer.body);
}

} // namespace arena
