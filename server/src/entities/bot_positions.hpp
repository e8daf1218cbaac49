#pragma once

#include "world/grid_size.hpp"
#include "world/point.hpp"

#include <bit>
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
/// map's size holds them; lookups outside it find nothing. Each block of the grid also lists
/// its stored cells with their occupants, so that the cells near a point are found without
/// scanning the free ones nor reaching into the grid, which is large on a large map. A bit per
/// block tells whether it lists any cell, so that a query passes over the empty blocks of its
/// rows a word at a time.
class BotPositions {
public:
    BotPositions() = default;
    BotPositions(std::uint64_t width, std::uint64_t height);

    [[nodiscard]] std::optional<CellOccupant> find(Point cell) const {
        if (!grid_.inside(cell)) {
            return std::nullopt;
        }
        const Slot& slot = cells_[grid_.index_of(cell)];
        if (!slot.stored) {
            return std::nullopt;
        }
        return CellOccupant{slot.bot_id, slot.player};
    }
    /// Overwrites an existing entry. A cell outside the grid is not stored.
    void insert(Point cell, CellOccupant occupant);
    void erase(Point cell);

    /// Calls `visit(cell, occupant)` for every stored cell of the rectangle lo..hi (both
    /// corners included), in no particular order.
    template <typename Visit>
    void for_each_in(Point lo, Point hi, Visit&& visit) const;

private:
    static constexpr std::uint64_t block_side = 8;

    // A cell of the grid in 8 bytes, where std::optional<CellOccupant> takes 12: the grid of a
    // large map is read cell by cell as bodies move and bullets fly.
    struct Slot {
        std::uint32_t bot_id = 0;
        std::uint16_t player = 0;
        bool stored = false;
    };

    struct Listed {
        Point cell;
        CellOccupant occupant;
    };

    [[nodiscard]] std::size_t block_of(Point cell) const {
        return static_cast<std::size_t>(static_cast<std::uint64_t>(cell.y) / block_side *
                                            blocks_across_ +
                                        static_cast<std::uint64_t>(cell.x) / block_side);
    }

    [[nodiscard]] std::uint64_t* occupied_row(std::uint64_t block_row) {
        return occupied_.data() + block_row * words_across_;
    }

    GridSize grid_;
    std::uint64_t blocks_across_ = 0;
    std::uint64_t words_across_ = 0; // words of `occupied_` per row of blocks
    std::vector<Slot> cells_;
    std::vector<std::vector<Listed>> block_cells_;
    // Bit b % 64 of word b / 64 of a row of blocks: block b of the row lists a cell.
    std::vector<std::uint64_t> occupied_;
};

template <typename Visit>
void BotPositions::for_each_in(Point lo, Point hi, Visit&& visit) const {
    if (grid_.width == 0 || grid_.height == 0 || hi.x < lo.x || hi.y < lo.y || hi.x < 0 ||
        hi.y < 0) {
        return;
    }
    const auto clip = [](std::int64_t v, std::uint64_t size) {
        return static_cast<std::uint64_t>(v < 0 ? 0
                                                : (static_cast<std::uint64_t>(v) >= size
                                                       ? static_cast<std::int64_t>(size - 1)
                                                       : v));
    };
    const std::uint64_t x0 = clip(lo.x, grid_.width) / block_side;
    const std::uint64_t x1 = clip(hi.x, grid_.width) / block_side;
    const std::uint64_t y0 = clip(lo.y, grid_.height) / block_side;
    const std::uint64_t y1 = clip(hi.y, grid_.height) / block_side;
    for (std::uint64_t by = y0; by <= y1; ++by) {
        const std::uint64_t* const row = occupied_.data() + by * words_across_;
        for (std::uint64_t word = x0 / 64; word <= x1 / 64; ++word) {
            // The blocks of this word from x0 to x1.
            std::uint64_t bits = row[word];
            if (word == x0 / 64) {
                bits &= ~std::uint64_t{0} << (x0 % 64);
            }
            if (word == x1 / 64) {
                bits &= ~std::uint64_t{0} >> (63 - x1 % 64);
            }
            for (; bits != 0; bits &= bits - 1) {
                const std::uint64_t bx =
                    word * 64 + static_cast<std::uint64_t>(std::countr_zero(bits));
                for (const auto& [cell, occupant] : block_cells_[by * blocks_across_ + bx]) {
                    if (cell.x >= lo.x && cell.x <= hi.x && cell.y >= lo.y && cell.y <= hi.y) {
                        visit(cell, occupant);
                    }
                }
            }
        }
    }
}

} // namespace arena
