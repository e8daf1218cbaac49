#pragma once

#include "game/bot_actions.hpp"
#include "game/game.hpp"
#include "runner/link.hpp"
#include "runner/task.hpp"

namespace arena {

/// The whole match: zones, the first spawning, the opening frame, every turn, the scores.
/// `link` reaches only the phases that talk to the runner.
Task<> run(Game& game, Link link);
/// One turn, phase by phase. The bot turns build what they see and send in `room`, which the
/// match keeps from turn to turn.
Task<> play_turn(Game& game, Link link, BotTurnRoom& room);
/// The same in room of its own.
Task<> play_turn(Game& game, Link link);

void advance_bullets(Game& game);
void purge_bullets(Game& game);
void rotate_player_lists(Game& game);
Task<> play_all_bots(Game& game, Link link, BotTurnRoom& room);
Task<> play_all_bots(Game& game, Link link);

} // namespace arena
