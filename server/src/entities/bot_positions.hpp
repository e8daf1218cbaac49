#pragma once

#include "world/grid_size.hpp"
#include "world/point.hpp"

#include <array>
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

/// Which bot covers which cell. Stored cells always lie inside the map; lookups outside it
/// find nothing. The map is cut into blocks of 8 x 8 cells. A block keeps, for each bot with
/// cells in it, the bot and the mask of its cells: a body of 3 x 3 cells reaches into at most
/// four blocks, and a block seldom holds parts of more than three bots, so most blocks fit in
/// one cache line (the others keep their further bots beside). The masks of the stored cells
/// of all blocks lie together, eight blocks to a cache line. Between two exchanges the caches
/// lose much of what the server holds, so the common questions read little memory: whether a
/// cell is free, which most cells on a path are, reads a mask; what covers a cell reads its
/// block as well; and the cells near a point read the blocks around it. A bit per block in each row
/// of blocks tells whether the block stores any cell, so that a query passes over the empty blocks
/// of its rows a word at a time.
class BotPositions {
public:
    BotPositions() = default;
    BotPositions(std::uint64_t width, std::uint64_t height);

    [[nodiscard]] std::optional<CellOccupant> find(Point cell) const {
        if (!grid_.inside(cell)) {
            return std::nullopt;
        }
        const auto [block, bit] = place_of(cell);
        const std::uint64_t mask = std::uint64_t{1} << bit;
        if ((stored_[block] & mask) == 0) {
            return std::nullopt;
        }
        const Block& held = blocks_[block];
        for (std::uint32_t i = 0; i < held.count; ++i) {
            const Owner& owner = owner_at(block, i);
            if ((owner.cells & mask) != 0) {
                return owner.occupant;
            }
        }
        return std::nullopt;
    }
    /// Overwrites an existing entry. A cell outside the grid is not stored.
    void insert(Point cell, CellOccupant occupant);
    void erase(Point cell);

    /// Calls `visit(cell, occupant)` for every stored cell of the rectangle lo..hi (both
    /// corners included), in no particular order.
    template <typename Visit>
    void for_each_in(Point lo, Point hi, Visit&& visit) const;
    /// The cells of `for_each_in` a bot and a block of 8 x 8 cells at a time: calls
    /// `visit(cells, occupant)` with a `BlockCells` of at least one cell, each cell of the
    /// rectangle once. A caller that needs a bot once passes over the rest of its cells.
    template <typename Visit>
    void for_each_owner_in(Point lo, Point hi, Visit&& visit) const;

    /// Some cells of one block, one bit a cell.
    class BlockCells {
    public:
        BlockCells(Point corner, std::uint64_t bits) : corner_(corner), bits_(bits) {}
        /// Calls `visit(cell)` for each cell until it returns true; whether one did.
        template <typename Visit>
        bool any_of(Visit&& visit) const {
            for (std::uint64_t cells = bits_; cells != 0; cells &= cells - 1) {
                const auto bit = static_cast<unsigned>(std::countr_zero(cells));
                if (visit(Point{corner_.x + static_cast<std::int32_t>(bit % block_side),
                                corner_.y + static_cast<std::int32_t>(bit / block_side)})) {
                    return true;
                }
            }
            return false;
        }

    private:
        Point corner_;
        std::uint64_t bits_;
    };

private:
    static constexpr std::uint64_t block_side = 8;
    static constexpr std::uint32_t inline_owners = 3;

    // A bot's cells in one block, bit as in `Place`.
    struct Owner {
        std::uint64_t cells = 0;
        CellOccupant occupant;
    };
    struct alignas(64) Block {
        std::uint32_t count = 0; // owners, the first `inline_owners` of them here
        std::array<Owner, inline_owners> owners{};
    };

    struct Place {
        std::size_t block = 0;
        unsigned bit = 0; // row in the block * 8 + column in the block
    };

    [[nodiscard]] Place place_of(Point cell) const {
        const auto x = static_cast<std::uint64_t>(cell.x);
        const auto y = static_cast<std::uint64_t>(cell.y);
        return {static_cast<std::size_t>(y / block_side * blocks_across_ + x / block_side),
                static_cast<unsigned>(y % block_side * block_side + x % block_side)};
    }

