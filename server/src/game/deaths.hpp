#pragma once

#include "game/game.hpp"

namespace arena {

/// Takes every dead bot off the map, logs its death and queues its respawn.
void remove_dead_bots(Game& game);

} // namespace arena
