#pragma once

#include "entities/bot_positions.hpp"
#include "world/map.hpp"
#include "world/point.hpp"

#include <cstdint>
#include <set>
#include <vector>

namespace arena {

/// A projectile in flight. `tick` moves it one turn and reports the bots it hit; the caller
/// applies the damage.
class Bullet {
public:
    Bullet(Point start, Point target, float damage, std::uint16_t owner, std::uint32_t shooter,
           float speed, std::uint32_t lifetime, std::uint32_t id);
    virtual ~Bullet() = default;
    Bullet(const Bullet&) = delete;
    Bullet& operator=(const Bullet&) = delete;

    /// Basic flight: passes through bots, hitting each once, stops at the first wall cell.
    [[nodiscard]] virtual std::vector<std::uint32_t> tick(const Map& map,
                                                          const BotPositions& positions);
    [[nodiscard]] bool is_alive() const { return alive; }
    /// 1 for a basic bullet, 2 for a bomb.
    [[nodiscard]] virtual int get_type() const = 0;

    /// (target - start) divided by the gcd of its components; (0, 0) when they are equal.
    /// Taken once, with the start and target the bullet was built with: every turn of flight
    /// and every message naming the bullet asks for it.
    [[nodiscard]] Point line_direction() const { return line_direction_; }
    /// Where this turn's movement comes to rest in the wall cell `wall`.
    [[nodiscard]] PointF stop_point(Point wall) const;

    PointF position;
    PointF direction;
    float damage = 0.0F;
    std::uint16_t owner = 0;
    std::uint32_t bot_id = 0;
    float speed = 0.0F;
    // Fixed once built: the line direction is taken from them.
    Point start;
    Point target;
    std::set<std::uint32_t> hit_bots;
    std::uint32_t id = 0;
    std::uint32_t lifetime = 0;
    bool alive = true;

private:
    Point line_direction_;
};

/// Shooter, healer and miner shots.
class BasicBullet final : public Bullet {
public:
    using Bullet::Bullet;
    [[nodiscard]] int get_type() const override { return 1; }
};

/// Flies over everything and explodes on a 3 x 3 area at its target or when its time is up.
class BombBullet final : public Bullet {
public:
    using Bullet::Bullet;
    [[nodiscard]] std::vector<std::uint32_t> tick(const Map& map,
                                                  const BotPositions& positions) override;
    [[nodiscard]] int get_type() const override { return 2; }
};

inline constexpr float explosion_damage = 7.0F;

} // namespace arena
