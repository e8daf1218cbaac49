// Random cases answered by the game server's own code, printed as JSON, for the kits (and the
// viewer) to check their copies of the rules against: kits/tests/test_agreement.py.
#include "entities/bot_classes.hpp"
#include "entities/bot_positions.hpp"
#include "game/zones.hpp"
#include "world/map.hpp"
#include "world/point.hpp"
#include "world/trace.hpp"

#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>
#include <variant>

namespace {

using nlohmann::json;

// A map of random terrain: walls, obstacles, cover and floor.
arena::Map random_map(std::mt19937& rng, int width, int height) {
    std::uniform_int_distribution<int> roll(0, 99);
    arena::Map map;
    map.width = static_cast<std::uint32_t>(width);
    map.height = static_cast<std::uint32_t>(height);
    for (int y = 0; y < height; ++y) {
        std::vector<arena::TileType>& row = map.tiles.emplace_back();
        for (int x = 0; x < width; ++x) {
            const int r = roll(rng);
            // Of 100 equally likely rolls, 8 give tile 1, 6 give tile 2, 16 give tile 3 and 70
            // give tile 0.
            row.push_back(static_cast<arena::TileType>(r < 8 ? 1 : r < 14 ? 2 : r < 30 ? 3 : 0));
        }
    }
    return map;
}

json tiles_of(const arena::Map& map) {
    // Starting from an explicit array makes an empty map come out as [] rather than null.
    json rows = json::array();
    for (const auto& row : map.tiles) {
        json r = json::array();
        for (const arena::TileType t : row) {
            r.push_back(static_cast<int>(t));
        }
        rows.push_back(r);
    }
    return rows;
}

// Reduces both ways of having no bot, an empty optional and a variant holding something else, to
// null. The pointer is borrowed: the optional keeps ownership, so it must outlive every use.
arena::Bot* placed(std::optional<arena::CreateResult>& made) {
    auto* bot = made ? std::get_if<std::unique_ptr<arena::Bot>>(&*made) : nullptr;
    return bot != nullptr ? bot->get() : nullptr;
}

} // namespace

