#include "world/map.hpp"

namespace arena {

std::optional<TileSpec> lookup_colour(Rgb colour) {
    for (const ColourEntry& entry : colour_table) {
        if (entry.colour == colour) {
            return entry.decoded;
        }
    }
    return std::nullopt;
}

bool Map::in_bounds(Point p) const {
    return p.x >= 0 && p.y >= 0 && static_cast<std::uint32_t>(p.x) < width &&
           static_cast<std::uint32_t>(p.y) < height;
}

std::optional<TileType> Map::tile_at(Point p) const {
    if (!in_bounds(p)) {
        return std::nullopt;
    }
    return tiles[static_cast<std::size_t>(p.y)][static_cast<std::size_t>(p.x)];
}

namespace {

// Outside the map there is no tile; such a cell blocks everything.
TileProperties properties_at(const Map& map, Point p) {
    const std::optional<TileType> tile = map.tile_at(p);
    if (!tile) {
        return TileProperties{7};
    }
    return tile_properties[static_cast<std::size_t>(*tile)];
}

} // namespace

bool Map::blocks_sight(Point p) const {
    return properties_at(*this, p).blocks_sight();
}

bool Map::blocks_movement(Point p) const {
    return properties_at(*this, p).blocks_movement();
}

bool Map::blocks_bullets(Point p) const {
    return properties_at(*this, p).blocks_bullets();
}

std::vector<Zone> build_zones(const Map& map) {
    std::vector<Zone> zones;
    zones.reserve(map.zone_seeds.size());
    for (const ZoneSeed& seed : map.zone_seeds) {
        zones.push_back(Zone{seed.position, zone_radius, seed.points});
    }
    return zones;
}

} // namespace arena
