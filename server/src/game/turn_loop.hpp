#pragma once

#include "game/game.hpp"

namespace arena {

/// The whole match: zones, the first spawning, the opening frame, every turn, the scores.
void run(Game& game);
/// One turn, phase by phase.
void play_turn(Game& game);

void advance_bullets(Game& game);
void purge_bullets(Game& game);
void rotate_player_lists(Game& game);
void play_all_bots(Game& game);

} // namespace arena
