/*
 * Writes the TURN text for one bot: the turn number, a section on the bot itself, then the bots,
 * bullets and pings the caller hands in. Nothing is filtered or sorted here, so each list goes out
 * in the order it comes. append_turn_text first works out an upper bound for the length, then the
 * line writers fill the text through one shared cursor, so the bounds and the writers have to
 * change together.
 */
#include "protocol/turn_message.hpp"

#include "protocol/message_forms.hpp"

namespace arena {

namespace {

// The longest each line can be: its numbers at their longest, the spaces and the line feed.
constexpr std::size_t bot_line_room = 4 * (TextCursor::number_room + 1);
// Eleven numbers, each followed by one space or the line feed; a field added to write_bullet_line
// must be counted here too.
constexpr std::size_t bullet_line_room = 11 * (TextCursor::number_room + 1);
constexpr std::size_t ping_line_room = 4 * (TextCursor::number_room + 1);
// The first line, the section headers and the health and cooldown lines.
constexpr std::size_t fixed_room = 128 + 7 * TextCursor::number_room;

void write_bot_line(TextCursor& text, const Bot& bot) {
    text.decimal(bot.position.x).put(' ').decimal(bot.position.y).put(' ');
    text.decimal(static_cast<unsigned>(bot.get_class_id())).put(' ').decimal(bot.player);
    text.put('\n');
}

void write_bullet_line(TextCursor& text, const Bullet& bullet) {
    const Point step = bullet.line_direction();
    text.real(bullet.position.x).put(' ').real(bullet.position.y).put(' ');
    text.decimal(step.x).put(' ').decimal(step.y).put(' ');
    text.decimal(bullet.target.x).put(' ').decimal(bullet.target.y).put(' ');
    text.real(bullet.speed).put(' ').decimal(bullet.lifetime).put(' ');
    text.real(bullet.damage).put(' ').decimal(bullet.get_type()).put(' ').decimal(bullet.owner);
    text.put('\n');
}

void write_ping_line(TextCursor& text, const Ping& ping) {
    text.decimal(ping.position.x).put(' ').decimal(ping.position.y).put(' ');
    text.decimal(ping.value).put(' ').decimal(ping.number).put('\n');
}

} // namespace

std::string turn_text(const Bot& bot, const std::vector<const Bot*>& visible_bots,
                      const std::vector<const Bullet*>& visible_bullets,
                      const std::vector<Ping>& pings, std::uint32_t turn) {
    std::string text;
    append_turn_text(text, bot, visible_bots, visible_bullets, pings, turn);
    return text;
}

void append_turn_text(std::string& text, const Bot& bot,
                      const std::vector<const Bot*>& visible_bots,
                      const std::vector<const Bullet*>& visible_bullets,
                      const std::vector<Ping>& pings, std::uint32_t turn) {
    // The receiving bot has a line besides the visible ones, hence the + 1: 2 visible bots, 1
    // bullet and 3 pings make room for 3 bot lines, 1 bullet line and 3 ping lines.
    const std::size_t room = fixed_room + (visible_bots.size() + 1) * bot_line_room +
                             visible_bullets.size() * bullet_line_room +
                             pings.size() * ping_line_room;
    append_in_place(text, room, [&](TextCursor& out) {
        out.put("TURN ").decimal(turn).put('\n');

        // The 3 counts the lines that follow (bot line, health, cooldown), whereas the later
        // headers count entries of one line each; an empty list still gets its header, with 0.
        out.put("MY_BOT 3\n");
        write_bot_line(out, bot);
        out.decimal(bot.health).put('\n');
        out.decimal(bot.shoot_cooldown).put('\n');

        out.put("VISIBLE_BOTS ").decimal(visible_bots.size()).put('\n');
        for (const Bot* other : visible_bots) {
            write_bot_line(out, *other);
        }

        out.put("VISIBLE_BULLETS ").decimal(visible_bullets.size()).put('\n');
        for (const Bullet* bullet : visible_bullets) {
            write_bullet_line(out, *bullet);
        }

        out.put("PINGS ").decimal(pings.size()).put('\n');
        for (const Ping& ping : pings) {
            write_ping_line(out, ping);
        }
    });
}

} // namespace arena
