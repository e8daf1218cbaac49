#pragma once

#include "entities/bot.hpp"
#include "entities/bot_positions.hpp"
#include "entities/bullet.hpp"
#include "world/map.hpp"
#include "world/point.hpp"
#include "world/sight_grid.hpp"

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace arena {

inline constexpr std::uint32_t respawn_delay = 8;

/// A ping that was carried out; shown to the pinging player's bots in the next turn.
struct Ping {
    Point position;
    std::uint32_t value = 0;
    std::uint16_t player = 0;
    std::uint32_t bot = 0;
    std::uint32_t number = 0;

    friend bool operator==(const Ping&, const Ping&) = default;
};

/// A debug dot (kind 0, at x1, y1) or line (kind 1) from a player's answer, for the observer.
struct DebugDrawing {
    std::uint32_t kind = 0;
    float x1 = 0.0F;
    float y1 = 0.0F;
    float x2 = 0.0F;
    float y2 = 0.0F;
    std::uint32_t colour = 0;
    std::uint32_t bot = 0;
    std::uint16_t player = 0;

    friend bool operator==(const DebugDrawing&, const DebugDrawing&) = default;
};

struct Player {
    std::uint16_t owner_index = 0;
    std::int32_t score = 0;
    std::string name;
    std::vector<Ping> pings;
    std::vector<Ping> pending_pings;
};

/// A bot waiting to enter or re-enter the map. `spawn_turn` is wide enough that turn + 8 never
/// wraps for any 32-bit turn number.
struct SpawnEntry {
    std::uint32_t bot_id = 0;
    std::uint16_t owner_index = 0;
    std::string runner_name;
    std::string owner_name;
    std::uint64_t spawn_turn = 0;
};

/// A parsed runner name: full name, the text before its last underscore, the number after it.
struct PlayerSpec {
    std::string runner_name;
    std::string owner_name;
    std::uint32_t number = 0;
};

/// Heap operations on the spawn queue; an entry ranks below another when its spawn turn is
/// later. The exact sift order decides which of several equally due bots spawns first.
void queue_insert(std::vector<SpawnEntry>& queue, SpawnEntry entry);
void queue_pop(std::vector<SpawnEntry>& queue);

/// The seeded Park-Miller generator that shuffles the players at construction.
class MinStdRand {
public:
    explicit MinStdRand(std::int32_t seed);
    std::uint32_t next();
    /// Uniform integer in a..b.
    std::uint32_t uniform(std::uint32_t a, std::uint32_t b);

private:
    std::uint64_t state_ = 1;
};

/// Shuffles in place with the given generator.
void shuffle_player_specs(std::vector<PlayerSpec>& player_specs, MinStdRand& rng);

enum class GameError { TooFewSpawnPoints };

/// The whole state of one match. It holds no channel: the phases that talk to the runner are
/// handed one by the turn loop. Its only output is the match log.
class Game {
public:
    /// Logs the seed and bot lines, shuffles, numbers bots and owners, queues every bot for
    /// turn 0 and assigns spawn points. Fails (after logging) when spawn points are too few.
    [[nodiscard]] static std::expected<Game, GameError>
    create(const std::vector<PlayerSpec>& player_specs, const Map& map, std::uint32_t turn_limit,
           std::int32_t seed, std::ostream& log);

    Game(Game&&) noexcept = default;
    Game& operator=(Game&&) noexcept = default;
    ~Game() = default;

    [[nodiscard]] Point spawn_position_of(std::uint32_t bot_id) const;
    /// A fresh number for the next bullet; bullet ids never repeat within a match.
    [[nodiscard]] std::uint32_t next_bullet_id() { return bullet_counter_++; }
    /// The number `next_bullet_id` will give, without taking it (a refused shot makes no bullet).
    [[nodiscard]] std::uint32_t upcoming_bullet_id() const { return bullet_counter_; }

    std::map<std::uint32_t, std::unique_ptr<Bot>> bots;
    std::vector<SpawnEntry> spawn_queue;
    std::map<std::uint16_t, Player> players;
    BulletSet bullets;
    std::vector<Zone> zones;
    std::map<std::uint32_t, std::uint16_t> owner_of;
    std::map<std::uint32_t, std::uint32_t> number_of;
    std::set<std::uint32_t> initialised_bots;
    Map map;
    /// The map as sight lines read it, built with the game.
    SightGrid sight;
    BotPositions positions;
    std::map<std::uint32_t, Point> spawn_positions;
    std::vector<DebugDrawing> debug_drawings;
    std::uint32_t turn = 0;
    std::uint32_t turn_limit = 0;

    std::ostream* log = nullptr;

private:
    Game() = default;
    std::uint32_t bullet_counter_ = 0;
};

} // namespace arena
