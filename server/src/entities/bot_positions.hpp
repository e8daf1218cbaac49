#pragma once

#include "world/point.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace arena {

/// The bot covering one cell.
struct CellOccupant {
    std::uint32_t bot_id = 0;
    std::uint16_t player = 0;

    friend bool operator==(const CellOccupant&, const CellOccupant&) = default;
};

/// Which bot covers which cell. Stored cells always lie inside the map, so a dense grid of the
/// map's size holds them; lookups outside it find nothing.
class BotPositions {
public:
    BotPositions() = default;
    BotPositions(std::uint64_t width, std::uint64_t height);

    [[nodiscard]] std::optional<CellOccupant> find(Point cell) const;
    /// Overwrites an existing entry. A cell outside the grid is not stored.
    void insert(Point cell, CellOccupant occupant);
    void erase(Point cell);

private:
    [[nodiscard]] std::optional<std::size_t> index_of(Point cell) const;

    std::uint64_t width_ = 0;
    std::uint64_t height_ = 0;
    std::vector<std::optional<CellOccupant>> cells_;
};

} // namespace arena
