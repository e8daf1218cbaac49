#pragma once

#include "entities/bot.hpp"
#include "game/game.hpp"
#include "world/map.hpp"

#include <string>
#include <vector>

namespace arena {

[[nodiscard]] std::string opening_frame(const Map& map, const std::vector<Zone>& zones,
                                        const std::vector<const Bot*>& bots);
[[nodiscard]] std::string turn_frame(const Game& game);

void send_opening_frame(Game& game, const std::vector<const Bot*>& bots);
void send_turn_frame(Game& game);

} // namespace arena
