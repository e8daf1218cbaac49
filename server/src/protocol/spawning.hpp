#pragma once

#include "game/game.hpp"
#include "runner/link.hpp"
#include "runner/task.hpp"
#include "world/map.hpp"
#include "world/point.hpp"

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace arena {

/// Where one bot of the match spawns and whose it is, as SPAWN_INFO lists it.
struct SpawnInfoEntry {
    Point position;
    std::uint16_t owner_index = 0;
};

/// Spawns every queued bot whose spawn turn has come.
Task<> spawn_due_bots(Game& game, Link link);
/// Spawns one bot taken off the queue: INIT exchange, class choice, placement.
Task<> spawn_bot(Game& game, Link link, const SpawnEntry& entry);

/// The MAP section of an INIT text: its header line, the size line and a line per row.
[[nodiscard]] std::string map_section(const Map& map);
/// The INIT text with `map_section` after its first line: a map's section for the bot's first
/// INIT, nothing after it. `number` is the receiving bot's number.
[[nodiscard]] std::string init_text(std::string_view map_section, const std::vector<Zone>& zones,
                                    const std::vector<SpawnInfoEntry>& spawn_info,
                                    std::uint32_t number, std::uint16_t owner_index,
                                    std::uint32_t turn);
/// The INIT text with the MAP section of `map` only when `first`.
[[nodiscard]] std::string init_text(const Map& map, const std::vector<Zone>& zones,
                                    const std::vector<SpawnInfoEntry>& spawn_info,
                                    std::uint32_t number, std::uint16_t owner_index,
                                    std::uint32_t turn, bool first);

/// The class number at the start of an answer: an unsigned 32-bit integer as formatted input
/// reads it (a minus sign wraps), or nothing.
[[nodiscard]] std::optional<std::uint32_t> read_class_number(std::istream& answer);

} // namespace arena
