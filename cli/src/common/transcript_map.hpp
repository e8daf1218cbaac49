#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gridarena {

/// Every bot's first INIT holds the whole map. A run writes that part once, into map.txt in its
/// folder, and each transcript (bots/NAME.io) holds this line where it was: the map's lines
/// are what a bot received there, each as a content line ("| " + line).
constexpr std::string_view shared_map_file = "map.txt";
constexpr std::string_view shared_map_line = "|@ map.txt";

/// Where in a message's lines the map is: the "MAP N" line and the N lines after it, as
/// [first, last). None when the message holds no whole map.
[[nodiscard]] std::optional<std::pair<std::size_t, std::size_t>>
map_lines(const std::vector<std::string>& lines);

/// A transcript with each shared-map line replaced by the map's lines, `map` being map.txt's
/// text; the text as it is when it has no such line.
[[nodiscard]] std::string expand_shared_map(std::string_view transcript, std::string_view map);

} // namespace gridarena
