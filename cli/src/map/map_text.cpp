/*
 * Converts between the map text format and a pixel image, with one legend table serving both
 * directions so that they agree on symbols and colours. Both conversions scan the whole input and
 * gather messages instead of stopping at the first problem. They return a result only when nothing
 * was wrong, so a partly converted map never leaves this code.
 */
#include "map/map_text.hpp"

#include <fmt/format.h>

namespace gridarena {

// The table is built on the first call and lives until the program ends, so the reference stays
// valid. Lookups take the first match, so symbols and colours must each be unique for a map to
// survive the round trip. ';' cannot become a symbol, because a row starting with it would be
// skipped as a comment.
const std::vector<LegendEntry>& legend() {
    static const std::vector<LegendEntry> entries{
        {'.', {255, 255, 255}, "white", "floor"},
        {'#', {0, 0, 0}, "black", "wall: blocks bodies, sight and bullets"},
        {'~', {0, 0, 255}, "blue", "obstacle: blocks bodies; sight and bullets pass"},
        {'*', {0, 255, 0}, "green", "cover: a bot on it is seen only from 7 cells or closer"},
        {'S', {255, 0, 255}, "magenta", "spawn point"},
        {'R', {255, 0, 0}, "red", "zone centre worth 25 points a turn"},
        {'O', {255, 165, 0}, "orange", "zone centre worth 20 points a turn"},
        {'Y', {255, 255, 0}, "yellow", "zone centre worth 15 points a turn"},
    };
    return entries;
}

std::optional<char> symbol_of(arena::Rgb colour) {
    for (const LegendEntry& e : legend()) {
        if (e.colour == colour) {
            return e.symbol;
        }
    }
    return std::nullopt;
}

namespace {

std::optional<arena::Rgb> colour_of(char symbol) {
    for (const LegendEntry& e : legend()) {
        if (e.symbol == symbol) {
            return e.colour;
        }
    }
    return std::nullopt;
}

// Names a character for an error message. Blanks and non-ASCII bytes would be invisible or garbled
// in quotes, so a space appears as "byte 0x20". The unsigned cast keeps bytes from 0x80 up from
// turning negative where char is signed.
std::string shown(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x21 && byte < 0x7F) {
        return fmt::format("'{}'", c);
    }
    return fmt::format("byte 0x{:02x}", byte);
}

constexpr std::size_t max_reported = 20;

} // namespace

std::expected<MapImage, std::vector<std::string>> parse_map_text(std::string_view text) {
    std::vector<std::string> errors;
    std::vector<std::string_view> rows;
    std::vector<arena::Rgb> pixels; // of the rows, as long as no problem was found
    std::vector<std::size_t> row_lines;
    std::size_t line_number = 0;
    std::size_t errors_total = 0;
    // Counts each problem but stores just the first 20, so 25 problems give 20 messages and a
    // closing "... and 5 more problems".
    auto report = [&](std::string message) {
        if (++errors_total <= max_reported) {
            errors.push_back(std::move(message));
        }
    };
    while (!text.empty()) {
        // Without a final line break, find gives npos and substr takes the rest as the last line.
        // The views in rows point into the caller's text, so advancing this view leaves them
        // valid.
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++line_number;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // Comments are skipped before the blank and width checks, so they may stand between rows,
        // yet they still count in the line numbers.
        if (line.starts_with(';')) {
            continue;
        }
        if (line.empty()) {
            // Blank lines may close the picture but not split it.
            if (!rows.empty() && text.find_first_not_of("\r\n") != std::string_view::npos) {
                report(fmt::format("line {}: empty line inside the map", line_number));
            }
            continue;
        }
        if (!rows.empty() && line.size() != rows.front().size()) {
            report(fmt::format("line {}: {} cells, but the first map line (line {}) has {}",
                               line_number, line.size(), row_lines.front(), rows.front().size()));
        }
        for (std::size_t column = 0; column < line.size(); ++column) {
            if (const auto colour = colour_of(line[column])) {
                pixels.push_back(*colour);
            } else {
                report(fmt::format("line {}, column {}: {} is not in the legend", line_number,
                                   column + 1, shown(line[column])));
            }
        }
        rows.push_back(line);
        row_lines.push_back(line_number);
    }
    if (rows.empty()) {
        report("the text holds no map lines");
    }
    if (errors_total > max_reported) {
        errors.push_back(fmt::format("... and {} more problems", errors_total - max_reported));
    }
    // Returning here also guards rows.front() below, since having no rows is itself an error.
    if (!errors.empty()) {
        return std::unexpected(std::move(errors));
    }
    // Without errors every line had the first line's width and every symbol its colour.
    MapImage image;
    image.width = static_cast<std::uint32_t>(rows.front().size());
    image.height = static_cast<std::uint32_t>(rows.size());
    image.pixels = std::move(pixels);
    return image;
}

std::expected<std::string, std::vector<std::string>> map_to_text(const MapImage& image) {
    std::string text;
    std::vector<std::string> errors;
    std::size_t bad = 0;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const arena::Rgb c = image.at(x, y);
            // A pixel without a symbol leaves its row one character short, which does no harm
            // because the text is dropped once an error exists.
            if (const auto symbol = symbol_of(c)) {
                text += *symbol;
            } else if (++bad <= max_reported) {
                errors.push_back(fmt::format("pixel ({}, {}) has the colour ({}, {}, {}), which "
                                             "is not a map colour",
                                             x, y, c.red, c.green, c.blue));
            }
        }
        text += '\n';
    }
    if (bad > max_reported) {
        errors.push_back(fmt::format("... and {} more pixels", bad - max_reported));
    }
    if (!errors.empty()) {
        return std::unexpected(std::move(errors));
    }
    return text;
}

} // namespace gridarena
