#pragma once

#include "entities/bot.hpp"
#include "game/game.hpp"
#include "runner/channel.hpp"

#include <vector>

// The exchanges with the observer; the frames themselves are built by frames.hpp.

namespace arena {

// Both send to "TO OBSERVER" and log an unacknowledged frame; the match goes on either way.
void send_opening_frame(Game& game, Channel& link, const std::vector<const Bot*>& bots);
void send_turn_frame(Game& game, Channel& link);

} // namespace arena
