#include "entities/bot_positions.hpp"

namespace arena {

BotPositions::BotPositions(std::uint64_t width, std::uint64_t height)
    : width_(width), height_(height), cells_(width * height) {}

std::optional<std::size_t> BotPositions::index_of(Point cell) const {
    if (cell.x < 0 || cell.y < 0 || static_cast<std::uint64_t>(cell.x) >= width_ ||
        static_cast<std::uint64_t>(cell.y) >= height_) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(static_cast<std::uint64_t>(cell.y) * width_ +
                                    static_cast<std::uint64_t>(cell.x));
}

std::optional<CellOccupant> BotPositions::find(Point cell) const {
    const std::optional<std::size_t> index = index_of(cell);
    if (!index) {
        return std::nullopt;
    }
    return cells_[*index];
}

void BotPositions::insert(Point cell, CellOccupant occupant) {
    // Placement never reaches outside the map (outside cells block movement), and a cell
    // outside the grid cannot be stored: it is left out, as find and erase see nothing there.
    if (const std::optional<std::size_t> index = index_of(cell)) {
        cells_[*index] = occupant;
    }
}

void BotPositions::erase(Point cell) {
    if (const std::optional<std::size_t> index = index_of(cell)) {
        cells_[*index].reset();
    }
}

} // namespace arena
