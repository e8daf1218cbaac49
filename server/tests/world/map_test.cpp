/*
 * Checks the map's cell queries, the colour table and the building of zones, without reading any
 * file. Maps come from strings of digits through map_from, which fills tiles, spawn points and
 * zone seeds together, so queries on cells and functions that use the lists see the same map. The
 * colour test needs no map and calls the lookup directly.
 */
#include "world/map.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace arena {
namespace {

// A map from rows of tile digits, e.g. {"0120", "5340"}; lists are filled in raster order
// the way the loader fills them.
Map map_from(const std::vector<std::string>& rows, std::int32_t zone_points = 25) {
    Map map;
    map.height = static_cast<std::uint32_t>(rows.size());
    // The width comes from the first row, so rows should be equally long; an empty drawing has no
    // first row to ask.
    map.width = rows.empty() ? 0 : static_cast<std::uint32_t>(rows[0].size());
    for (std::size_t y = 0; y < rows.size(); ++y) {
        // The reference stays valid while this row is filled, as map.tiles does not grow again
        // until the next pass.
        std::vector<TileType>& row = map.tiles.emplace_back();
        for (std::size_t x = 0; x < rows[y].size(); ++x) {
            // The digit is the numeric value of the tile type, so '1' is a wall and '5' a zone
            // centre. Nothing checks the range: a drawing must use only 0 to 5, and reordering the
            // enum changes what the drawings mean.
            const auto tile = static_cast<TileType>(rows[y][x] - '0');
            row.push_back(tile);
            const Point p{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
            if (tile == TileType::SpawnPoint) {
                map.spawn_points.push_back(p);
            } else if (tile == TileType::ZoneCentre) {
                // A digit cannot carry points, so every seed gets the same amount; a test that
                // needs another changes the seed afterwards.
                map.zone_seeds.push_back({p, zone_points});
            }
        }
    }
    return map;
}

TEST(Map, BoundsAndOutsideCellsBlockEverything) {
    const Map map = map_from({"0000", "0000", "0000"});
    EXPECT_TRUE(map.in_bounds({3, 2}));
    EXPECT_TRUE(map.in_bounds({0, 0}));
    EXPECT_EQ(map.tile_at({3, 2}), TileType::Empty);
    // One step past each edge of the 4 by 3 map, then the extreme coordinates, where careless
    // arithmetic or conversion could land back inside.
    for (const Point outside : {Point{4, 0}, Point{0, 3}, Point{-1, 0}, Point{0, -1},
                                Point{INT32_MIN, INT32_MIN}, Point{INT32_MAX, 0}}) {
        EXPECT_FALSE(map.in_bounds(outside)) << outside.x << "," << outside.y;
        EXPECT_FALSE(map.tile_at(outside).has_value());
        EXPECT_TRUE(map.blocks_sight(outside));
        EXPECT_TRUE(map.blocks_movement(outside));
        EXPECT_TRUE(map.blocks_bullets(outside));
    }
}

TEST(Map, EachTileTypeBlocksWhatItsPropertiesSay) {
    struct Case {
        TileType tile;
        bool sight;
        bool movement;
        bool bullets;
    };
    const Case cases[] = {
        {TileType::Empty, false, false, false},      {TileType::Wall, true, true, true},
        {TileType::Obstacle, false, true, false},    {TileType::Cover, false, false, false},
        {TileType::SpawnPoint, false, false, false}, {TileType::ZoneCentre, false, false, false},
    };
    const Map map = map_from({"012345"});
    for (const Case& c : cases) {
        // The row "012345" puts each type at the x equal to its own value, so the type doubles as
        // the coordinate.
        const Point p{static_cast<std::int32_t>(c.tile), 0};
        EXPECT_EQ(map.tile_at(p), c.tile);
        EXPECT_EQ(map.blocks_sight(p), c.sight) << static_cast<int>(c.tile);
        EXPECT_EQ(map.blocks_movement(p), c.movement) << static_cast<int>(c.tile);
        EXPECT_EQ(map.blocks_bullets(p), c.bullets) << static_cast<int>(c.tile);
    }
}

TEST(Map, ColourLookupMatchesAllThreeBytesExactly) {
    struct Case {
        Rgb colour;
        std::optional<TileType> tile;
        std::int32_t value;
    };
    // The last three are near misses: red one too low, orange with red and blue swapped, and blue
    // one too high.
    const Case cases[] = {
        {{0, 0, 0}, TileType::Wall, 0},
        {{0, 0, 255}, TileType::Obstacle, 0},
        {{0, 255, 0}, TileType::Cover, 0},
        {{255, 255, 255}, TileType::Empty, 0},
        {{255, 0, 255}, TileType::SpawnPoint, 0},
        {{255, 0, 0}, TileType::ZoneCentre, 25},
        {{255, 165, 0}, TileType::ZoneCentre, 20},
        {{255, 255, 0}, TileType::ZoneCentre, 15},
        {{254, 255, 255}, std::nullopt, 0},
        {{0, 165, 255}, std::nullopt, 0},
        {{255, 0, 1}, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        const std::optional<TileSpec> decoded = lookup_colour(c.colour);
        // Checked first and fatally, so that c.tile holds a value whenever decoded does.
        ASSERT_EQ(decoded.has_value(), c.tile.has_value())
            << +c.colour.red << " " << +c.colour.green << " " << +c.colour.blue;
        if (decoded) {
            EXPECT_EQ(decoded->type, *c.tile);
            EXPECT_EQ(decoded->value, c.value);
        }
    }
}

TEST(Map, BuildZonesGivesOneZoneOfRadiusSevenPerSeedInOrder) {
    Map map = map_from({"000005", "500000"});
    // The seed at {5, 0} comes first in raster order. Changing it alone shows that points are
    // taken from each seed while the radius is 7 for both.
    map.zone_seeds[0].points = 15;
    EXPECT_EQ(build_zones(map), (std::vector<Zone>{{{5, 0}, 7, 15}, {{0, 1}, 7, 25}}));

    // Four touching centres stay four zones; neighbours are not merged.
    const Map blob = map_from({"55", "55"}, 20);
    const std::vector<Zone> zones = build_zones(blob);
    ASSERT_EQ(zones.size(), 4U);
    for (const Zone& zone : zones) {
        EXPECT_EQ(zone.radius, 7);
        EXPECT_EQ(zone.points, 20);
    }
    EXPECT_TRUE(build_zones(map_from({"000"})).empty());
}

} // namespace
} // namespace arena
