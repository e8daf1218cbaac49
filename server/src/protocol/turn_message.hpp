#pragma once

#include "entities/bot.hpp"
#include "entities/bullet.hpp"
#include "game/game.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace arena {

/// The TURN text for one bot.
[[nodiscard]] std::string turn_text(const Bot& bot, const std::vector<const Bot*>& visible_bots,
                                    const std::vector<const Bullet*>& visible_bullets,
                                    const std::vector<Ping>& pings, std::uint32_t turn);
/// Appends `turn_text(bot, visible_bots, visible_bullets, pings, turn)` to `text`.
void append_turn_text(std::string& text, const Bot& bot,
                      const std::vector<const Bot*>& visible_bots,
                      const std::vector<const Bullet*>& visible_bullets,
                      const std::vector<Ping>& pings, std::uint32_t turn);

} // namespace arena
