#pragma once

#include "world/map.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace arena::testing {

// The tile a map character stands for, in maps drawn as text: '.' floor, '#' wall,
// 'o' obstacle, 'c' cover, 'S' spawn point, 'Z' a 25-point, 'O' a 20-point and 'Y' a 15-point
// zone centre. Throws on any other character so that a typo in a drawing cannot pass unseen.
inline TileSpec tile_of_char(char cell) {
    switch (cell) {
    case '.':
        return {TileType::Empty, 0};
    case '#':
        return {TileType::Wall, 0};
    case 'o':
        return {TileType::Obstacle, 0};
    case 'c':
        return {TileType::Cover, 0};
    case 'S':
        return {TileType::SpawnPoint, 0};
    case 'Z':
        return {TileType::ZoneCentre, 25};
    case 'O':
        return {TileType::ZoneCentre, 20};
    case 'Y':
        return {TileType::ZoneCentre, 15};
    default:
        throw std::invalid_argument(std::string("unknown map character '") + cell + "'");
    }
}

// A map drawn as text, one string per row (y = 0 first), in the characters of tile_of_char.
inline Map text_map(const std::vector<std::string>& rows) {
    Map map;
    map.height = static_cast<std::uint32_t>(rows.size());
    map.width = rows.empty() ? 0 : static_cast<std::uint32_t>(rows.front().size());
    for (std::size_t y = 0; y < rows.size(); ++y) {
        std::vector<TileType> row;
        for (std::size_t x = 0; x < rows[y].size(); ++x) {
            const Point cell{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
            const TileSpec decoded = tile_of_char(rows[y][x]);
            row.push_back(decoded.type);
            if (decoded.type == TileType::SpawnPoint) {
                map.spawn_points.push_back(cell);
            } else if (decoded.type == TileType::ZoneCentre) {
                map.zone_seeds.push_back(ZoneSeed{cell, decoded.value});
            }
        }
        map.tiles.push_back(std::move(row));
    }
    return map;
}

// An open floor of the given size (the width is kept even when there are no rows).
inline Map open_map(std::uint32_t width, std::uint32_t height) {
    Map map = text_map(std::vector<std::string>(height, std::string(width, '.')));
    map.width = width;
    return map;
}

} // namespace arena::testing
