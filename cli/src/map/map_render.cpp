/*
 * Draws a map image as text, row by row from the top, either as ANSI-coloured cells or as legend
 * characters that parse_map_text can read back when each colour is in the legend.
 */
#include "map/map_render.hpp"

#include "map/map_text.hpp"

#include <fmt/format.h>

namespace gridarena {

namespace {

// Two characters fill one roughly square cell; zones show their points, spawns an S.
std::string_view cell_label(arena::Rgb colour) {
    const auto decoded = arena::lookup_colour(colour);
    if (!decoded) {
        return "??";
    }
    if (decoded->type == arena::TileType::SpawnPoint) {
        return "S ";
    }
    if (decoded->type == arena::TileType::ZoneCentre) {
        // The last branch is a fallback: a centre worth neither 25 nor 20 shows 15.
        return decoded->value == 25 ? "25" : decoded->value == 20 ? "20" : "15";
    }
    return "  ";
}

} // namespace

std::string render_terminal(const MapImage& image) {
    std::string out;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const arena::Rgb c = image.at(x, y);
            out += fmt::format("\x1b[48;2;{};{};{}m\x1b[38;2;0;0;0m{}", c.red, c.green, c.blue,
                               cell_label(c));
        }
        // Resetting before the line break keeps the last cell's background from running on past
        // the map's edge.
        out += "\x1b[0m\n";
    }
    return out;
}

std::string render_plain(const MapImage& image) {
    std::string out;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            out += symbol_of(image.at(x, y)).value_or('?');
        }
        out += '\n';
    }
    return out;
}

} // namespace gridarena
