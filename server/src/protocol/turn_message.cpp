#include "protocol/turn_message.hpp"

#include "protocol/message_forms.hpp"

namespace arena {

namespace {

void append_bot_line(std::string& text, const Bot& bot) {
    append_decimal(text, bot.position.x);
    text += ' ';
    append_decimal(text, bot.position.y);
    text += ' ';
    append_decimal(text, static_cast<unsigned>(bot.get_class_id()));
    text += ' ';
    append_decimal(text, bot.player);
}

void append_bullet_line(std::string& text, const Bullet& bullet) {
    const Point step = bullet.line_direction();
    append_float(text, bullet.position.x);
    text += ' ';
    append_float(text, bullet.position.y);
    text += ' ';
    append_decimal(text, step.x);
    text += ' ';
    append_decimal(text, step.y);
    text += ' ';
    append_decimal(text, bullet.target.x);
    text += ' ';
    append_decimal(text, bullet.target.y);
    text += ' ';
    append_float(text, bullet.speed);
    text += ' ';
    append_decimal(text, bullet.lifetime);
    text += ' ';
    append_float(text, bullet.damage);
    text += ' ';
    append_decimal(text, bullet.get_type());
    text += ' ';
    append_decimal(text, bullet.owner);
}

void append_ping_line(std::string& text, const Ping& ping) {
    append_decimal(text, ping.position.x);
    text += ' ';
    append_decimal(text, ping.position.y);
    text += ' ';
    append_decimal(text, ping.value);
    text += ' ';
    append_decimal(text, ping.number);
}

// Upper bounds of a line's length, so that the text is allocated once.
constexpr std::size_t bot_line_room = 4 * 12;
constexpr std::size_t bullet_line_room = 11 * 14;
constexpr std::size_t ping_line_room = 4 * 12;
constexpr std::size_t fixed_room = 128;

} // namespace

std::string turn_text(const Bot& bot, const std::vector<const Bot*>& visible_bots,
                      const std::vector<const Bullet*>& visible_bullets,
                      const std::vector<Ping>& pings, std::uint32_t turn) {
    std::string text;
    text.reserve(fixed_room + (visible_bots.size() + 1) * bot_line_room +
                 visible_bullets.size() * bullet_line_room + pings.size() * ping_line_room);
    text += "TURN ";
    append_decimal(text, turn);
    text += '\n';

    append_section_header(text, "MY_BOT", 3);
    append_bot_line(text, bot);
    text += '\n';
    append_decimal(text, bot.health);
    text += '\n';
    append_decimal(text, bot.shoot_cooldown);
    text += '\n';

    append_section_header(text, "VISIBLE_BOTS", visible_bots.size());
    for (const Bot* other : visible_bots) {
        append_bot_line(text, *other);
        text += '\n';
    }

    append_section_header(text, "VISIBLE_BULLETS", visible_bullets.size());
    for (const Bullet* bullet : visible_bullets) {
        append_bullet_line(text, *bullet);
        text += '\n';
    }

    append_section_header(text, "PINGS", pings.size());
    for (const Ping& ping : pings) {
        append_ping_line(text, ping);
        text += '\n';
    }
    return text;
}

} // namespace arena
