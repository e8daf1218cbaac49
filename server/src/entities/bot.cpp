#include "entities/bot.hpp"

#include <cstdlib>
#include <limits>
#include <utility>

namespace arena {

namespace {

// Float to int by truncation, saturating instead of the undefined out-of-range conversion.
std::int32_t truncate_to_int(float value) {
    constexpr float upper = 2147483648.0F;
    if (value >= upper) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value < -upper) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value);
}

} // namespace

Bot::Bot(std::string name, std::uint32_t bot_id, std::uint16_t player)
    : name(std::move(name)), bot_id(bot_id), player(player) {}

std::expected<Point, MoveError> Bot::move(Point target, const Map& map, BotPositions& positions) {
    // Measured on the exact difference: a 32-bit sum of two huge components could wrap round to
    // a "step" of 0 or 1.
    const std::int64_t reach = std::llabs(std::int64_t{target.x} - position.x) +
                               std::llabs(std::int64_t{target.y} - position.y);
    if (reach > 1) {
        return std::unexpected(MoveError::TooFar);
    }
    return set_position(target, map, positions);
}

std::expected<Point, MoveError> Bot::set_position(Point target, const Map& map,
                                                  BotPositions& positions) {
    const CellRect cells = body_rect(target);
    const CellRect before = placed ? body_rect(position) : CellRect({0, 0}, {-1, -1});
    // The cells the body already covers hold this bot and no wall: they passed these tests when
    // it moved there, on the map that a match never changes, and only this function writes body
    // cells. So only the cells it would newly cover are tested, in the same order, and the first
    // of them to fail is the first of the whole body that would.
    for (const Point cell : cells) {
        if (before.contains(cell)) {
            continue;
        }
        if (map.blocks_movement(cell)) {
            return std::unexpected(MoveError::BlockedByWall);
        }
        if (const auto occupant = positions.find(cell); occupant && occupant->bot_id != bot_id) {
            return std::unexpected(MoveError::BlockedByBot);
        }
    }
    // A step of one cell keeps most of the body where it was: only the cells it leaves and
    // the ones it reaches change in `positions`.
    for (const Point cell : before) {
        if (!cells.contains(cell)) {
            positions.erase(cell);
        }
    }
    for (const Point cell : cells) {
        if (!before.contains(cell)) {
            positions.insert(cell, CellOccupant{bot_id, player});
        }
    }
    placed = true;
    position = target;
    return target;
}

void Bot::take_hit(const Bullet& bullet) {
    if (!is_alive()) {
        return;
    }
    const bool heals = bullet.damage < 0.0F;
    const bool same_side = bullet.owner == player;
    // Healing reaches only one's own side, damage only the others.
    if (heals != same_side) {
        return;
    }
    const std::int32_t result = truncate_to_int(static_cast<float>(health) - bullet.damage);
    health = result > max_health ? max_health : result;
}

void Bot::tick_cooldown() {
    if (shoot_cooldown != 0) {
        --shoot_cooldown;
    }
}

void Bot::remove_from_positions(BotPositions& positions) {
    if (!placed) {
        return;
    }
    for (const Point cell : body_rect(position)) {
        positions.erase(cell);
    }
    placed = false;
}

std::vector<Point> Bot::body_cells(Point centre) const {
    return arena::body_cells(centre, width, length);
}

CellRect Bot::body_rect(Point centre) const {
    return arena::body_rect(centre, width, length);
}

} // namespace arena