namespace {

json server_cases() {
    std::mt19937 rng(2024);
    json out;
    for (const arena::BotClassSpec& c : arena::bot_classes) {
        // A missing key starts as null and becomes an array at the first push_back, so none of the
        // lists needs setting up.
        out["classes"].push_back({{"id", c.class_id},
                                  {"name", c.class_name},
                                  {"health", c.health},
                                  {"vision", c.vision_range},
                                  {"cooldown", c.cooldown},
                                  {"damage", c.damage},
                                  {"speed", c.speed},
                                  {"lifetime", c.lifetime},
                                  {"width", c.width},
                                  {"length", c.length}});
    }
    out["zone_radius"] = arena::zone_radius;
    for (int round = 0; round < 30; ++round) {
        const arena::Map map = random_map(rng, 36, 30);
        json m{{"width", map.width}, {"height", map.height}, {"tiles", tiles_of(map)}};
        // The ranges reach two cells beyond a 36 by 30 map on each side, so traces from, to and
        // through the outside are recorded as well.
        std::uniform_int_distribution<int> x(-2, 37);
        std::uniform_int_distribution<int> y(-2, 31);
        const auto sight = [&](arena::Point p) { return map.blocks_sight(p); };
        for (int i = 0; i < 200; ++i) {
            const arena::Point a{x(rng), y(rng)};
            const arena::Point b{x(rng), y(rng)};
            const arena::Point end = arena::trace(a, b, sight, arena::trace_unlimited);
            m["traces"].push_back({a.x, a.y, b.x, b.y, end.x, end.y});
        }
        std::uniform_int_distribution<int> cell(1, 34);
        for (int i = 0; i < 400; ++i) {
            // The remainder brings y into 1 to 28, so a three-cell body stays within the 30 rows:
            // a draw of 27 gives 28, and 28 gives 1.
            const arena::Point p{cell(rng), cell(rng) % 28 + 1};
            const arena::Point q{cell(rng), cell(rng) % 28 + 1};
            const auto class_id = static_cast<std::uint32_t>(1 + i % 4);
            // A new board for each pair keeps earlier bodies from affecting this one.
            arena::BotPositions positions(map.width, map.height);
            // The viewer goes first, onto an empty board, so its result depends on the terrain and
            // not on the target.
            auto viewer = arena::create_bot_of_class(class_id, "v_1", 0, 0, p, map, positions);
            auto target = arena::create_bot_of_class(1, "t_1", 1, 1, q, map, positions);
            arena::Bot* v = placed(viewer);
            // Recorded before the early exit, so refused placements are among the cases too.
            m["fits"].push_back({p.x, p.y, v != nullptr});
            if (v == nullptr || placed(target) == nullptr) {
                continue;
            }
            // The key 1 belongs to the target, which was created with 1s where the viewer has 0s.
            const bool seen = v->get_visible_bots(map, positions).contains(1);
            m["sight"].push_back({class_id, p.x, p.y, q.x, q.y, seen});
            // A step from p in each direction with the target standing where it is.
            for (const arena::Point d :
                 {arena::Point{0, 0}, arena::Point{1, 0}, arena::Point{-1, 0}, arena::Point{0, 1},
                  arena::Point{0, -1}}) {
                const arena::Point to = p + d;
                const bool moved = v->move(to, map, positions).has_value();
                m["moves"].push_back({p.x, p.y, q.x, q.y, to.x, to.y, moved});
                // A step that succeeded is undone so that the next one starts from p. The cell was
                // just vacated and the target never moves, so a refusal means the records would be
                // wrong, and the run stops.
                if (moved && !v->move(p, map, positions)) {
                    throw std::logic_error("a bot cannot step back to where it stood");
                }
            }
        }
        out["maps"].push_back(m);
    }
    // Zones: who holds a zone with bots of three owners around it.
    const arena::Map open = random_map(rng, 1, 1);
    // Centres fall between 10 and 30 on both axes, so each body stays well inside the 60 by 60
    // board.
    std::uniform_int_distribution<int> near(-10, 10);
    std::uniform_int_distribution<int> owner(0, 2);
    for (int i = 0; i < 400; ++i) {
        const arena::Zone zone{{20, 20}, arena::zone_radius, 25};
        arena::BotPositions positions(60, 60);
        json bots = json::array();
        const int count = 1 + i % 6;
        for (int k = 0; k < count; ++k) {
            const arena::Point at{20 + near(rng), 20 + near(rng)};
            const auto player = static_cast<std::uint16_t>(owner(rng));
            // All nine cells of the body must be empty before any is entered, or one bot would be
            // written over part of another.
            bool free = true;
            for (const arena::Point c :
                 arena::rect_points(at - arena::Point{1, 1}, at + arena::Point{1, 1})) {
                free = free && !positions.find(c).has_value();
            }
            // A taken spot is skipped, not drawn again, so a case may have fewer bots than count.
            // The ids stay unique because k still advances.
            if (!free) {
                continue;
            }
            for (const arena::Point c :
                 arena::rect_points(at - arena::Point{1, 1}, at + arena::Point{1, 1})) {
                // The bot is entered under the same id and owner in each of its nine cells.
                positions.insert(c, {static_cast<std::uint32_t>(k), player});
            }
            bots.push_back({at.x, at.y, player});
        }
        const auto controller = arena::zone_controller(zone, positions);
        // Owners start at 0, so an empty result needs a value outside their range, and -1 is used.
        out["zones"].push_back({{"zone", {zone.position.x, zone.position.y, zone.radius}},
                                {"bots", bots},
                                {"controller", controller ? controller->first : -1}});
    }
    (void)open;
    std::uniform_real_distribution<float> real(-40.0F, 40.0F);
    for (int i = 0; i < 300; ++i) {
        // Halves, where rounding rules differ, as often as any other value.
        const float vx = i % 3 == 0 ? static_cast<float>(near(rng)) + 0.5F : real(rng);
        // When i % 3 is 0, vx is a half; when it is 1, vy is; when it is 2, both are drawn freely.
        // A draw of 3 gives 3.5 for vx and 2.5 for vy.
        const float vy = i % 3 == 1 ? static_cast<float>(near(rng)) - 0.5F : real(rng);
        const arena::Point c = arena::to_cell({vx, vy});
        out["rounding"].push_back({vx, vy, c.x, c.y});
    }
    return out;
}

} // namespace

int main() {
    try {
        // The whole text is built before anything is printed, so if a case throws, standard output
        // stays empty and the message goes to standard error with exit code 1.
        std::cout << server_cases().dump() << '\n';
    } catch (const std::exception& e) {
        std::cerr << "agreement_cases: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
