/*
 * Moves bullets one turn at a time and reports which bots each turn hit. The constructor derives
 * two vectors from start and target: a float step scaled by speed, which moves the position, and a
 * reduced integer step, which is handed to the path walk. Both kinds of bullet count their life
 * down through the same helper and end by clearing `alive`; neither removes itself from anything.
 */
#include "entities/bullet.hpp"

#include "world/trace.hpp"

#include <cmath>
#include <cstdlib>
#include <numeric>

namespace arena {

namespace {

// Scales the vector from start to target to length `speed`: an offset of (3, 4) at speed 10 gives
// (6, 8). Equal points return zero early, as dividing by a length of 0 would give NaN.
PointF flight_step(Point start, Point target, float speed) {
    const Point d = target - start;
    if (d.x == 0 && d.y == 0) {
        return {};
    }
    const auto dx = static_cast<float>(d.x);
    const auto dy = static_cast<float>(d.y);
    const float len = std::sqrt(dx * dx + dy * dy);
    return {dx / len * speed, dy / len * speed};
}

Point primitive_step(Point start, Point target) {
    // Widened so that a difference of -2^31 neither overflows its absolute value nor the gcd.
    const std::int64_t dx = std::int64_t{target.x} - start.x;
    const std::int64_t dy = std::int64_t{target.y} - start.y;
    // The gcd is never negative, so the signs survive: (6, -4) has g = 2 and becomes (3, -2). It
    // is 0 only when both differences are.
    const std::int64_t g = std::gcd(dx, dy);
    if (g == 0) {
        return {};
    }
    return {static_cast<std::int32_t>(dx / g), static_cast<std::int32_t>(dy / g)};
}

// Counts one turn of flight; a bullet built with no time left ends at once instead of wrapping
// round to four billion turns.
bool spend_turn(std::uint32_t& lifetime) {
    if (lifetime > 0) {
        --lifetime;
    }
    return lifetime > 0;
}

} // namespace

Bullet::Bullet(Point start, Point target, float damage, std::uint16_t owner, std::uint32_t shooter,
               float speed, std::uint32_t lifetime, std::uint32_t id)
    : position(to_float(start)), direction(flight_step(start, target, speed)), damage(damage),
      owner(owner), bot_id(shooter), speed(speed), start(start), target(target), hit_bots{shooter},
      id(id), lifetime(lifetime), line_direction_(primitive_step(start, target)) {}

std::vector<std::uint32_t> Bullet::tick(const Map& map, const BotPositions& positions) {
    const auto stop = [&map](Point cell) { return map.blocks_bullets(cell); };
    std::vector<std::uint32_t> hits;
    const auto hit = [&](Point cell) {
        // `hit_bots` lasts the bullet's whole life and starts with the shooter in it, so the
        // shooter is never reported and a bot crossed over several turns is reported once.
        if (const auto occupant = positions.find(cell);
            occupant && hit_bots.insert(occupant->bot_id).second) {
            hits.push_back(occupant->bot_id);
        }
    };
    if (const auto wall = walk_path_with(to_cell(position), to_cell(position + direction), target,
                                         line_direction(), stop, hit)) {
        alive = false;
        // `stop_point` measures from the position at the start of the turn, so `position` must not
        // be advanced before this call.
        position = stop_point(*wall);
        spend_turn(lifetime);
        return hits;
    }
    // The last turn still counts: with lifetime 1 the bullet makes its full move and reports its
    // hits, but is no longer alive afterwards.
    if (!spend_turn(lifetime)) {
        alive = false;
    }
    position = position + direction;
    return hits;
}

PointF Bullet::stop_point(Point wall) const {
    const Point line = target - start;
    float lo = 0.0F;
    float hi = 1.0F;
    // Bisects the fraction of this turn's move. A cell with a positive dot product lies beyond the
    // wall cell along the line of fire, so the upper bound drops; otherwise the lower bound rises.
    // Fourteen halvings bring the gap below 0.0001, and `lo` is returned because it never lands on
    // a fraction found to be beyond.
    do {
        const float mid = (lo + hi) * 0.5F;
        const Point q = to_cell(position + direction * mid);
        if (dot(q - wall, line) > 0) {
            hi = mid;
        } else {
            lo = mid;
        }
    } while (hi - lo > 0.0001F);
    return position + direction * lo;
}

std::vector<std::uint32_t> BombBullet::tick(const Map& /*map*/, const BotPositions& positions) {
    const PointF goal = to_float(target);
    const PointF old = position;
    position = position + direction;
    const bool time_left = spend_turn(lifetime);
    const PointF before = goal - old;
    const PointF after = goal - position;
    // The product turns zero or negative once the step reaches or passes the goal: 2 cells before
    // it with a step of 3, the offsets are 2 and -1. The bomb is then put back on its goal; one
    // that merely ran out of time explodes where it is.
    if (before.x * after.x + before.y * after.y <= 0.0F) {
        position = goal;
    } else if (time_left) {
        return {};
    }
    alive = false;
    damage = explosion_damage;
    const Point centre = to_cell(position);
    // A set, since one bot may occupy several of the nine cells. `hit_bots` is not consulted, so
    // the shooter can be caught too.
    std::set<std::uint32_t> caught;
    for (const Point cell : rect_points(centre - Point{1, 1}, centre + Point{1, 1})) {
        if (const auto occupant = positions.find(cell)) {
            caught.insert(occupant->bot_id);
        }
    }
    return {caught.begin(), caught.end()};
}

} // namespace arena
