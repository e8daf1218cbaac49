/*
 * Scans the colour table for an exact match, so 254, 0, 0 decodes to nothing, and builds zones by
 * copying each seed's position and points.
 */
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

std::vector<Zone> build_zones(const Map& map) {
    std::vector<Zone> zones;
    zones.reserve(map.zone_seeds.size());
    for (const ZoneSeed& seed : map.zone_seeds) {
        zones.push_back(Zone{seed.position, zone_radius, seed.points});
    }
    return zones;
}

} // namespace arena
