/*
 * Takes due bots off the spawn queue, offers each one an INIT exchange and places the bot of the
 * class the player answers with. An entry passes a check of the cells around its spawn, then the
 * exchange, then creation; bots found in the way at the first or last step lose their health and
 * the entry is queued again for the next turn. The queue, the bots, their positions and the record
 * of who has had an INIT live in the shared Game, so they carry over between turns. The text
 * builders below turn the map, spawns and zones into the INIT message.
 */
#include "protocol/spawning.hpp"

#include "entities/bot_classes.hpp"
#include "log_words.hpp"
#include "protocol/message_forms.hpp"
#include "protocol/player_endpoint.hpp"

#include <istream>
#include <locale>
#include <ostream>
#include <set>
#include <sstream>
#include <utility>
#include <variant>

namespace arena {

namespace {

std::string owner_name_of(const Game& game, std::uint16_t owner_index) {
    const auto player = game.players.find(owner_index);
    return player == game.players.end() ? std::string{} : player->second.name;
}

// A spawn that found bots in its way kills them and tries again next turn; they are removed
// by the death phase that follows, which frees the cells.
void kill_and_retry(Game& game, const SpawnEntry& entry,
                    const std::vector<std::uint32_t>& blockers) {
    for (const std::uint32_t blocker : blockers) {
        if (const auto bot = game.bots.find(blocker); bot != game.bots.end()) {
            bot->second->health = 0;
        }
    }
    // The sum is formed in 64 bits: after turn 4294967295 the retry is due at 4294967296. A wrap
    // to 0 would make the entry due again at once.
    queue_insert(game.spawn_queue,
                 SpawnEntry{entry.bot_id, entry.owner_index, entry.runner_name,
                            owner_name_of(game, entry.owner_index), std::uint64_t{game.turn} + 1});
}

std::vector<SpawnInfoEntry> spawn_info_of(const Game& game) {
    std::vector<SpawnInfoEntry> info;
    info.reserve(game.spawn_positions.size());
    for (const auto& [id, position] : game.spawn_positions) {
        const auto owner = game.owner_of.find(id);
        // A spawn position without a known owner is still listed, with owner 0.
        info.push_back({position, owner == game.owner_of.end() ? std::uint16_t{0} : owner->second});
    }
    return info;
}

// `map_text` is the MAP section for a bot's first INIT, built when the first one needs it.
Task<> spawn_bot(Game& game, Link link, const SpawnEntry& entry, std::string& map_text) {
    std::ostream& log = *game.log;
    const std::uint32_t id = entry.bot_id;
    log << log_words::spawning << entry.runner_name << log_words::for_player
        << owner_name_of(game, entry.owner_index) << '\n';

    const Point spawn = game.spawn_position_of(id);
    // A bot covering several of the cells is collected once.
    std::set<std::uint32_t> blockers;
    for (const Point cell : rect_points(spawn - Point{1, 1}, spawn + Point{1, 1})) {
        if (const auto occupant = game.positions.find(cell); occupant && occupant->bot_id != id) {
            blockers.insert(occupant->bot_id);
        }
    }
    // Checked before the exchange, so a blocked spawn sends nothing, and a first INIT still
    // carries the map when the retry comes.
    if (!blockers.empty()) {
        kill_and_retry(game, entry, {blockers.begin(), blockers.end()});
        co_return;
    }

    const bool first = !game.initialised_bots.contains(id);
    if (first && map_text.empty()) {
        map_text = map_section(game.map);
    }
    const auto number = game.number_of.find(id);
    const auto class_number = co_await init_exchange(
        link, log, entry.runner_name,
        init_text(first ? std::string_view{map_text} : std::string_view{}, game.zones,
                  spawn_info_of(game), number == game.number_of.end() ? 0 : number->second,
                  entry.owner_index, game.turn));
    // The bot is neither queued again nor marked as initialised here, so a later spawn of it would
    // send the map again.
    if (!class_number) {
        log << log_words::initialization_failed << '\n';
        co_return;
    }
    // The map has reached the player even if the class turns out to be unusable.
    game.initialised_bots.insert(id);

    // The result has three cases: nothing for an unusable class number, the finished bot, or the
    // ids of the bots in its way.
    auto created = create_bot_of_class(*class_number, entry.runner_name, id, entry.owner_index,
                                       spawn, game.map, game.positions);
    if (!created) {
        log << log_words::invalid_class << *class_number << log_words::spawning_failed << '\n';
        co_return;
    }
    if (auto* bot = std::get_if<std::unique_ptr<Bot>>(&*created)) {
        game.bots[id] = std::move(*bot);
        co_return;
    }
    const auto& in_the_way = std::get<std::vector<std::uint32_t>>(*created);
    // An empty list means a wall, which killing bots cannot clear, so there is no retry.
    if (in_the_way.empty()) {
        log << log_words::intersects_wall << '\n';
        co_return;
    }
    // The retry asks for a class again, this time without the map, since the id is already marked.
    kill_and_retry(game, entry, in_the_way);
}

} // namespace

Task<> spawn_due_bots(Game& game, Link link) {
    // Nearly every first INIT goes out in the first call, where the MAP section is built once:
    // a large map's text costs far more to build than to copy.
    std::string map_text;
    while (!game.spawn_queue.empty()) {
        // A copy, because the entry leaves the queue before the spawn, which refers to it across
        // the exchange and may insert its successor.
        const SpawnEntry entry = game.spawn_queue.front();
        // Stopping at the first entry not yet due relies on the queue keeping the earliest turn at
        // its front.
        if (game.turn < entry.spawn_turn) {
            co_return;
        }
        queue_pop(game.spawn_queue);
        co_await spawn_bot(game, link, entry, map_text);
    }
}

Task<> spawn_bot(Game& game, Link link, const SpawnEntry& entry) {
    std::string map_text;
    co_await spawn_bot(game, link, entry, map_text);
}

std::string map_section(const Map& map) {
    std::string text;
    // Each tile takes a digit and a separator: a 3 by 2 map reserves 12 + 2 + 48 = 62 bytes.
    text.reserve(std::size_t{map.width} * map.height * 2 + map.height + 48);
    // The count includes the size line, so 2 rows give 3.
    append_section_header(text, "MAP", std::uint64_t{map.height} + 1);
    append_decimal(text, map.width);
    text += ' ';
    append_decimal(text, map.height);
    text += '\n';
    for (std::uint32_t y = 0; y < map.height; ++y) {
        for (std::uint32_t x = 0; x < map.width; ++x) {
            if (x > 0) {
                text += ' ';
            }
            const auto tile =
                map.tile_at(Point{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)});
            const auto number = static_cast<std::int32_t>(tile.value_or(TileType::Empty));
            if (number >= 0 && number <= 9) {
                text += static_cast<char>('0' + number);
            } else {
                append_decimal(text, number);
            }
        }
        text += '\n';
    }
    return text;
}

