#include "entities/bot_positions.hpp"

namespace arena {

BotPositions::BotPositions(std::uint64_t width, std::uint64_t height)
    : grid_{width, height}, blocks_across_((width + block_side - 1) / block_side),
      words_across_((blocks_across_ + 63) / 64),
      stored_(blocks_across_ * ((height + block_side - 1) / block_side), 0),
      slots_(stored_.size() * block_side),
      occupied_(words_across_ * ((height + block_side - 1) / block_side), 0) {}

void BotPositions::insert(Point cell, CellOccupant occupant) {
    // Placement never reaches outside the map (outside cells block movement), and a cell
    // outside the grid cannot be stored: it is left out, as find and erase see nothing there.
    if (!grid_.inside(cell)) {
        return;
    }
    const auto [block, bit] = place_of(cell);
    if (stored_[block] == 0) {
        const std::uint64_t bx = static_cast<std::uint64_t>(cell.x) / block_side;
        occupied_[static_cast<std::uint64_t>(cell.y) / block_side * words_across_ + bx / 64] |=
            std::uint64_t{1} << (bx % 64);
    }
    stored_[block] |= std::uint64_t{1} << bit;
    slots_[block * block_side + bit / block_side].cells[bit % block_side] = {occupant.bot_id,
                                                                             occupant.player};
}

void BotPositions::erase(Point cell) {
    if (!grid_.inside(cell)) {
        return;
    }
    const auto [block, bit] = place_of(cell);
    if (((stored_[block] >> bit) & 1U) == 0) {
        return;
    }
    stored_[block] &= ~(std::uint64_t{1} << bit);
    if (stored_[block] == 0) {
        const std::uint64_t bx = static_cast<std::uint64_t>(cell.x) / block_side;
        occupied_[static_cast<std::uint64_t>(cell.y) / block_side * words_across_ + bx / 64] &=
            ~(std::uint64_t{1} << (bx % 64));
    }
}

} // namespace arena
