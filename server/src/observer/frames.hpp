#pragma once

#include "entities/bot.hpp"
#include "game/game.hpp"
#include "world/map.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace arena {

/// `text` as a JSON string: quotes and backslashes escaped, bytes below 0x20 as \u00xx.
[[nodiscard]] std::string json_string(std::string_view text);
/// "#rrggbb" in lowercase from the low 24 bits of a debug colour.
[[nodiscard]] std::string colour_text(std::uint32_t colour);

/// The frame before the first turn: map, zones and the bots placed by the first spawning.
[[nodiscard]] std::string opening_frame(const Map& map, const std::vector<Zone>& zones,
                                        const std::vector<const Bot*>& bots);
/// The frame at the end of a turn: everything that moves, the scores and the drawings.
[[nodiscard]] std::string turn_frame(const Game& game);

} // namespace arena
