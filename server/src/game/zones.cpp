#include "game/zones.hpp"

#include "log_words.hpp"
#include "world/point.hpp"

#include <algorithm>
#include <limits>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace arena {

std::map<std::uint16_t, std::uint32_t> zone_control_counts(const Zone& zone,
                                                           const BotPositions& positions) {
    const auto r = static_cast<std::int32_t>(zone.radius);
    const std::int64_t limit = static_cast<std::int64_t>(r) * r;
    std::map<std::uint16_t, std::uint32_t> counts;
    // A bot covers up to nine cells of the disc but counts once per zone, whichever of its
    // cells is visited first.
    std::set<std::uint32_t> counted;
    positions.for_each_in(zone.position - Point{r, r}, zone.position + Point{r, r},
                          [&](Point cell, const CellOccupant& occupant) {
                              if (length_squared(cell - zone.position) <= limit &&
                                  counted.insert(occupant.bot_id).second) {
                                  ++counts[occupant.player];
                              }
                          });
    return counts;
}

std::optional<std::pair<std::uint16_t, std::int32_t>>
zone_controller(const Zone& zone, const BotPositions& positions) {
    std::uint32_t best = 0;
    std::optional<std::uint16_t> leader;
    for (const auto& [owner, count] : zone_control_counts(zone, positions)) {
        if (count > best) {
            best = count;
            leader = owner;
        } else if (count == best) {
            // A tie at the top cancels; only a later owner with more bots wins it back.
            leader.reset();
        }
    }
    if (!leader) {
        return std::nullopt;
    }
    return std::pair{*leader, zone.points};
}

void score_zones(Game& game) {
    for (const Zone& zone : game.zones) {
        const auto winner = zone_controller(zone, game.positions);
        if (!winner) {
            continue;
        }
        const auto player = game.players.find(winner->first);
        if (player == game.players.end()) {
            continue;
        }
        // Scores only grow; a match long enough to pass the 32-bit range stops at its top
        // instead of wrapping into negative numbers.
        const std::int64_t sum = std::int64_t{player->second.score} + winner->second;
        player->second.score = static_cast<std::int32_t>(
            std::min<std::int64_t>(sum, std::numeric_limits<std::int32_t>::max()));
    }
}

std::string scores_body(const Game& game) {
    std::vector<std::pair<std::string, std::int32_t>> entries;
    entries.reserve(game.players.size());
    for (const auto& [owner, player] : game.players) {
        entries.emplace_back(player.name, player.score);
    }
    // std::string compares as unsigned bytes, which is the order the runner expects.
    std::ranges::sort(entries, {}, &std::pair<std::string, std::int32_t>::first);
    std::string body;
    bool first = true;
    for (const auto& [name, score] : entries) {
        if (!first) {
            body += '\n';
        }
        first = false;
        body += name;
        body += ' ';
        body += std::to_string(score);
    }
    return body;
}

Task<> send_scores(Game& game, Link link) {
    const Message message = line_message("SCORES", scores_body(game));
    if ((co_await link.exchange(message)).status != ReplyStatus::Ok) {
        *game.log << log_words::scores_not_sent << '\n';
    }
}

} // namespace arena
