/*
 * Gives the four bot classes their behaviour from the rows of `bot_classes`, through helpers they
 * share. A constructor copies its row into the `Bot` fields, `shoot` reads the same row again, and
 * `create` builds the bot and then places it. That order matters: `set_position` works out the
 * covered cells from the body size, which the constructor sets. `create_bot_of_class` turns a
 * class number into the matching `create`.
 */
#include "entities/bot_classes.hpp"

#include <utility>

namespace arena {

namespace {

// Class numbers start at 1 and rows at 0, so the healer's number 2 reads row 1. `at` throws
// `std::out_of_range` for a number without a row, 0 included, since -1 converts to a huge index.
const BotClassSpec& constants_of(int class_id) {
    return bot_classes.at(class_id - 1);
}

// The bot starts at full health, and `max_health` is the cap `take_hit` applies to healing.
// `shoot_cooldown` stays at 0, so the first shot needs no wait.
void apply_class(Bot& bot, const BotClassSpec& constants) {
    bot.health = constants.health;
    bot.max_health = constants.health;
    bot.width = constants.width;
    bot.length = constants.length;
    bot.vision_range = constants.vision_range;
}

// The shot every class makes; only the miner may aim at its own cell, and its mine then gets a
// made-up target because a mine needs a direction but never moves.
std::expected<std::unique_ptr<Bullet>, ShootError> shoot_as(Bot& bot, const BotClassSpec& constants,
                                                            Point target, std::uint32_t bullet_id,
                                                            bool may_aim_at_self) {
    // Tested before the cooldown, so a bot that may not aim at itself gets `OwnPosition` even
    // while cooling down. Only `position` is compared: another cell of the bot's own body passes
    // as a target.
    if (target == bot.position) {
        if (!may_aim_at_self) {
            return std::unexpected(ShootError::OwnPosition);
        }
        target = Point{-1, -1};
    }
    if (bot.shoot_cooldown != 0) {
        return std::unexpected(ShootError::Cooldown);
    }
    // Set once both refusals are behind, so a refused shot leaves the cooldown as it was. With 5
    // here, `tick_cooldown` must run five times before the next shot.
    bot.shoot_cooldown = constants.cooldown;
    // Any type but 2 makes a basic bullet, the miner's mine included. The damage goes in with its
    // sign: with the healer's -2, `take_hit` turns a health of 10 into 10 - (-2) = 12.
    if (constants.bullet_type == 2) {
        return std::make_unique<BombBullet>(bot.position, target, constants.damage, bot.player,
                                            bot.bot_id, constants.speed, constants.lifetime,
                                            bullet_id);
    }
    return std::make_unique<BasicBullet>(bot.position, target, constants.damage, bot.player,
                                         bot.bot_id, constants.speed, constants.lifetime,
                                         bullet_id);
}

// Builds the bot, then tries to place it. `set_position` tests the cells before it writes any, so
// a refusal leaves `positions` as it was, and the bot is destroyed on return.
template <typename Class>
CreateResult create_as(std::string name, std::uint32_t bot_id, std::uint16_t player, Point spawn,
                       const Map& map, BotPositions& positions) {
    auto bot = std::make_unique<Class>(std::move(name), bot_id, player);
    const auto placed = bot->set_position(spawn, map, positions);
    if (placed) {
        return std::unique_ptr<Bot>(std::move(bot));
    }
    std::vector<std::uint32_t> blockers;
    if (placed.error() == MoveError::BlockedByBot) {
        // One entry per covered cell, repeats included: the spawner kills them all anyway.
        for (const Point cell : bot->body_cells(spawn)) {
            // `set_position` stops at the first blocked cell, so the whole body is walked again to
            // find the other blockers. Two cells held by bot 7 and one by bot 9 give 7 twice and 9
            // once.
            if (const auto occupant = positions.find(cell);
                occupant && occupant->bot_id != bot_id) {
                blockers.push_back(occupant->bot_id);
            }
        }
    }
    return blockers;
}

// Each number picks a row of `bot_classes`, is what `get_class_id` returns, and must match the
// order of `factories` below, which the assertion does not cover.
constexpr int shooter_id = 1;
constexpr int healer_id = 2;
constexpr int bomber_id = 3;
constexpr int miner_id = 4;

static_assert(bot_classes[shooter_id - 1].class_id == shooter_id &&
                  bot_classes[healer_id - 1].class_id == healer_id &&
                  bot_classes[bomber_id - 1].class_id == bomber_id &&
                  bot_classes[miner_id - 1].class_id == miner_id,
              "the class table is indexed by class number - 1");

} // namespace

// The base constructor leaves health and body size at 0, so the bot counts as dead until
// `apply_class` has run.
ShooterBot::ShooterBot(std::string name, std::uint32_t bot_id, std::uint16_t player)
    : Bot(std::move(name), bot_id, player) {
    apply_class(*this, constants_of(shooter_id));
}
std::expected<std::unique_ptr<Bullet>, ShootError> ShooterBot::shoot(Point target,
                                                                     std::uint32_t bullet_id) {
    return shoot_as(*this, constants_of(shooter_id), target, bullet_id, false);
}
std::string ShooterBot::get_class_name() const {
    return constants_of(shooter_id).class_name;
}
int ShooterBot::get_class_id() const {
    return shooter_id;
}
CreateResult ShooterBot::create(std::string name, std::uint32_t bot_id, std::uint16_t player,
                                Point spawn, const Map& map, BotPositions& positions) {
    return create_as<ShooterBot>(std::move(name), bot_id, player, spawn, map, positions);
}

HealerBot::HealerBot(std::string name, std::uint32_t bot_id, std::uint16_t player)
    : Bot(std::move(name), bot_id, player) {
    apply_class(*this, constants_of(healer_id));
}
std::expected<std::unique_ptr<Bullet>, ShootError> HealerBot::shoot(Point target,
                                                                    std::uint32_t bullet_id) {
    return shoot_as(*this, constants_of(healer_id), target, bullet_id, false);
}
std::string HealerBot::get_class_name() const {
    return constants_of(healer_id).class_name;
}
int HealerBot::get_class_id() const {
    return healer_id;
}
CreateResult HealerBot::create(std::string name, std::uint32_t bot_id, std::uint16_t player,
                               Point spawn, const Map& map, BotPositions& positions) {
    return create_as<HealerBot>(std::move(name), bot_id, player, spawn, map, positions);
}

BomberBot::BomberBot(std::string name, std::uint32_t bot_id, std::uint16_t player)
    : Bot(std::move(name), bot_id, player) {
    apply_class(*this, constants_of(bomber_id));
}
std::expected<std::unique_ptr<Bullet>, ShootError> BomberBot::shoot(Point target,
                                                                    std::uint32_t bullet_id) {
    return shoot_as(*this, constants_of(bomber_id), target, bullet_id, false);
}
std::string BomberBot::get_class_name() const {
    return constants_of(bomber_id).class_name;
}
int BomberBot::get_class_id() const {
    return bomber_id;
}
CreateResult BomberBot::create(std::string name, std::uint32_t bot_id, std::uint16_t player,
                               Point spawn, const Map& map, BotPositions& positions) {
    return create_as<BomberBot>(std::move(name), bot_id, player, spawn, map, positions);
}

MinerBot::MinerBot(std::string name, std::uint32_t bot_id, std::uint16_t player)
    : Bot(std::move(name), bot_id, player) {
    apply_class(*this, constants_of(miner_id));
}
std::expected<std::unique_ptr<Bullet>, ShootError> MinerBot::shoot(Point target,
                                                                   std::uint32_t bullet_id) {
    return shoot_as(*this, constants_of(miner_id), target, bullet_id, true);
}
std::string MinerBot::get_class_name() const {
    return constants_of(miner_id).class_name;
}
int MinerBot::get_class_id() const {
    return miner_id;
}
CreateResult MinerBot::create(std::string name, std::uint32_t bot_id, std::uint16_t player,
                              Point spawn, const Map& map, BotPositions& positions) {
    return create_as<MinerBot>(std::move(name), bot_id, player, spawn, map, positions);
}

// Has three outcomes: nothing for an unknown number, otherwise a result holding either the placed
// bot or the blockers.
std::optional<CreateResult> create_bot_of_class(std::uint32_t class_id, std::string name,
                                                std::uint32_t bot_id, std::uint16_t player,
                                                Point spawn, const Map& map,
                                                BotPositions& positions) {
    using Factory = CreateResult (*)(std::string, std::uint32_t, std::uint16_t, Point, const Map&,
                                     BotPositions&);
    static constexpr std::array<Factory, 4> factories{&ShooterBot::create, &HealerBot::create,
                                                      &BomberBot::create, &MinerBot::create};
    // Must come before the subtraction below: `class_id` is unsigned, so 0 - 1 would wrap to
    // 4294967295.
    if (class_id < 1 || class_id > factories.size()) {
        return std::nullopt;
    }
    return factories[class_id - 1](std::move(name), bot_id, player, spawn, map, positions);
}

} // namespace arena
