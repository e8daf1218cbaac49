#pragma once

#include "world/map.hpp"

#include <stdexcept>
#include <string>
#include <vector>

namespace arena::testing {

// A map drawn as text, one string per row (y = 0 first): '.' floor, '#' wall, 'o' obstacle,
// 'c' cover, 'S' spawn point, 'Z' a 25-point zone centre.
inline Map text_map(const std::vector<std::string>& rows) {
    Map map;
    map.height = static_cast<std::uint32_t>(rows.size());
    map.width = rows.empty() ? 0 : static_cast<std::uint32_t>(rows.front().size());
    for (std::int32_t y = 0; y < static_cast<std::int32_t>(rows.size()); ++y) {
        std::vector<TileType> row;
        for (std::int32_t x = 0; x < static_cast<std::int32_t>(rows[y].size()); ++x) {
            switch (rows[y][x]) {
            case '.':
                row.push_back(TileType::Empty);
                break;
            case '#':
                row.push_back(TileType::Wall);
                break;
            case 'o':
                row.push_back(TileType::Obstacle);
                break;
            case 'c':
                row.push_back(TileType::Cover);
                break;
            case 'S':
                row.push_back(TileType::SpawnPoint);
                map.spawn_points.push_back(Point{x, y});
                break;
            case 'Z':
                row.push_back(TileType::ZoneCentre);
                map.zone_seeds.push_back(ZoneSeed{Point{x, y}, 25});
                break;
            default:
                throw std::invalid_argument("unknown map character");
            }
        }
        map.tiles.push_back(std::move(row));
    }
    return map;
}

// An open floor of the given size.
inline Map open_map(std::uint32_t width, std::uint32_t height) {
    return text_map(std::vector<std::string>(height, std::string(width, '.')));
}

} // namespace arena::testing
