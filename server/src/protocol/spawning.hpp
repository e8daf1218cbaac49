#pragma once

#include "game/game.hpp"
#include "runner/runner_link.hpp"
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

/// Why an INIT exchange gave no class number; each reason has been logged.
enum class InitError { NotDelivered, PlayerDied, NoClassNumber };

/// Spawns every queued bot whose spawn turn has come.
void spawn_due_bots(Game& game);
/// Spawns one bot taken off the queue: INIT exchange, class choice, placement.
void spawn_bot(Game& game, const SpawnEntry& entry);

/// The INIT text; the MAP section only when `first`. `number` is the receiving bot's number.
[[nodiscard]] std::string init_text(const Map& map, const std::vector<Zone>& zones,
                                    const std::vector<SpawnInfoEntry>& spawn_info,
                                    std::uint32_t number, std::uint16_t owner_index,
                                    std::uint32_t turn, bool first);

/// The class number at the start of an answer: an unsigned 32-bit integer as formatted input
/// reads it (a minus sign wraps), or nothing.
[[nodiscard]] std::optional<std::uint32_t> read_class_number(std::istream& answer);

/// Sends INIT to `runner_name` and reads the class number its player answers.
[[nodiscard]] std::expected<std::uint32_t, InitError>
init_exchange(RunnerLink& link, std::ostream& log, const std::string& runner_name,
              std::uint16_t owner_index, std::uint32_t number, const Map& map,
              const std::vector<Zone>& zones, const std::vector<SpawnInfoEntry>& spawn_info,
              std::uint32_t turn, bool first);

} // namespace arena
