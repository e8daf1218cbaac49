#pragma once

#include "world/point.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace arena {

/// What a cell is; the numbers appear on the wire. One byte a cell: sight lines and bullets
/// read the tiles cell by cell, and a large map's grid then stays in a core's cache.
enum class TileType : std::uint8_t {
    Empty = 0,
    Wall = 1,
    Obstacle = 2,
    Cover = 3,
    SpawnPoint = 4,
    ZoneCentre = 5,
};

/// The blocking flags of a tile type: bit 0 sight, bit 1 movement, bit 2 bullets.
struct TileProperties {
    std::uint8_t bits = 0;

    [[nodiscard]] constexpr bool blocks_sight() const { return (bits & 1U) != 0; }
    [[nodiscard]] constexpr bool blocks_movement() const { return (bits & 2U) != 0; }
    [[nodiscard]] constexpr bool blocks_bullets() const { return (bits & 4U) != 0; }
};

inline constexpr std::array<TileProperties, 6> tile_properties{{{0}, {7}, {2}, {0}, {0}, {0}}};

/// The colour of one bitmap pixel.
struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    friend constexpr auto operator<=>(const Rgb&, const Rgb&) = default;
};

/// What a colour decodes to; `value` is a zone's points, 0 for other tiles.
struct TileSpec {
    TileType type = TileType::Empty;
    std::int32_t value = 0;
};

struct ColourEntry {
    Rgb colour;
    TileSpec decoded;
};

inline constexpr std::array<ColourEntry, 8> colour_table{{
    {{0, 0, 0}, {TileType::Wall, 0}},
    {{0, 0, 255}, {TileType::Obstacle, 0}},
    {{0, 255, 0}, {TileType::Cover, 0}},
    {{255, 255, 255}, {TileType::Empty, 0}},
    {{255, 0, 255}, {TileType::SpawnPoint, 0}},
    {{255, 0, 0}, {TileType::ZoneCentre, 25}},
    {{255, 165, 0}, {TileType::ZoneCentre, 20}},
    {{255, 255, 0}, {TileType::ZoneCentre, 15}},
}};

/// What an exactly matching colour decodes to, or nothing.
[[nodiscard]] std::optional<TileSpec> lookup_colour(Rgb colour);

/// A zone-coloured pixel as the loader found it.
struct ZoneSeed {
    Point position;
    std::int32_t points = 0;

    friend bool operator==(const ZoneSeed&, const ZoneSeed&) = default;
};

inline constexpr std::uint16_t zone_radius = 7;

/// One scoring disc of a running match.
struct Zone {
    Point position;
    std::uint16_t radius = zone_radius;
    std::int32_t points = 0;

    friend bool operator==(const Zone&, const Zone&) = default;
};

/// The static arena: a grid of tiles plus the spawn cells and zone seeds in raster order.
struct Map {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::vector<TileType>> tiles;
    std::vector<Point> spawn_points;
    std::vector<ZoneSeed> zone_seeds;

    // Inline: every traced cell asks one of these.
    [[nodiscard]] bool in_bounds(Point p) const {
        return p.x >= 0 && p.y >= 0 && static_cast<std::uint32_t>(p.x) < width &&
               static_cast<std::uint32_t>(p.y) < height;
    }
    [[nodiscard]] std::optional<TileType> tile_at(Point p) const {
        if (!in_bounds(p)) {
            return std::nullopt;
        }
        return tiles[static_cast<std::size_t>(p.y)][static_cast<std::size_t>(p.x)];
    }
    // Cells outside the map block everything.
    [[nodiscard]] bool blocks_sight(Point p) const { return properties_at(p).blocks_sight(); }
    [[nodiscard]] bool blocks_movement(Point p) const { return properties_at(p).blocks_movement(); }
    [[nodiscard]] bool blocks_bullets(Point p) const { return properties_at(p).blocks_bullets(); }

private:
    [[nodiscard]] TileProperties properties_at(Point p) const {
        const std::optional<TileType> tile = tile_at(p);
        return tile ? tile_properties[static_cast<std::size_t>(*tile)] : TileProperties{7};
    }
};

/// One zone of radius 7 per zone seed, in the seeds' order.
[[nodiscard]] std::vector<Zone> build_zones(const Map& map);

} // namespace arena
