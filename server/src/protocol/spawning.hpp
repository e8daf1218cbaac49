#pragma once

#include "game/game.hpp"

namespace arena {

/// Spawns every queued bot whose spawn turn has come.
void spawn_due_bots(Game& game);
/// Spawns one bot taken off the queue: INIT exchange, class choice, placement.
void spawn_bot(Game& game, const SpawnEntry& entry);

} // namespace arena
