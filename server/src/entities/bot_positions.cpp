/*
 * Records the bots' cells as bit masks per block and keeps three records in step: the mask of
 * stored cells, the owners' masks that together make it up, and a bit for each block that stores
 * something. `insert` and `erase` both free a stored cell through `take_cells` before they update
 * the stored mask, so a cell has at most one owner.
 */
#include "entities/bot_positions.hpp"

namespace arena {

// Sizes round up so that a partial block at the edge counts: a width of 20 gives (20 + 7) / 8 = 3
// blocks across.
BotPositions::BotPositions(std::uint64_t width, std::uint64_t height)
    : grid_{width, height}, blocks_across_((width + block_side - 1) / block_side),
      words_across_((blocks_across_ + 63) / 64),
      stored_(blocks_across_ * ((height + block_side - 1) / block_side), 0),
      blocks_(stored_.size()), further_(blocks_.size()),
      occupied_(words_across_ * ((height + block_side - 1) / block_side), 0) {}

void BotPositions::insert(Point cell, CellOccupant occupant) {
    // Placement never reaches outside the map (outside cells block movement), and a cell
    // outside the grid cannot be stored: it is left out, as find and erase see nothing there.
    if (!grid_.inside(cell)) {
        return;
    }
    const auto [block, bit] = place_of(cell);
    const std::uint64_t mask = std::uint64_t{1} << bit;
    Block& held = blocks_[block];
    // An overwritten cell leaves its old owner first; otherwise two owners could claim it and
    // `find` would return whichever came first.
    if ((stored_[block] & mask) != 0) {
        take_cells(block, mask);
    }
    if (stored_[block] == 0) {
        set_occupied(cell, true);
    }
    stored_[block] |= mask;
    for (std::uint32_t i = 0; i < held.count; ++i) {
        if (Owner& owner = owner_at(block, i); owner.occupant == occupant) {
            owner.cells |= mask;
            return;
        }
    }
    if (held.count < inline_owners) {
        held.owners[held.count] = {mask, occupant};
    } else {
        further_[block].push_back({mask, occupant});
    }
    ++held.count;
}

void BotPositions::erase(Point cell) {
    if (!grid_.inside(cell)) {
        return;
    }
    const auto [block, bit] = place_of(cell);
    const std::uint64_t mask = std::uint64_t{1} << bit;
    if ((stored_[block] & mask) == 0) {
        return;
    }
    take_cells(block, mask);
    stored_[block] &= ~mask;
    if (stored_[block] == 0) {
        set_occupied(cell, false);
    }
}

void BotPositions::take_cells(std::size_t block, std::uint64_t mask) {
    Block& held = blocks_[block];
    // There is no step forward after a drop: the owner moved into slot `i` has to be tested too.
    for (std::uint32_t i = 0; i < held.count;) {
        Owner& owner = owner_at(block, i);
        owner.cells &= ~mask;
        if (owner.cells != 0) {
            ++i;
            continue;
        }
        // The order of the owners does not matter: the last one takes this one's place.
        owner = owner_at(block, held.count - 1);
        // With more than three owners the last one lies in `further_`, and it must be copied
        // before it is removed.
        if (held.count > inline_owners) {
            further_[block].pop_back();
        }
        --held.count;
    }
}

void BotPositions::set_occupied(Point cell, bool occupied) {
    const std::uint64_t bx = static_cast<std::uint64_t>(cell.x) / block_side;
    std::uint64_t& word =
        occupied_[static_cast<std::uint64_t>(cell.y) / block_side * words_across_ + bx / 64];
    // For x = 530 the block is 66, so this is bit 2 of word 1 in its row.
    const std::uint64_t bit = std::uint64_t{1} << (bx % 64);
    word = occupied ? word | bit : word & ~bit;
}

} // namespace arena
