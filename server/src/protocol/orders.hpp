#pragma once

#include "world/point.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace arena {

struct DebugDot {
    float x = 0.0F;
    float y = 0.0F;
    std::uint32_t colour = 0;

    friend bool operator==(const DebugDot&, const DebugDot&) = default;
};

struct DebugLine {
    float x1 = 0.0F;
    float y1 = 0.0F;
    float x2 = 0.0F;
    float y2 = 0.0F;
    std::uint32_t colour = 0;

    friend bool operator==(const DebugLine&, const DebugLine&) = default;
};

/// What a player's answer asks one bot to do this turn.
struct TurnOrders {
    std::optional<Point> move;
    std::optional<Point> shoot;
    std::optional<std::pair<Point, std::uint32_t>> ping;
    std::vector<DebugDot> dots;
    std::vector<DebugLine> lines;
};

inline constexpr std::uint32_t default_debug_colour = 0xFF0000;

/// Parses an answer; unusable lines are skipped, so this never fails.
[[nodiscard]] TurnOrders parse_orders(std::string_view answer);
/// Reads a colour token from the rest of a line; red when absent or malformed.
[[nodiscard]] std::uint32_t parse_color(std::string_view rest);

} // namespace arena
