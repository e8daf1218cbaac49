#pragma once

#include "world/map.hpp"
#include "world/point.hpp"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

// The positions the pictures of docs/rules.md show, worked out by the server's own code. The
// picture program draws them and the page's checks hold the captions to them.
namespace docs {

/// A bot of a scene: class number, owner (0 or 1) and centre.
struct SceneBot {
    std::uint32_t class_id = 1;
    std::uint16_t player = 0;
    arena::Point centre;
};

/// A shooter's bullet, turn by turn, until it stops.
struct ShotScene {
    arena::Map map;
    SceneBot shooter;
    SceneBot enemy;
    arena::Point target;
    std::vector<std::vector<arena::Point>> paths; // cells crossed, one list per turn of flight
    std::vector<std::vector<std::uint32_t>>
        hits;               // bot ids hit, one list per turn (0 shooter, 1 enemy)
    arena::Point stop_cell; // the wall cell it stopped in
};

/// A viewer and the bots it sees or does not.
struct SightScene {
    arena::Map map;
    SceneBot viewer;
    std::vector<SceneBot> others;
    std::vector<bool> seen; // per entry of `others`
    std::vector<arena::Point> disc;
};

/// A zone and the bots it counts.
struct ZoneScene {
    arena::Map map;
    arena::Zone zone;
    std::vector<SceneBot> bots;
    std::vector<bool> counted; // per entry of `bots`
    std::vector<arena::Point> disc;
    bool scored = false; // whether anybody scores the zone
};

[[nodiscard]] ShotScene shot_scene();
[[nodiscard]] SightScene sight_scene();
[[nodiscard]] ZoneScene zone_scene();

} // namespace docs
