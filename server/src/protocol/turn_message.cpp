#include "protocol/turn_message.hpp"

#include "protocol/message_forms.hpp"

namespace arena {

namespace {

void append_bot_line(std::string& text, const Bot& bot) {
    text += std::to_string(bot.position.x);
    text += ' ';
    text += std::to_string(bot.position.y);
    text += ' ';
    text += std::to_string(static_cast<unsigned>(bot.get_class_id()));
    text += ' ';
    text += std::to_string(bot.player);
}

void append_bullet_line(std::string& text, const Bullet& bullet) {
    const Point step = bullet.line_direction();
    text += format_float(bullet.position.x);
    text += ' ';
    text += format_float(bullet.position.y);
    text += ' ';
    text += std::to_string(step.x);
    text += ' ';
    text += std::to_string(step.y);
    text += ' ';
    text += std::to_string(bullet.target.x);
    text += ' ';
    text += std::to_string(bullet.target.y);
    text += ' ';
    text += format_float(bullet.speed);
    text += ' ';
    text += std::to_string(bullet.lifetime);
    text += ' ';
    text += format_float(bullet.damage);
    text += ' ';
    text += std::to_string(bullet.get_type());
    text += ' ';
    text += std::to_string(bullet.owner);
}

void append_ping_line(std::string& text, const Ping& ping) {
    text += std::to_string(ping.position.x);
    text += ' ';
    text += std::to_string(ping.position.y);
    text += ' ';
    text += std::to_string(ping.value);
    text += ' ';
    text += std::to_string(ping.number);
}

} // namespace

std::string turn_text(const Bot& bot, const std::vector<const Bot*>& visible_bots,
                      const std::vector<const Bullet*>& visible_bullets,
                      const std::vector<Ping>& pings, std::uint32_t turn) {
    std::string text = "TURN " + std::to_string(turn) + "\n";

    text += section_header("MY_BOT", 3);
    append_bot_line(text, bot);
    text += '\n';
    text += std::to_string(bot.health);
    text += '\n';
    text += std::to_string(bot.shoot_cooldown);
    text += '\n';

    text += section_header("VISIBLE_BOTS", visible_bots.size());
    for (const Bot* other : visible_bots) {
        append_bot_line(text, *other);
        text += '\n';
    }

    text += section_header("VISIBLE_BULLETS", visible_bullets.size());
    for (const Bullet* bullet : visible_bullets) {
        append_bullet_line(text, *bullet);
        text += '\n';
    }

    text += section_header("PINGS", pings.size());
    for (const Ping& ping : pings) {
        append_ping_line(text, ping);
        text += '\n';
    }
    return text;
}

} // namespace arena
