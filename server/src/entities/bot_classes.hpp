/*
 * Holds the constants that set the bot classes apart and declares a `Bot` subclass for each row. A
 * subclass takes its health, body and sight from its row when built and reads the row again on
 * every shot, so a number changed here changes the class without touching its code. A caller with
 * a class number goes through `create_bot_of_class`, and for a known number gets either an owned,
 * placed bot or the ids standing in its way.
 */
#pragma once

#include "entities/bot.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace arena {

/// The constants of one bot class: its body, sight and shot.
struct BotClassSpec {
    // Must be the row's index + 1; a static assertion in bot_classes.cpp checks it.
    int class_id = 0;
    const char* class_name = "";
    // Both the starting health and the cap for healing.
    std::int32_t health = 0;
    std::uint16_t width = 3;
    std::uint16_t length = 3;
    std::uint16_t vision_range = 0;
    // Calls of `tick_cooldown` needed after a shot before the next one is accepted.
    std::uint16_t cooldown = 0;
    int bullet_type = 1; // 1 basic, 2 bomb
    // Negative heals: `take_hit` subtracts it, and applies it only to bots of the shooter's own
    // player.
    float damage = 0.0F;
    float speed = 0.0F;
    std::uint32_t lifetime = 0;
};

// Rows are filled by position, so a new or moved field in `BotClassSpec` means changing every row
// in step. The miner's row reads: health 26, body 3 x 3, sight 14, cooldown 6, basic bullet,
// damage 11, speed 0, lifetime 30.
inline constexpr std::array<BotClassSpec, 4> bot_classes{{
    {1, "ShooterBot", 15, 3, 3, 26, 5, 1, 4.0F, 6.0F, 5},
    {2, "HealerBot", 20, 3, 3, 36, 3, 1, -2.0F, 10.0F, 3},
    {3, "BomberBot", 12, 3, 3, 24, 7, 2, 7.0F, 5.0F, 4},
    {4, "MinerBot", 26, 3, 3, 14, 6, 1, 11.0F, 0.0F, 30},
}};

/// A placed bot, or the ids of the bots in the way (empty when terrain or the edge was).
using CreateResult = std::variant<std::unique_ptr<Bot>, std::vector<std::uint32_t>>;

class ShooterBot final : public Bot {
public:
    ShooterBot(std::string name, std::uint32_t bot_id, std::uint16_t player);
    [[nodiscard]] std::expected<std::unique_ptr<Bullet>, ShootError>
    shoot(Point target, std::uint32_t bullet_id) override;
    [[nodiscard]] std::string get_class_name() const override;
    [[nodiscard]] int get_class_id() const override;
    [[nodiscard]] static CreateResult create(std::string name, std::uint32_t bot_id,
                                             std::uint16_t player, Point spawn, const Map& map,
                                             BotPositions& positions);
};

class HealerBot final : public Bot {
public:
    HealerBot(std::string name, std::uint32_t bot_id, std::uint16_t player);
    [[nodiscard]] std::expected<std::unique_ptr<Bullet>, ShootError>
    shoot(Point target, std::uint32_t bullet_id) override;
    [[nodiscard]] std::string get_class_name() const override;
    [[nodiscard]] int get_class_id() const override;
    [[nodiscard]] static CreateResult create(std::string name, std::uint32_t bot_id,
                                             std::uint16_t player, Point spawn, const Map& map,
                                             BotPositions& positions);
};

// The only class whose row has bullet type 2, so its shots are `BombBullet` objects.
class BomberBot final : public Bot {
public:
    BomberBot(std::string name, std::uint32_t bot_id, std::uint16_t player);
    [[nodiscard]] std::expected<std::unique_ptr<Bullet>, ShootError>
    shoot(Point target, std::uint32_t bullet_id) override;
    [[nodiscard]] std::string get_class_name() const override;
    [[nodiscard]] int get_class_id() const override;
    [[nodiscard]] static CreateResult create(std::string name, std::uint32_t bot_id,
                                             std::uint16_t player, Point spawn, const Map& map,
                                             BotPositions& positions);
};

/// Lays a mine on its own cell; may aim at itself.
class MinerBot final : public Bot {
public:
    MinerBot(std::string name, std::uint32_t bot_id, std::uint16_t player);
    [[nodiscard]] std::expected<std::unique_ptr<Bullet>, ShootError>
    shoot(Point target, std::uint32_t bullet_id) override;
    [[nodiscard]] std::string get_class_name() const override;
    [[nodiscard]] int get_class_id() const override;
    [[nodiscard]] static CreateResult create(std::string name, std::uint32_t bot_id,
                                             std::uint16_t player, Point spawn, const Map& map,
                                             BotPositions& positions);
};

/// The factory of class number 1..4, or nothing for any other number.
[[nodiscard]] std::optional<CreateResult>
create_bot_of_class(std::uint32_t class_id, std::string name, std::uint32_t bot_id,
                    std::uint16_t player, Point spawn, const Map& map, BotPositions& positions);

} // namespace arena
