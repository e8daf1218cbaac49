/*
 * Turns match state into the JSON text the observer receives: an opening frame that carries the
 * map and zones, and a turn frame with bots, bullets, pings, scores and drawings. Both builders
 * reserve one string and append from first key to last, handing lists to append_array, which calls
 * a small writer per element. Strings, bots and bullets are written through a cursor into room
 * claimed beforehand, so those size bounds must cover the longest output; the other writers append
 * directly. The game is only read, and no state is kept between calls.
 */
#include "observer/frames.hpp"

#include "protocol/message_forms.hpp"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string_view>

namespace arena {

namespace {

// The frames are written by hand rather than through a JSON library: the viewer relies on the
// exact key order, null members and number forms, which a library would not promise.

void append_number(std::string& out, std::int64_t value) {
    // The 64-bit parameter takes signed scores and unsigned 32-bit ids alike: 4294967295 stays
    // positive instead of turning into -1.
    append_decimal(out, value);
}

// The most `write_json_string(text)` writes: six characters a byte (\u00xx) and the quotes.
std::size_t json_room(std::string_view text) {
    return text.size() * 6 + 2;
}

// `json_string(text)` written in place.
void write_json_string(TextCursor& json, std::string_view text) {
    json.put('"');
    for (const char c : text) {
        // Plain char may be signed; without the cast a byte such as 0xC3 could compare below 0x20
        // and be escaped with a negative index into the digits.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            json.put('\\').put(c);
        } else if (byte < 0x20) {
            constexpr std::string_view hex = "0123456789abcdef";
            json.put("\\u00").put(hex[byte >> 4]).put(hex[byte & 0xF]);
        } else {
            // Bytes from 0x80 up pass unchanged: names are the runner's own bytes.
            json.put(c);
        }
    }
    json.put('"');
}

void append_json_string(std::string& out, std::string_view text) {
    append_in_place(out, json_room(text),
                    [text](TextCursor& json) { write_json_string(json, text); });
}

void append_point(std::string& out, Point p) {
    out += '[';
    append_number(out, p.x);
    out += ',';
    append_number(out, p.y);
    out += ']';
}

// Drawings carry fractional coordinates, so they need this overload; bots, pings and zones sit on
// whole cells.
void append_point(std::string& out, float x, float y) {
    out += '[';
    append_float(out, x);
    out += ',';
    append_float(out, y);
    out += ']';
}

// Writes `items` as a JSON array, each element through `append_item`.
template <typename Range, typename Append>
void append_array(std::string& out, const Range& items, Append append_item) {
    out += '[';
    // The comma goes before each element but the first, so an empty range gives [] and no comma
    // trails.
    bool first = true;
    for (const auto& item : items) {
        if (!first) {
            out += ',';
        }
        first = false;
        append_item(out, item);
    }
    out += ']';
}

// Tiles are nested row by row, so a reader indexes them as tiles[y][x], with the type as the
// enum's number.
void append_map(std::string& out, const Map& map) {
    out += "{\"width\":";
    append_number(out, map.width);
    out += ",\"height\":";
    append_number(out, map.height);
    out += ",\"tiles\":[";
    for (std::uint32_t y = 0; y < map.height; ++y) {
        if (y != 0) {
            out += ',';
        }
        out += '[';
        for (std::uint32_t x = 0; x < map.width; ++x) {
            if (x != 0) {
                out += ',';
            }
            const auto tile =
                map.tile_at(Point{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)});
            out += "{\"type\":";
            append_number(out, static_cast<std::int64_t>(tile.value_or(TileType::Empty)));
            out += '}';
        }
        out += ']';
    }
    out += "]}";
}

// The numbers of a bot or a bullet record with their keys, at their longest.
constexpr std::size_t record_room = 10 * TextCursor::number_room + 128;

// The pointer must not be null. Besides its two strings, a bot takes nine numbers and 116
// characters of keys and punctuation, which fits the ten numbers and 128 characters of
// record_room; a new field has to fit as well, or the constant must grow.
void append_bot(std::string& out, const Bot* bot) {
    // Kept in a local because its length enters the bound and the lambda then reads the same
    // string by reference.
    const std::string class_name = bot->get_class_name();
    const std::size_t room = json_room(bot->name) + json_room(class_name) + record_room;
    append_in_place(out, room, [bot, &class_name](TextCursor& text) {
        text.put("{\"name\":");
        write_json_string(text, bot->name);
        text.put(",\"class\":");
        write_json_string(text, class_name);
        text.put(",\"position\":[").decimal(bot->position.x).put(',');
        text.decimal(bot->position.y).put("],\"health\":").decimal(bot->health);
        text.put(",\"width\":").decimal(bot->width).put(",\"length\":").decimal(bot->length);
        text.put(",\"vision_range\":").decimal(bot->vision_range);
        text.put(",\"player\":").decimal(bot->player).put(",\"bot_id\":").decimal(bot->bot_id);
        text.put(",\"shoot_cooldown\":").decimal(bot->shoot_cooldown).put('}');
    });
}

