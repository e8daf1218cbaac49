/*
 * Checks a map bitmap in two stages and collects the findings in a CheckReport. The first stage
 * reads the raw pixels and groups those with a colour outside the table, so that painting mistakes
 * are reported with their positions. The second loads the file with the server's loader and, only
 * if that succeeds, examines the layout: where a 3 x 3 body fits, which spawn points are too
 * close, and which zones can be walked to. The layout check can also be called alone with a loaded
 * map, as it only appends to the report.
 */
#include "map/map_check.hpp"

#include "map/map_text.hpp"
#include "world/bmp_loader.hpp"

#include <algorithm>
#include <deque>
#include <fmt/format.h>
#include <map>
#include <set>
#include <sstream>

namespace gridarena {

namespace {

// Applies to each kind of finding separately; what exceeds it is summed up in one closing line.
constexpr std::size_t max_listed = 20;

std::string plural(std::size_t n, std::string_view word) {
    return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s");
}

// Holds a reference to the map, so it must not outlive it. A position here means the centre of a 3
// x 3 body, which covers one cell more on each side.
struct Grid {
    const arena::Map& map;

    [[nodiscard]] bool fits(arena::Point c) const {
        for (std::int32_t dx = -1; dx <= 1; ++dx) {
            for (std::int32_t dy = -1; dy <= 1; ++dy) {
                if (map.blocks_movement({c.x + dx, c.y + dy})) {
                    return false;
                }
            }
        }
        return true;
    }

