/*
 * Plays three fixed situations, a shot, a view and a zone, through the server's own code and
 * records what comes of them. Each builder parses a map drawn as text, makes a BotPositions of
 * that map's size, has place() create the bots, then queries the bots or the zone functions and
 * stores the answers in the scene it returns. A bot that cannot be created, or a refused shot,
 * throws std::logic_error instead of giving a half-filled scene.
 */
#include "scenes.hpp"

#include "entities/bot_classes.hpp"
#include "entities/bot_positions.hpp"
#include "entities/bullet.hpp"
#include "game/zones.hpp"
#include "support/text_map.hpp"
#include "world/trace.hpp"

#include <memory>
#include <stdexcept>
#include <utility>
#include <variant>

namespace docs {
namespace {

using arena::Point;

// Places the scene's bots with the server's factories; ids are the indices.
std::vector<std::unique_ptr<arena::Bot>>
place(const std::vector<SceneBot>& bots, const arena::Map& map, arena::BotPositions& positions) {
    std::vector<std::unique_ptr<arena::Bot>> placed;
    for (std::size_t i = 0; i < bots.size(); ++i) {
        // Nothing else in these scenes enters the bots into positions, so the later zone queries
        // depend on this call having done it.
        auto made = arena::create_bot_of_class(bots[i].class_id, "bot_" + std::to_string(i),
                                               static_cast<std::uint32_t>(i), bots[i].player,
                                               bots[i].centre, map, positions);
        // Creation fails in two ways: no result at all, or a result holding something other than a
        // bot. The empty check comes first because the second test dereferences made.
        if (!made || !std::holds_alternative<std::unique_ptr<arena::Bot>>(*made)) {
            throw std::logic_error("a scene's bot cannot stand where it is drawn");
        }
        placed.push_back(std::move(std::get<std::unique_ptr<arena::Bot>>(*made)));
    }
    return placed;
}

std::vector<Point> cells_of_disc(Point centre, std::int32_t radius) {
    std::vector<Point> disc;
    for (const Point cell :
         arena::rect_points(centre - Point{radius, radius}, centre + Point{radius, radius})) {
        // The rim counts as inside: with radius 2, offset (2, 0) gives 4 <= 4 and stays, while (2,
        // 1) gives 5 and is dropped. Widening before the multiplication keeps the square from
        // overflowing 32 bits.
        if (arena::length_squared(cell - centre) <= static_cast<std::int64_t>(radius) * radius) {
            disc.push_back(cell);
        }
    }
    return disc;
}

} // namespace

ShotScene shot_scene() {
    ShotScene scene;
    scene.map = arena::testing::text_map({
        "########################",
        "#......................#",
        "#......................#",
        "#......................#",
        "#......................#",
        "#......................#",
        "#......................#",
        "#......................#",
        "#...........oo.........#",
        "#...........oo.........#",
        "#......................#",
        "#......................#",
        "########################",
        "########################",
    });
    scene.shooter = {1, 0, {4, 4}};
    scene.enemy = {1, 1, {16, 10}};
    // The target is the midpoint between shooter and enemy: (4, 4) plus (6, 3) is (10, 7), and the
    // same step again reaches (16, 10).
    scene.target = {10, 7};
    arena::BotPositions positions(scene.map.width, scene.map.height);
    const auto bots = place({scene.shooter, scene.enemy}, scene.map, positions);
    auto shot = bots[0]->shoot(scene.target, 0);
    if (!shot) {
        throw std::logic_error("the scene's shot is refused");
    }
    arena::Bullet& bullet = **shot;
    const auto stops = [&](Point p) { return scene.map.blocks_bullets(p); };
    while (bullet.is_alive()) {
        // The same path the bullet's tick walks this turn.
        scene.paths.push_back(arena::trace_path(arena::to_cell(bullet.position),
                                                arena::to_cell(bullet.position + bullet.direction),
                                                bullet.target, bullet.line_direction(), stops));
        // Must follow the trace, which needs the bullet's position from the start of the turn. One
        // push to each list per pass keeps paths[n] and hits[n] on the same turn.
        scene.hits.push_back(bullet.tick(scene.map, positions));
    }
    // Needs at least one turn of flight with a non-empty path, since back() on an empty vector is
    // undefined.
    scene.stop_cell = scene.paths.back().back();
    return scene;
}

SightScene sight_scene() {
    SightScene scene;
    scene.map = arena::testing::text_map({
        "##############################", "#............................#",
        "#............................#", "#............................#",
        "#.................o..........#", "#.......ccc.......o..........#",
        "#.......ccc.......o..........#", "#.......ccc.......o..........#",
        "#.................o..........#", "#............................#",
        "#................#...........#", "#................#...........#",
        "#................#...........#", "#..........ccc...#...........#",
        "#..........ccc...#...........#", "#..........ccc...#...........#",
        "#................#...........#", "#................#...........#",
        "#............................#", "##############################",
    });
    scene.viewer = {1, 0, {3, 6}};
    // The first and third stand in the middle of the two 'c' patches, the second beyond the 'o'
    // column on the viewer's row, the fourth behind the inner '#' column.
    scene.others = {{1, 1, {9, 6}}, {1, 1, {24, 6}}, {1, 1, {12, 14}}, {1, 1, {21, 14}}};
    std::vector<SceneBot> all{scene.viewer};
    all.insert(all.end(), scene.others.begin(), scene.others.end());
    arena::BotPositions positions(scene.map.width, scene.map.height);
    const auto bots = place(all, scene.map, positions);
    const std::set<std::uint32_t> visible = bots[0]->get_visible_bots(scene.map, positions);
    for (std::size_t i = 0; i < scene.others.size(); ++i) {
        // The viewer took id 0, so others[i] has id i + 1.
        scene.seen.push_back(visible.contains(static_cast<std::uint32_t>(i + 1)));
    }
    scene.disc = bots[0]->cells_in_sight();
    return scene;
}

ZoneScene zone_scene() {
    ZoneScene scene;
    std::vector<std::string> rows(21, std::string(21, '.'));
    rows[10][10] = 'Z';
    scene.map = arena::testing::text_map(rows);
    // front() relies on the 'Z' set above to yield a seed.
    const arena::ZoneSeed& seed = scene.map.zone_seeds.front();
    scene.zone = arena::Zone{seed.position, arena::zone_radius, seed.points};
    // Squared distances from the centre (10, 10) are 64, 49 and 72.
    scene.bots = {{1, 0, {18, 10}}, {1, 1, {10, 3}}, {1, 1, {16, 16}}};
    for (std::size_t i = 0; i < scene.bots.size(); ++i) {
        // Each bot alone on the map, so that its own count shows.
        arena::BotPositions alone(scene.map.width, scene.map.height);
        const auto placed = place({scene.bots[i]}, scene.map, alone);
        scene.counted.push_back(!arena::zone_control_counts(scene.zone, alone).empty());
    }
    arena::BotPositions positions(scene.map.width, scene.map.height);
    // Scoring depends on all the bots together, so they are placed again on one shared board.
    const auto placed = place(scene.bots, scene.map, positions);
    scene.scored = arena::zone_controller(scene.zone, positions).has_value();
    scene.disc = cells_of_disc(scene.zone.position, scene.zone.radius);
    return scene;
}

} // namespace docs
