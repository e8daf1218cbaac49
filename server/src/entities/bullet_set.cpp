/*
 * Stores bullets by id and keeps a second index of them by position. `entries_` owns the bullets,
 * while `buckets_` holds copies of their positions with plain pointers, and `bucket_by_id_`
 * remembers which bucket each id is in. Adding, moving and removing a bullet all go through
 * `file`, `refile` and `unfile`, which keep the two indexes in agreement.
 */
#include "entities/bullet_set.hpp"

#include <algorithm>
#include <cmath>

namespace arena {

namespace {

// Rounds up so that a partly covered bucket still exists: 100 cells at side 32 make 4. The minimum
// of 1 keeps `count - 1` in `slot_of` from wrapping on an empty map.
std::size_t buckets_along(std::uint64_t cells, double side) {
    const auto count = static_cast<std::size_t>(std::ceil(static_cast<double>(cells) / side));
    return std::max<std::size_t>(count, 1);
}

} // namespace

BulletSet::BulletSet(std::uint64_t width, std::uint64_t height)
    : across_(buckets_along(width, bucket_side)), down_(buckets_along(height, bucket_side)),
      buckets_(across_ * down_) {}

std::size_t BulletSet::slot_of(double coordinate, std::size_t count) {
    const double scaled = coordinate / bucket_side;
    // Written so that NaN, like anything below the grid, lands in the first slot. Past these
    // tests the value is at least 1, where truncation is the floor: a call of floor per query
    // corner is saved.
    if (!(scaled >= 1.0)) {
        return 0;
    }
    // Tested before the cast, because converting a double too large for the integer type is
    // undefined. Infinity also ends in the last slot.
    if (scaled >= static_cast<double>(count - 1)) {
        return count - 1;
    }
    return static_cast<std::size_t>(scaled);
}

// Row by row, the same layout `near_where` walks: with 4 buckets across, (70, 40) is column 2 of
// row 1, so bucket 6.
std::size_t BulletSet::bucket_of(PointF position) const {
    return slot_of(position.y, down_) * across_ + slot_of(position.x, across_);
}

std::pair<BulletSet::const_iterator, bool> BulletSet::emplace(std::uint32_t id,
                                                              std::unique_ptr<Bullet> bullet) {
    if (!bullet) {
        return {entries_.find(id), false};
    }
    // When the id is taken the map keeps its old bullet, and the one passed in is destroyed on
    // return.
    const auto [at, added] = entries_.try_emplace(id, std::move(bullet));
    if (added) {
        file(id, *at->second);
    }
    return {at, added};
}

void BulletSet::remove_dead() {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second->is_alive()) {
            ++it;
            continue;
        }
        // Must come before the erase, which destroys both the bullet the bucket points to and the
        // key read here.
        unfile(it->first);
        it = entries_.erase(it);
    }
}

std::vector<const Bullet*> BulletSet::near(Point centre, double reach) const {
    std::vector<const Bullet*> found;
    near(centre, reach, found);
    return found;
}

void BulletSet::near(Point centre, double reach, std::vector<const Bullet*>& found) const {
    near_where(centre, reach, found, [](PointF, const Bullet&) { return true; });
}

// Expects an id that is not filed at the moment; a second record would leave the first one behind
// in its bucket.
void BulletSet::file(std::uint32_t id, const Bullet& bullet) {
    const std::size_t bucket = bucket_of(bullet.position);
    buckets_[bucket].push_back({id, bullet.position, &bullet});
    bucket_by_id_[id] = bucket;
}

void BulletSet::refile(std::uint32_t id, const Bullet& bullet) {
    const std::size_t filed = bucket_by_id_.at(id);
    if (bucket_of(bullet.position) != filed) {
        // Unfiling has to come first, as `file` overwrites the bucket number by which the old
        // record is found.
        unfile(id);
        file(id, bullet);
        return;
    }
    std::vector<Filed>& bucket = buckets_[filed];
    if (const auto at = std::ranges::find(bucket, id, &Filed::id); at != bucket.end()) {
        // Even without a change of bucket the copy must follow the bullet, since queries compare
        // this position and not the bullet's own.
        at->position = bullet.position;
    }
}

void BulletSet::unfile(std::uint32_t id) {
    const auto filed = bucket_by_id_.find(id);
    if (filed == bucket_by_id_.end()) {
        return;
    }
    std::vector<Filed>& bucket = buckets_[filed->second];
    const auto at = std::ranges::find(bucket, id, &Filed::id);
    // The order within a bucket does not matter: queries sort what they find.
    if (at != bucket.end()) {
        *at = bucket.back();
        bucket.pop_back();
    }
    bucket_by_id_.erase(filed);
}

} // namespace arena