void append_bullet(std::string& out, const Bullet& bullet) {
    append_in_place(out, record_room, [&bullet](TextCursor& text) {
        text.put("{\"position\":[").real(bullet.position.x).put(',').real(bullet.position.y);
        text.put("],\"direction\":[").real(bullet.direction.x).put(',');
        text.real(bullet.direction.y).put("],\"owner\":").decimal(bullet.owner);
        text.put(",\"id\":").decimal(bullet.id).put(",\"bot_id\":").decimal(bullet.bot_id);
        text.put('}');
    });
}

void append_ping(std::string& out, const Ping& ping) {
    out += "{\"position\":";
    append_point(out, ping.position);
    out += ",\"value\":";
    append_number(out, ping.value);
    out += ",\"bot\":";
    append_number(out, ping.bot);
    out += ",\"player\":";
    append_number(out, ping.player);
    out += '}';
}

void append_zone(std::string& out, const Zone& zone) {
    out += "{\"position\":";
    append_point(out, zone.position);
    out += ",\"radius\":";
    append_number(out, zone.radius);
    out += '}';
}

void append_player(std::string& out, const Player* player) {
    out += "{\"name\":";
    append_json_string(out, player->name);
    out += ",\"score\":{\"final_score\":";
    append_number(out, player->score);
    out += "}}";
}

void append_drawing(std::string& out, const DebugDrawing& drawing) {
    // Any kind other than 0 is written as a line; a dot leaves x2 and y2 out.
    if (drawing.kind == 0) {
        out += "{\"type\":\"dot\",\"pos\":";
        append_point(out, drawing.x1, drawing.y1);
    } else {
        out += "{\"type\":\"line\",\"start\":";
        append_point(out, drawing.x1, drawing.y1);
        out += ",\"end\":";
        append_point(out, drawing.x2, drawing.y2);
    }
    out += ",\"color\":";
    append_json_string(out, colour_text(drawing.colour));
    out += ",\"bot\":";
    append_number(out, drawing.bot);
    out += ",\"player\":";
    append_number(out, drawing.player);
    out += '}';
}

} // namespace

std::string json_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    append_json_string(out, text);
    return out;
}

std::string colour_text(std::uint32_t colour) {
    char text[8];
    // The mask holds the output to six digits, which with '#' and the terminator fill the eight
    // bytes exactly: 0xFF00AB12 gives "#00ab12".
    std::snprintf(text, sizeof text, "#%06x", static_cast<unsigned>(colour & 0xFFFFFFU));
    return text;
}

std::string opening_frame(const Map& map, const std::vector<Zone>& zones,
                          const std::vector<const Bot*>& bots) {
    std::string out;
    // A tile with a one-digit type and its comma takes 11 characters. Row brackets and the fixed
    // keys come out of the spare records, and the string still grows if the estimate is short.
    // Widening the width first makes the product a std::size_t.
    out.reserve(std::size_t{map.width} * map.height * 11 +
                (bots.size() + zones.size() + 4) * record_room);
    out += "{\"turn\":0,\"map\":";
    append_map(out, map);
    out += ",\"bots\":";
    append_array(out, bots, append_bot);
    out += ",\"bullets\":null,\"pings\":null,\"zones\":";
    append_array(out, zones, append_zone);
    out += ",\"scores\":null}\n";
    return out;
}

std::string turn_frame(const Game& game) {
    // Room for every record at its longest but the names, so that the frame is allocated once.
    std::string out;
    out.reserve((game.bots.size() + game.bullets.size() + game.players.size() +
                 game.debug_drawings.size() + 4) *
                record_room);
    out += "{\"turn\":";
    append_number(out, game.turn);
    out += ",\"map\":null,\"bots\":";
    // Iterating the map yields id and pointer pairs, hence the unwrapping; bots come out in
    // ascending id order.
    append_array(out, game.bots, [](std::string& text, const auto& entry) {
        append_bot(text, entry.second.get());
    });
    out += ",\"bullets\":";
    append_array(out, game.bullets,
                 [](std::string& text, const auto& entry) { append_bullet(text, *entry.second); });
    out += ",\"pings\":";
    // Joined in owner order. In play_turn, rotate_player_lists has run by now, so these are the
    // pings that were pending when the bots finished playing.
    std::vector<Ping> pings;
    for (const auto& [owner, player] : game.players) {
        pings.insert(pings.end(), player.pings.begin(), player.pings.end());
    }
    append_array(out, pings, append_ping);
    out += ",\"players\":";
    // Pointers let the players be sorted by name without copying their ping lists or touching the
    // map, which is ordered by owner index.
    std::vector<const Player*> players;
    players.reserve(game.players.size());
    for (const auto& [owner, player] : game.players) {
        players.push_back(&player);
    }
    // Stable, so players with equal names stay in owner order and the output is the same on each
    // run.
    std::ranges::stable_sort(players, {}, &Player::name);
    append_array(out, players, append_player);
    out += ",\"debug_draw\":";
    append_array(out, game.debug_drawings, append_drawing);
    out += "}\n";
    return out;
}

} // namespace arena