    [[nodiscard]] const Owner& owner_at(std::size_t block, std::uint32_t i) const {
        return i < inline_owners ? blocks_[block].owners[i] : further_[block][i - inline_owners];
    }
    [[nodiscard]] Owner& owner_at(std::size_t block, std::uint32_t i) {
        return i < inline_owners ? blocks_[block].owners[i] : further_[block][i - inline_owners];
    }
    /// Takes the cells `mask` (all stored in the block) from their owners, dropping an owner
    /// left with none.
    void take_cells(std::size_t block, std::uint64_t mask);
    void set_occupied(Point cell, bool occupied);

    /// The bits of a block's mask for its columns c0..c1 and rows r0..r1 (each 0..7).
    [[nodiscard]] static std::uint64_t box_mask(std::uint64_t c0, std::uint64_t c1,
                                                std::uint64_t r0, std::uint64_t r1) {
        const std::uint64_t columns = ((std::uint64_t{2} << c1) - (std::uint64_t{1} << c0)) *
                                      std::uint64_t{0x0101010101010101};
        const std::uint64_t rows =
            (~std::uint64_t{0} >> (8 * (7 - r1))) & (~std::uint64_t{0} << (8 * r0));
        return columns & rows;
    }

    GridSize grid_;
    std::uint64_t blocks_across_ = 0;
    std::uint64_t words_across_ = 0;    // words of `occupied_` per row of blocks
    std::vector<std::uint64_t> stored_; // a block's stored cells: its owners' cells together
    std::vector<Block> blocks_;
    // The owners of a block past its first `inline_owners`.
    std::vector<std::vector<Owner>> further_;
    // Bit b % 64 of word b / 64 of a row of blocks: block b of the row stores a cell.
    std::vector<std::uint64_t> occupied_;
};

template <typename Visit>
void BotPositions::for_each_in(Point lo, Point hi, Visit&& visit) const {
    for_each_owner_in(lo, hi, [&visit](const BlockCells& cells, const CellOccupant& occupant) {
        (void)cells.any_of([&](Point cell) {
            visit(cell, occupant);
            return false;
        });
    });
}

template <typename Visit>
void BotPositions::for_each_owner_in(Point lo, Point hi, Visit&& visit) const {
    if (grid_.width == 0 || grid_.height == 0 || hi.x < lo.x || hi.y < lo.y || hi.x < 0 ||
        hi.y < 0 || lo.x >= static_cast<std::int64_t>(grid_.width) ||
        lo.y >= static_cast<std::int64_t>(grid_.height)) {
        return;
    }
    const auto clip = [](std::int64_t v, std::uint64_t size) {
        return static_cast<std::uint64_t>(v < 0 ? 0
                                                : (static_cast<std::uint64_t>(v) >= size
                                                       ? static_cast<std::int64_t>(size - 1)
                                                       : v));
    };
    // The rectangle clipped to the grid.
    const std::uint64_t cx0 = clip(lo.x, grid_.width);
    const std::uint64_t cx1 = clip(hi.x, grid_.width);
    const std::uint64_t cy0 = clip(lo.y, grid_.height);
    const std::uint64_t cy1 = clip(hi.y, grid_.height);
    const std::uint64_t x0 = cx0 / block_side;
    const std::uint64_t x1 = cx1 / block_side;
    const std::uint64_t y0 = cy0 / block_side;
    const std::uint64_t y1 = cy1 / block_side;
    for (std::uint64_t by = y0; by <= y1; ++by) {
        const std::uint64_t r0 = by == y0 ? cy0 % block_side : 0;
        const std::uint64_t r1 = by == y1 ? cy1 % block_side : block_side - 1;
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
                const std::uint64_t c0 = bx == x0 ? cx0 % block_side : 0;
                const std::uint64_t c1 = bx == x1 ? cx1 % block_side : block_side - 1;
                const std::uint64_t box = box_mask(c0, c1, r0, r1);
                const std::size_t block = static_cast<std::size_t>(by * blocks_across_ + bx);
                if ((stored_[block] & box) == 0) {
                    continue;
                }
                const Block& held = blocks_[block];
                const auto left = static_cast<std::int32_t>(bx * block_side);
                const auto top = static_cast<std::int32_t>(by * block_side);
                for (std::uint32_t i = 0; i < held.count; ++i) {
                    const Owner& owner = owner_at(block, i);
                    if (const std::uint64_t cells = owner.cells & box; cells != 0) {
                        visit(BlockCells(Point{left, top}, cells), owner.occupant);
                    }
                }
            }
        }
    }
}

} // namespace arena
