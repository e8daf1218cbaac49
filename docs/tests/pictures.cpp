/*
 * Paints three scenes of the game into pixel images and writes each one as a PNG file. The table
 * of pictures pairs a file name with a draw function, and both public functions walk that table,
 * so the names reported and the files written agree. A draw function takes its scene, builds a
 * Canvas from the scene's map and paints over it in order, later paint covering earlier. Canvas
 * holds the whole image in memory until save.
 */
#include "pictures.hpp"

#include "map/map_image.hpp"
#include "scenes.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>

namespace docs {
namespace {

using arena::Point;
using arena::Rgb;

// Pixel 0 of a cell is the grid line and pixels 1 to 15 are its inside.
constexpr std::uint32_t cell_px = 16;

constexpr Rgb floor_colour{255, 255, 255};
constexpr Rgb grid_colour{215, 215, 215};
constexpr Rgb wall_colour{70, 70, 70};
constexpr Rgb obstacle_colour{120, 150, 210};
constexpr Rgb cover_colour{140, 210, 140};
constexpr Rgb zone_centre_colour{230, 40, 40};
constexpr Rgb spawn_colour{240, 120, 240};
constexpr Rgb outline_colour{0, 0, 0};
constexpr std::array<Rgb, 2> player_colours{{{40, 100, 220}, {215, 50, 40}}};
constexpr std::array<Rgb, 3> turn_colours{{{255, 232, 150}, {245, 170, 60}, {200, 110, 20}}};

Rgb tile_colour(arena::TileType type) {
    switch (type) {
    case arena::TileType::Wall:
        return wall_colour;
    case arena::TileType::Obstacle:
        return obstacle_colour;
    case arena::TileType::Cover:
        return cover_colour;
    case arena::TileType::SpawnPoint:
        return spawn_colour;
    case arena::TileType::ZoneCentre:
        return zone_centre_colour;
    case arena::TileType::Empty:
        break;
    }
    return floor_colour;
}

// percent_of_b must lie between 0 and 100, and the division rounds down: 255 mixed with 230 at 18
// percent is (20910 + 4140) / 100 = 250.
Rgb mix(Rgb a, Rgb b, int percent_of_b) {
    const auto m = [&](std::uint8_t x, std::uint8_t y) {
        return static_cast<std::uint8_t>((x * (100 - percent_of_b) + y * percent_of_b) / 100);
    };
    return {m(a.red, b.red), m(a.green, b.green), m(a.blue, b.blue)};
}

// A picture of a map, cell by cell, with a grid.
class Canvas {
public:
    explicit Canvas(const arena::Map& map) {
        // The extra pixel closes the grid on the right and at the bottom: 20 cells give 321
        // pixels.
        image_.width = map.width * cell_px + 1;
        image_.height = map.height * cell_px + 1;
        // Everything starts in the grid colour; fill leaves the lines between cells untouched, and
        // that is what makes the grid.
        image_.pixels.assign(std::size_t{image_.width} * image_.height, grid_colour);
        for (std::uint32_t y = 0; y < map.height; ++y) {
            for (std::uint32_t x = 0; x < map.width; ++x) {
                fill(cell(x, y), tile_colour(map.tiles[y][x]));
            }
        }
    }

