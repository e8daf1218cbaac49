#pragma once

#include "entities/bot.hpp"
#include "game/game.hpp"
#include "runner/link.hpp"
#include "runner/task.hpp"

#include <vector>

// The exchanges with the observer; the frames themselves are built by frames.hpp.

namespace arena {

// Both send to "TO OBSERVER" and log an unacknowledged frame; the match goes on either way.
Task<> send_opening_frame(Game& game, Link link, const std::vector<const Bot*>& bots);
Task<> send_turn_frame(Game& game, Link link);

} // namespace arena
