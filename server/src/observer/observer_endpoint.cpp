#include "observer/observer_endpoint.hpp"

#include "observer/frames.hpp"

#include <ostream>
#include <string>
#include <utility>

namespace arena {

namespace {

// The body of the runner's acknowledgement means nothing here.
void send_frame(Game& game, Channel& link, std::string frame) {
    // line_message("TO OBSERVER", frame) without copying the frame, the largest text of a turn.
    frame += '\n';
    if (exchange(link, Message{"TO OBSERVER", std::move(frame)}).status != ReplyStatus::Ok) {
        *game.log << "Could not send data to observer\n";
    }
}

} // namespace

void send_opening_frame(Game& game, Channel& link, const std::vector<const Bot*>& bots) {
    send_frame(game, link, opening_frame(game.map, game.zones, bots));
}

void send_turn_frame(Game& game, Channel& link) {
    send_frame(game, link, turn_frame(game));
}

} // namespace arena