    static Point cell(std::uint32_t x, std::uint32_t y) {
        return {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
    }

    // Paints the inside of a cell; `keep` says which of its pixels (x, y from 0 to 14) to paint.
    void fill(Point c, Rgb colour,
              const std::function<bool(std::uint32_t, std::uint32_t)>& keep = {}) {
        for (std::uint32_t dy = 1; dy < cell_px; ++dy) {
            for (std::uint32_t dx = 1; dx < cell_px; ++dx) {
                if (!keep || keep(dx - 1, dy - 1)) {
                    at(static_cast<std::uint32_t>(c.x) * cell_px + dx,
                       static_cast<std::uint32_t>(c.y) * cell_px + dy) = colour;
                }
            }
        }
    }

    // Blends into what is already there, so the tile still shows and a second tint of the same
    // cell goes deeper.
    void tint(Point c, Rgb colour, int percent) {
        for (std::uint32_t dy = 1; dy < cell_px; ++dy) {
            for (std::uint32_t dx = 1; dx < cell_px; ++dx) {
                Rgb& p = at(static_cast<std::uint32_t>(c.x) * cell_px + dx,
                            static_cast<std::uint32_t>(c.y) * cell_px + dy);
                p = mix(p, colour, percent);
            }
        }
    }

    void dot(Point c, Rgb colour) {
        fill(c, colour,
             [](std::uint32_t x, std::uint32_t y) { return x >= 6 && x <= 8 && y >= 6 && y <= 8; });
    }

    void cross(Point c, Rgb colour) {
        fill(c, colour, [](std::uint32_t x, std::uint32_t y) {
            return x == y || x + y == cell_px - 2 || x + 1 == y || x == y + 1;
        });
    }

    void outline(Point c, Rgb colour) {
        fill(c, colour, [](std::uint32_t x, std::uint32_t y) {
            return x < 2 || y < 2 || x + 3 > cell_px || y + 3 > cell_px;
        });
    }

    // A bot's 3 x 3 body: solid, or hatched when it is not seen or not counted.
    void body(const SceneBot& bot, bool solid) {
        // at throws for a player index of 2 or more, since two colours are defined.
        const Rgb colour = player_colours.at(bot.player);
        for (const Point c :
             arena::rect_points(bot.centre - Point{1, 1}, bot.centre + Point{1, 1})) {
            if (solid) {
                fill(c, colour);
            } else {
                // Two of every five diagonals are painted, so the tile shows through the hatching.
                fill(c, colour, [](std::uint32_t x, std::uint32_t y) { return (x + y) % 5 < 2; });
            }
        }
        // The centre cell gets a lighter 7 x 7 square, on solid and hatched bodies alike.
        fill(bot.centre, mix(colour, {255, 255, 255}, 60), [](std::uint32_t x, std::uint32_t y) {
            return x >= 4 && x <= 10 && y >= 4 && y <= 10;
        });
    }

    [[nodiscard]] std::expected<void, std::string> save(const std::string& path) const {
        return gridarena::write_png(image_, 1, path);
    }

private:
    // Not range checked: the cell passed to a painting method must lie on the map, which is why
    // the disc cells are filtered with in_bounds first.
    Rgb& at(std::uint32_t x, std::uint32_t y) {
        return image_.pixels[std::size_t{y} * image_.width + x];
    }

    gridarena::MapImage image_;
};

Canvas draw_shot() {
    const ShotScene scene = shot_scene();
    Canvas canvas(scene.map);
    canvas.body(scene.shooter, true);
    canvas.body(scene.enemy, true);
    for (std::size_t turn = 0; turn < scene.paths.size(); ++turn) {
        // Turns after the third keep the last colour.
        const Rgb colour = turn_colours.at(std::min(turn, turn_colours.size() - 1));
        for (const Point c : scene.paths[turn]) {
            canvas.fill(c, colour, [](std::uint32_t x, std::uint32_t y) {
                return x >= 3 && x <= 11 && y >= 3 && y <= 11;
            });
        }
    }
    // Drawn last so that the flight path cannot cover the two marks.
    canvas.outline(scene.stop_cell, outline_colour);
    canvas.cross(scene.target, outline_colour);
    return canvas;
}

Canvas draw_sight() {
    const SightScene scene = sight_scene();
    Canvas canvas(scene.map);
    for (const Point c : scene.disc) {
        // Dots come before the bodies, which then paint over them.
        if (scene.map.in_bounds(c) && !scene.map.blocks_sight(c)) {
            canvas.dot(c, grid_colour);
        }
    }
    canvas.body(scene.viewer, true);
    for (std::size_t i = 0; i < scene.others.size(); ++i) {
        // seen runs parallel to others, one entry per bot.
        canvas.body(scene.others[i], scene.seen[i]);
    }
    return canvas;
}

Canvas draw_zone() {
    const ZoneScene scene = zone_scene();
    Canvas canvas(scene.map);
    for (const Point c : scene.disc) {
        // The centre keeps its full colour; a white floor cell becomes (250, 216, 216).
        if (scene.map.in_bounds(c) && c != scene.zone.position) {
            canvas.tint(c, zone_centre_colour, 18);
        }
    }
    for (std::size_t i = 0; i < scene.bots.size(); ++i) {
        canvas.body(scene.bots[i], scene.counted[i]);
    }
    return canvas;
}

struct Picture {
    const char* name;
    Canvas (*draw)();
};

constexpr std::array<Picture, 3> pictures{{
    {"shot.png", &draw_shot},
    {"sight.png", &draw_sight},
    {"zone.png", &draw_zone},
}};

} // namespace

std::vector<std::string> picture_names() {
    std::vector<std::string> names;
    names.reserve(pictures.size());
    for (const Picture& p : pictures) {
        names.emplace_back(p.name);
    }
    return names;
}

std::expected<void, std::string> draw_pictures(const std::string& folder) {
    for (const Picture& p : pictures) {
        // The first failure ends the loop; pictures already written stay on disk.
        if (auto saved = p.draw().save(folder + "/" + p.name); !saved) {
            return saved;
        }
    }
    return {};
}

} // namespace docs
