#include "observer/observer_endpoint.hpp"

#include "log_words.hpp"
#include "observer/frames.hpp"

#include <ostream>
#include <string>
#include <utility>

namespace arena {

namespace {

// The body of the runner's acknowledgement means nothing here.
Task<> send_frame(Game& game, Link link, std::string frame) {
    // line_message("TO OBSERVER", frame) without copying the frame, the largest text of a turn.
    frame += '\n';
    const Message message{"TO OBSERVER", std::move(frame)};
    if ((co_await link.exchange(message)).status != ReplyStatus::Ok) {
        *game.log << log_words::observer_not_reached << '\n';
    }
}

} // namespace

Task<> send_opening_frame(Game& game, Link link, const std::vector<const Bot*>& bots) {
    co_await send_frame(game, link, opening_frame(game.map, game.zones, bots));
}

Task<> send_turn_frame(Game& game, Link link) {
    co_await send_frame(game, link, turn_frame(game));
}

} // namespace arena
