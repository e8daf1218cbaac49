#include "entities/bot_positions.hpp"

#include <algorithm>

namespace arena {

BotPositions::BotPositions(std::uint64_t width, std::uint64_t height)
    : grid_{width, height}, blocks_across_((width + block_side - 1) / block_side),
      words_across_((blocks_across_ + 63) / 64), cells_(width * height),
      block_cells_(blocks_across_ * ((height + block_side - 1) / block_side)),
      occupied_(words_across_ * ((height + block_side - 1) / block_side), 0) {}

void BotPositions::insert(Point cell, CellOccupant occupant) {
    // Placement never reaches outside the map (outside cells block movement), and a cell
    // outside the grid cannot be stored: it is left out, as find and erase see nothing there.
    if (!grid_.inside(cell)) {
        return;
    }
    Slot& entry = cells_[grid_.index_of(cell)];
    std::vector<Listed>& listed = block_cells_[block_of(cell)];
    if (!entry.stored) {
        if (listed.empty()) {
            const std::uint64_t bx = static_cast<std::uint64_t>(cell.x) / block_side;
            occupied_row(static_cast<std::uint64_t>(cell.y) / block_side)[bx / 64] |=
                std::uint64_t{1} << (bx % 64);
        }
        listed.push_back({cell, occupant});
    } else if (const auto at = std::ranges::find(listed, cell, &Listed::cell); at != listed.end()) {
        at->occupant = occupant;
    }
    entry = {occupant.bot_id, occupant.player, true};
}

void BotPositions::erase(Point cell) {
    if (!grid_.inside(cell)) {
        return;
    }
    Slot& entry = cells_[grid_.index_of(cell)];
    if (!entry.stored) {
        return;
    }
    entry = {};
    std::vector<Listed>& listed = block_cells_[block_of(cell)];
    const auto at = std::ranges::find(listed, cell, &Listed::cell);
    // Every stored cell is listed in its block; the order within a block does not matter.
    if (at != listed.end()) {
        *at = listed.back();
        listed.pop_back();
    }
    if (listed.empty()) {
        const std::uint64_t bx = static_cast<std::uint64_t>(cell.x) / block_side;
        occupied_row(static_cast<std::uint64_t>(cell.y) / block_side)[bx / 64] &=
            ~(std::uint64_t{1} << (bx % 64));
    }
}

} // namespace arena
