#pragma once

#include "entities/bot_positions.hpp"
#include "entities/bullet.hpp"
#include "entities/bullet_set.hpp"
#include "world/map.hpp"
#include "world/point.hpp"
#include "world/sight_grid.hpp"

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace arena {

enum class MoveError { TooFar = 1, BlockedByWall = 2, BlockedByBot = 3 };
enum class ShootError { Cooldown = 1, OwnPosition = 2 };

/// A bot on the grid: a body of cells, health, sight and a shooting cooldown. The classes
/// differ only in their constants and in how they shoot.
class Bot {
public:
    Bot(std::string name, std::uint32_t bot_id, std::uint16_t player);
    virtual ~Bot() = default;
    Bot(const Bot&) = delete;
    Bot& operator=(const Bot&) = delete;

    /// A step of Manhattan length 0 or 1, placed with the tests of `set_position`.
    [[nodiscard]] virtual std::expected<Point, MoveError> move(Point target, const Map& map,
                                                               BotPositions& positions);
    /// The only writer of body cells into `positions`.
    [[nodiscard]] virtual std::expected<Point, MoveError> set_position(Point target, const Map& map,
                                                                       BotPositions& positions);
    /// A new bullet numbered `bullet_id`, owned by the caller, or the reason of a refusal.
    [[nodiscard]] virtual std::expected<std::unique_ptr<Bullet>, ShootError>
    shoot(Point target, std::uint32_t bullet_id) = 0;
    /// Applies the bullet's damage or healing under the friendly-fire rules.
    virtual void take_hit(const Bullet& bullet);
    [[nodiscard]] virtual bool is_alive() const { return health > 0; }
    [[nodiscard]] virtual std::string get_class_name() const = 0;
    [[nodiscard]] virtual int get_class_id() const = 0;
    virtual void tick_cooldown();

    void remove_from_positions(BotPositions& positions);
    [[nodiscard]] std::vector<Point> body_cells(Point centre) const;
    /// The cells of `body_cells`, walked without a vector.
    [[nodiscard]] CellRect body_rect(Point centre) const;

    /// Every cell of the sight disc, in rect_points order.
    [[nodiscard]] std::vector<Point> cells_in_sight() const;
    /// Ids of the other bots this bot sees.
    [[nodiscard]] std::set<std::uint32_t> get_visible_bots(const Map& map,
                                                           const BotPositions& positions) const;
    /// Live bullets this bot sees, in the set's order.
    [[nodiscard]] std::vector<const Bullet*> get_visible_bullets(const Map& map,
                                                                 const BulletSet& bullets) const;
    /// `get_visible_bots` into `seen` (emptied first), ids ascending, with the map read through
    /// `sight`: a caller asking every turn keeps the grid, the vector and its room.
    void collect_visible_bots(const SightGrid& sight, const BotPositions& positions,
                              std::vector<std::uint32_t>& seen) const;
    /// `get_visible_bullets` into `seen` (emptied first).
    void collect_visible_bullets(const SightGrid& sight, const BulletSet& bullets,
                                 std::vector<const Bullet*>& seen) const;

    std::string name;
    std::uint32_t bot_id = 0;
    std::int32_t health = 0;
    std::uint16_t player = 0;
    Point position;
    std::uint16_t width = 0;
    std::uint16_t length = 0;
    std::uint16_t vision_range = 0;
    std::uint16_t shoot_cooldown = 0;
    std::int32_t max_health = 0;
    bool placed = false;
};

} // namespace arena