    /// The first cell of a body centred on c that blocks it, in the order the server tests.
    [[nodiscard]] arena::Point first_blocker(arena::Point c) const {
        for (std::int32_t dx = -1; dx <= 1; ++dx) {
            for (std::int32_t dy = -1; dy <= 1; ++dy) {
                if (map.blocks_movement({c.x + dx, c.y + dy})) {
                    return {c.x + dx, c.y + dy};
                }
            }
        }
        return c;
    }
};

// Expects a cell that blocks movement: a tile inside the map that is not a wall is called an
// obstacle without a further test.
std::string what_blocks(const arena::Map& map, arena::Point cell) {
    const auto tile = map.tile_at(cell);
    if (!tile) {
        return fmt::format("({}, {}) is outside the map", cell.x, cell.y);
    }
    return fmt::format("({}, {}) is {}", cell.x, cell.y,
                       *tile == arena::TileType::Wall ? "a wall" : "an obstacle");
}

// True when at least one of the nine body cells lies within the zone's radius, the edge included.
// Squared distances avoid a square root, and 64-bit arithmetic keeps the squares from overflowing.
bool touches_zone(arena::Point centre, const arena::ZoneSeed& zone) {
    const std::int64_t r2 = std::int64_t{arena::zone_radius} * arena::zone_radius;
    for (std::int32_t dx = -1; dx <= 1; ++dx) {
        for (std::int32_t dy = -1; dy <= 1; ++dy) {
            const std::int64_t x = std::int64_t{centre.x} + dx - zone.position.x;
            const std::int64_t y = std::int64_t{centre.y} + dy - zone.position.y;
            if (x * x + y * y <= r2) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

// Picks the entry with the smallest squared distance in RGB, so differences of 5, 10 and 10 count
// as 225. On a tie the earlier legend entry wins, because only a smaller distance replaces it. The
// legend must not be empty, since best is dereferenced after the loop.
std::string nearest_allowed_colour(arena::Rgb colour) {
    const LegendEntry* best = nullptr;
    long best_distance = 0;
    for (const LegendEntry& e : legend()) {
        const long dr = long{colour.red} - e.colour.red;
        const long dg = long{colour.green} - e.colour.green;
        const long db = long{colour.blue} - e.colour.blue;
        const long d = dr * dr + dg * dg + db * db;
        if (best == nullptr || d < best_distance) {
            best = &e;
            best_distance = d;
        }
    }
    return fmt::format("{} ({}, {}, {}), {}", best->colour_name, best->colour.red,
                       best->colour.green, best->colour.blue, best->meaning);
}

void check_map_layout(const arena::Map& map, CheckReport& report) {
    const Grid grid{map};
    std::vector<arena::Point> usable;
    // Counts findings of the current kind, including those not listed, and is set back to 0 before
    // the next kind: with 25 bad spawn points, 20 are listed and the closing line says 5 more.
    std::size_t listed = 0;
    for (const arena::Point s : map.spawn_points) {
        if (grid.fits(s)) {
            usable.push_back(s);
        } else if (++listed <= max_listed) {
            report.warnings.push_back(fmt::format(
                "spawn point ({}, {}): a 3 x 3 body does not fit there ({}); a bot given this "
                "spawn point never enters the match",
                s.x, s.y, what_blocks(map, grid.first_blocker(s))));
        }
    }
    if (listed > max_listed) {
        report.warnings.push_back(fmt::format(
            "... and {} more spawn points where a body does not fit", listed - max_listed));
    }

    // Bots that spawn in the same phase on spawn points this close kill each other.
    listed = 0;
    for (std::size_t i = 0; i < usable.size(); ++i) {
        for (std::size_t j = i + 1; j < usable.size(); ++j) {
            const arena::Point a = usable[i];
            const arena::Point b = usable[j];
            // Two 3 x 3 bodies overlap exactly when their centres differ by at most 2 on both
            // axes: (5, 5) covers x 4 to 6 and (7, 6) covers x 6 to 8, so they share column 6. The
            // distance test must stay first, as the increment may only run for pairs that are too
            // close.
            if (std::max(std::abs(a.x - b.x), std::abs(a.y - b.y)) <= 2 && ++listed <= max_listed) {
                report.warnings.push_back(fmt::format(
                    "spawn points ({}, {}) and ({}, {}) are within 2 cells of each other: bots "
                    "spawning on both block each other and one of them dies",
                    a.x, a.y, b.x, b.y));
            }
        }
    }
    if (listed > max_listed) {
        report.warnings.push_back(
            fmt::format("... and {} more pairs of spawn points that close", listed - max_listed));
    }

    // Where a body can walk from any spawn point.
    const std::size_t width = map.width;
    // One flag per cell, row by row, at index y * width + x. The elements are char rather than
    // bool because the search below takes a plain reference to one, which std::vector<bool> cannot
    // give.
    std::vector<char> reached(std::size_t{map.width} * map.height, 0);
    std::deque<arena::Point> queue;
    for (const arena::Point s : usable) {
        // Cells are marked when they are queued, not when they are taken out, so a repeated spawn
        // point or a cell with several reached neighbours enters the queue once.
        if (reached[static_cast<std::size_t>(s.y) * width + static_cast<std::size_t>(s.x)] == 0) {
            reached[static_cast<std::size_t>(s.y) * width + static_cast<std::size_t>(s.x)] = 1;
            queue.push_back(s);
        }
    }
    // A breadth-first flood fill from all usable spawn points together: the body's centre moves
    // one cell along an axis per step, and only to places where the whole body fits.
    while (!queue.empty()) {
        const arena::Point p = queue.front();
        queue.pop_front();
        for (const arena::Point d : {arena::Point{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
            const arena::Point q{p.x + d.x, p.y + d.y};
            // This must come before the index is computed: x = -1 would otherwise address the last
            // cell of the row above.
            if (!map.in_bounds(q)) {
                continue;
            }
            char& seen =
                reached[static_cast<std::size_t>(q.y) * width + static_cast<std::size_t>(q.x)];
            if (seen == 0 && grid.fits(q)) {
                seen = 1;
                queue.push_back(q);
            }
        }
    }
    listed = 0;
    for (const arena::ZoneSeed& zone : map.zone_seeds) {
        bool reachable = false;
        // A body reaches one cell beyond its centre, so centres up to radius + 1 away along an
        // axis can still touch the zone. The square searched is larger than needed at its corners,
        // and touches_zone makes the exact decision.
        const std::int32_t reach = arena::zone_radius + 1;
        // The break below leaves only the inner loop; the test of reachable ends the outer one.
        for (std::int32_t x = zone.position.x - reach; x <= zone.position.x + reach && !reachable;
             ++x) {
            for (std::int32_t y = zone.position.y - reach; y <= zone.position.y + reach; ++y) {
                const arena::Point c{x, y};
                // The bounds test comes first because the searched square may stick out of the
                // map, where reached has no entry.
                if (map.in_bounds(c) &&
                    reached[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)] !=
                        0 &&
                    touches_zone(c, zone)) {
                    reachable = true;
                    break;
                }
            }
        }
        if (!reachable && ++listed <= max_listed) {
            report.warnings.push_back(fmt::format(
                "zone at ({}, {}) ({} points): no bot can walk into it from any spawn point",
                zone.position.x, zone.position.y, zone.points));
        }
    }
    if (listed > max_listed) {
        report.warnings.push_back(
            fmt::format("... and {} more zones out of reach", listed - max_listed));
    }
    if (map.spawn_points.empty()) {
        report.warnings.push_back(
            "no spawn point (magenta): the server refuses every match on this map");
    }
    if (map.zone_seeds.empty()) {
        report.warnings.push_back("no zone (red, orange or yellow): nobody can score on this map");
    }

    report.facts.push_back(fmt::format("{} x {} cells", map.width, map.height));
    report.facts.push_back(fmt::format("{}, {} where a 3 x 3 body fits: the map holds up to {}",
                                       plural(map.spawn_points.size(), "spawn point"),
                                       usable.size(), plural(usable.size(), "bot")));
    // Sorted by points and walked backwards below, so the most valuable zones come first: two
    // zones of 10 points and one of 5 give "3 zone centres: 2 of 10 points, 1 of 5 points".
    std::map<std::int32_t, std::size_t> zones_by_points;
    for (const arena::ZoneSeed& zone : map.zone_seeds) {
        ++zones_by_points[zone.points];
    }
    std::string zones = plural(map.zone_seeds.size(), "zone centre");
    for (auto it = zones_by_points.rbegin(); it != zones_by_points.rend(); ++it) {
        zones += fmt::format("{} {} of {} points", it == zones_by_points.rbegin() ? ":" : ",",
                             it->second, it->first);
    }
    report.facts.push_back(zones);
}

// If read_bmp fails, the pixel scan is skipped but the server's loader still runs. Facts are
// filled in only when that loader accepts the file.
CheckReport check_map_file(const std::string& path) {
    CheckReport report;
    auto read = read_bmp(path);
    if (!read) {
        report.errors.push_back(read.error());
    } else {
        report.warnings = read->notes;
        const MapImage& image = read->image;
        // One line per colour: a painting mistake usually repeats over many pixels.
        struct Stray {
            std::vector<std::pair<std::uint32_t, std::uint32_t>> first;
            std::size_t count = 0;
        };
        std::map<std::tuple<int, int, int>, Stray> strays;
        // The map sorts its keys by colour value; this list keeps the order in which the colours
        // first appear in the image.
        std::vector<std::tuple<int, int, int>> order;
        for (std::uint32_t y = 0; y < image.height; ++y) {
            for (std::uint32_t x = 0; x < image.width; ++x) {
                const arena::Rgb c = image.at(x, y);
                if (arena::lookup_colour(c)) {
                    continue;
                }
                const std::tuple<int, int, int> key{c.red, c.green, c.blue};
                Stray& stray = strays[key];
                // The old count is tested, so only the first pixel of a colour adds it to the
                // order.
                if (stray.count++ == 0) {
                    order.push_back(key);
                }
                // Three positions are enough to find the mistake; the rest are only counted, so 10
                // pixels give three positions and "and 7 more".
                if (stray.first.size() < 3) {
                    stray.first.emplace_back(x, y);
                }
            }
        }
        for (std::size_t i = 0; i < order.size() && i < max_listed; ++i) {
            const auto [red, green, blue] = order[i];
            const Stray& stray = strays[order[i]];
            std::string where;
            for (std::size_t k = 0; k < stray.first.size(); ++k) {
                where += fmt::format("{}({}, {})", k == 0 ? "" : ", ", stray.first[k].first,
                                     stray.first[k].second);
            }
            if (stray.count > stray.first.size()) {
                where += fmt::format(" and {} more", stray.count - stray.first.size());
            }
            report.errors.push_back(
                fmt::format("{} {} the colour ({}, {}, {}), which is not a map colour: {}; nearest "
                            "allowed: {}",
                            plural(stray.count, "pixel"), stray.count == 1 ? "has" : "have", red,
                            green, blue, where,
                            nearest_allowed_colour({static_cast<std::uint8_t>(red),
                                                    static_cast<std::uint8_t>(green),
                                                    static_cast<std::uint8_t>(blue)})));
        }
        if (order.size() > max_listed) {
            report.errors.push_back(fmt::format("... and {} more colours outside the table",
                                                order.size() - max_listed));
        }
    }

    // The server's own loader has the last word, so that a map passes here only if it loads.
    std::ostringstream log;
    const auto map = arena::load_map(path, log);
    if (!map) {
        // The loader's own message is used only when nothing above has explained the refusal.
        if (report.errors.empty()) {
            std::string line = log.str();
            // Callers end each message with their own newline, so the log's trailing ones are
            // removed.
            while (!line.empty() && line.back() == '\n') {
                line.pop_back();
            }
            report.errors.push_back("the game server refuses this map: " + line);
        }
        return report;
    }
    check_map_layout(*map, report);
    return report;
}

} // namespace gridarena
