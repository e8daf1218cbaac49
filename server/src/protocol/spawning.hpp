#pragma once

#include "game/game.hpp"
#include "runner/channel.hpp"
#include "world/map.hpp"
#include "world/point.hpp"

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace arena {

/// Where one bot of the match spawns and whose it is, as SPAWN_INFO lists it.
struct SpawnInfoEntry {
    Point position;
    std::uint16_t owner_index = 0;
};

/// Spawns every queued bot whose spawn turn has come.
void spawn_due_bots(Game& game, Channel& link);
/// Spawns one bot taken off the queue: INIT exchange, class choice, placement.
void spawn_bot(Game& game, Channel& link, const SpawnEntry& entry);

/// The INIT text; the MAP section only when `first`. `number` is the receiving bot's number.
[[nodiscard]] std::string init_text(const Map& map, const std::vector<Zone>& zones,
                                    const std::vector<SpawnInfoEntry>& spawn_info,
                                    std::uint32_t number, std::uint16_t owner_index,
                                    std::uint32_t turn, bool first);

/// The class number at the start of an answer: an unsigned 32-bit integer as formatted input
/// reads it (a minus sign wraps), or nothing.
[[nodiscard]] std::optional<std::uint32_t> read_class_number(std::istream& answer);

} // namespace arena
