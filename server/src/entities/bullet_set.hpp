#pragma once

#include "entities/bullet.hpp"
#include "world/point.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace arena {

/// The bullets of a match, ordered by bullet id (creation order) so that a seeded match
/// replays the same way every time. Each bullet is also filed in a square bucket of cells by
/// its position, so that the bullets near a point are found without walking all the others.
/// The buckets cover the map; a position outside it is filed in the nearest edge bucket.
///
/// A bullet's position may change only inside `advance`, which files it anew.
class BulletSet {
public:
    using Entries = std::map<std::uint32_t, std::unique_ptr<Bullet>>;
    using const_iterator = Entries::const_iterator;
    using const_reverse_iterator = Entries::const_reverse_iterator;

    /// One bucket: every query looks at every bullet.
    BulletSet() : BulletSet(0, 0) {}
    /// Buckets for a map of `width` x `height` cells.
    BulletSet(std::uint64_t width, std::uint64_t height);

    [[nodiscard]] const_iterator begin() const { return entries_.begin(); }
    [[nodiscard]] const_iterator end() const { return entries_.end(); }
    [[nodiscard]] const_reverse_iterator rbegin() const { return entries_.rbegin(); }
    [[nodiscard]] const_reverse_iterator rend() const { return entries_.rend(); }
    [[nodiscard]] std::size_t size() const { return entries_.size(); }
    [[nodiscard]] bool empty() const { return entries_.empty(); }
    [[nodiscard]] bool contains(std::uint32_t id) const { return entries_.contains(id); }
    [[nodiscard]] const_iterator find(std::uint32_t id) const { return entries_.find(id); }
    /// Throws std::out_of_range for an unknown id, as std::map::at does.
    [[nodiscard]] const std::unique_ptr<Bullet>& at(std::uint32_t id) const {
        return entries_.at(id);
    }

    /// Adds `bullet` under `id` and files it; an id already taken (or a null bullet) changes
    /// nothing. The second member tells whether it was added.
    std::pair<const_iterator, bool> emplace(std::uint32_t id, std::unique_ptr<Bullet> bullet);

    /// Calls `step(bullet)` for every bullet in id order, each one refiled before the next
    /// step, so a step sees the others where they are.
    template <typename Step>
    void advance(Step&& step);

    /// Drops every bullet that is no longer alive.
    void remove_dead();

    /// Every bullet whose position lies within `reach` of `centre` along both axes (a
    /// position with no number in it never does), in id order, alive or not.
    [[nodiscard]] std::vector<const Bullet*> near(Point centre, double reach) const;
    /// `near` into `found` (emptied first): a caller asking every turn keeps the vector and
    /// its room.
    void near(Point centre, double reach, std::vector<const Bullet*>& found) const;
    /// The bullets of `near` for which `keep(position, bullet)` holds, in id order, into
    /// `found` (emptied first). `keep` gets the position the bullet is filed under, which is
    /// its position, so that it can rule a bullet out without reading the bullet.
    template <typename Keep>
    void near_where(Point centre, double reach, std::vector<const Bullet*>& found,
                    Keep&& keep) const;

private:
    static constexpr double bucket_side = 32.0;

    // The position is kept beside the bullet so that a query reads no bullet it does not
    // return.
    struct Filed {
        std::uint32_t id = 0;
        PointF position;
        const Bullet* bullet = nullptr;
    };

    /// The column or row of buckets holding `coordinate`, clamped to the grid (NaN gives 0).
    [[nodiscard]] static std::size_t slot_of(double coordinate, std::size_t count);
    [[nodiscard]] std::size_t bucket_of(PointF position) const;
    void file(std::uint32_t id, const Bullet& bullet);
    /// Records the bullet's new position, in another bucket when that is where it now lies.
    void refile(std::uint32_t id, const Bullet& bullet);
    void unfile(std::uint32_t id);

    std::size_t across_ = 1;
    std::size_t down_ = 1;
    Entries entries_;
    std::vector<std::vector<Filed>> buckets_;
    // Where each bullet is filed, looked up by id only (its order never shows).
    std::unordered_map<std::uint32_t, std::size_t> bucket_by_id_;
    // Room in which `gather` sorts what it finds, kept from one query to the next. It holds
    // nothing a caller sees between queries, which the single-threaded game never runs at once.
    mutable std::vector<Filed> matches_;
};

template <typename Keep>
void BulletSet::near_where(Point centre, double reach, std::vector<const Bullet*>& found,
                           Keep&& keep) const {
    matches_.clear();
    const double x = centre.x;
    const double y = centre.y;
    const std::size_t x0 = slot_of(x - reach, across_);
    const std::size_t x1 = slot_of(x + reach, across_);
    const std::size_t y0 = slot_of(y - reach, down_);
    const std::size_t y1 = slot_of(y + reach, down_);
    for (std::size_t row = y0; row <= y1; ++row) {
        for (std::size_t column = x0; column <= x1; ++column) {
            for (const Filed& filed : buckets_[row * across_ + column]) {
                if (std::fabs(static_cast<double>(filed.position.x) - x) <= reach &&
                    std::fabs(static_cast<double>(filed.position.y) - y) <= reach &&
                    keep(filed.position, *filed.bullet)) {
                    matches_.push_back(filed);
                }
            }
        }
    }
    std::ranges::sort(matches_, {}, &Filed::id);
    found.clear();
    for (const Filed& filed : matches_) {
        found.push_back(filed.bullet);
    }
}

template <typename Step>
void BulletSet::advance(Step&& step) {
    for (const auto& [id, bullet] : entries_) {
        step(*bullet);
        refile(id, *bullet);
    }
}

} // namespace arena
