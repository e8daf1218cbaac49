#pragma once

#include "game/game.hpp"
#include "runner/channel.hpp"

namespace arena {

/// The whole match: zones, the first spawning, the opening frame, every turn, the scores.
/// `link` reaches only the phases that talk to the runner.
void run(Game& game, Channel& link);
/// One turn, phase by phase.
void play_turn(Game& game, Channel& link);

void advance_bullets(Game& game);
void purge_bullets(Game& game);
void rotate_player_lists(Game& game);
void play_all_bots(Game& game, Channel& link);

} // namespace arena