std::string init_text(std::string_view map_section, const std::vector<Zone>& zones,
                      const std::vector<SpawnInfoEntry>& spawn_info, std::uint32_t number,
                      std::uint16_t owner_index, std::uint32_t turn) {
    // Room for every line at its longest, so that the text is allocated once.
    constexpr std::size_t line_room = 48;
    std::string text;
    text.reserve(map_section.size() + (spawn_info.size() + zones.size() + 8) * line_room);
    text += "INIT ";
    append_decimal(text, turn);
    text += '\n';
    text += map_section;

    // One more than the spawns, for the line with the bot's number and owner; ZONES has no such
    // extra line.
    append_section_header(text, "SPAWN_INFO", std::uint64_t{spawn_info.size()} + 1);
    append_pieces(text, number, ' ', owner_index, '\n');
    for (const SpawnInfoEntry& spawn : spawn_info) {
        append_pieces(text, spawn.position.x, ' ', spawn.position.y, ' ', spawn.owner_index, '\n');
    }

    append_section_header(text, "ZONES", zones.size());
    for (const Zone& zone : zones) {
        append_pieces(text, zone.position.x, ' ', zone.position.y, ' ', zone.radius, ' ',
                      zone.points, '\n');
    }
    return text;
}

std::string init_text(const Map& map, const std::vector<Zone>& zones,
                      const std::vector<SpawnInfoEntry>& spawn_info, std::uint32_t number,
                      std::uint16_t owner_index, std::uint32_t turn, bool first) {
    return init_text(first ? map_section(map) : std::string{}, zones, spawn_info, number,
                     owner_index, turn);
}

std::optional<std::uint32_t> read_class_number(std::istream& answer) {
    answer.imbue(std::locale::classic());
    std::uint32_t number = 0;
    // Reading stops after the number: "7 abc" gives 7, "-1" gives 4294967295, while 4294967296 is
    // out of range and gives nothing.
    if (answer >> number) {
        return number;
    }
    return std::nullopt;
}

} // namespace arena
