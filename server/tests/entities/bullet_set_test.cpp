/*
 * Checks `BulletSet` against a plain walk over its bullets, which serves as the model for the
 * square queries. The first test drives random rounds of adding, moving, killing and removing
 * bullets, and after each round's moves compares `near` and `near_where` with that walk. The other
 * tests pin down fixed cases: repeated ids and null bullets, id order and lookup, and a set built
 * without a map size. Results are compared as lists of pointers, so a missing bullet, a duplicate,
 * a wrong order or a different object with equal values all fail.
 */
#include "entities/bullet_set.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

namespace arena {
namespace {

// The constructor's arguments are the same for every bullet but the id; the position is
// overwritten afterwards, so a test can put a bullet anywhere, even off the map or at NaN.
std::unique_ptr<Bullet> bullet_at(PointF position, std::uint32_t id) {
    auto bullet = std::make_unique<BasicBullet>(Point{0, 0}, Point{1, 0}, 4.0F, 1, 1, 6.0F, 5, id);
    bullet->position = position;
    return bullet;
}

// The reach spans a square, not a circle, and its edges count as inside. A NaN coordinate fails
// the comparison and an infinite one exceeds any finite reach, so such bullets are never within.
bool within(const Bullet& bullet, Point centre, double reach) {
    return std::fabs(static_cast<double>(bullet.position.x) - centre.x) <= reach &&
           std::fabs(static_cast<double>(bullet.position.y) - centre.y) <= reach;
}

// What a query must give: the bullets in the square, in id order, found by walking them all.
std::vector<const Bullet*> walk_all(const BulletSet& bullets, Point centre, double reach) {
    // The order comes from iterating the set itself, which
    // `KeepsIdOrderWhateverOrderTheBulletsCome` checks separately. Dead bullets are included.
    std::vector<const Bullet*> found;
    for (const auto& [id, bullet] : bullets) {
        if (within(*bullet, centre, reach)) {
            found.push_back(bullet.get());
        }
    }
    return found;
}

// Inside the map mostly, sometimes on its edge, past it, far away or not a number at all.
PointF random_position(std::mt19937& rng, float width, float height) {
    std::uniform_real_distribution<float> unit(0.0F, 1.0F);
    // Each special case comes up one time in ten, the plain position inside the map the other half
    // of the time.
    switch (std::uniform_int_distribution<int>(0, 9)(rng)) {
    case 0:
        // Runs from one map size before the origin to one past the far edge: for a width of 37, x
        // lies between -37 and 74.
        return {unit(rng) * 3.0F * width - width, unit(rng) * 3.0F * height - height};
    case 1:
        return {unit(rng) < 0.5F ? -1.0e9F : 1.0e9F, unit(rng) * height};
    case 2:
        return {std::numeric_limits<float>::quiet_NaN(), unit(rng) * height};
    case 3:
        return {unit(rng) * width, std::numeric_limits<float>::infinity()};
    case 4:
        // Puts x exactly on a multiple of 16 and y half a cell short of the bottom edge.
        return {std::floor(unit(rng) * width / 16.0F) * 16.0F, height - 0.5F};
    default:
        return {unit(rng) * width, unit(rng) * height};
    }
}

TEST(BulletSet, QueriesMatchAWalkOverEveryBulletAsBulletsComeMoveAndGo) {
    for (const std::uint32_t seed : {1U, 2U, 3U, 4U, 5U, 6U}) {
        std::mt19937 rng(seed);
        // The sizes run from 37 x 28 for seed 1 to 122 x 143 for seed 6.
        const std::uint64_t width = 20 + seed * 17;
        const std::uint64_t height = 5 + seed * 23;
        const auto w = static_cast<float>(width);
        const auto h = static_cast<float>(height);
        BulletSet bullets(width, height);
        std::uint32_t next_id = 0;
        for (int round = 0; round < 40; ++round) {
            const int added = std::uniform_int_distribution<int>(0, 12)(rng);
            for (int i = 0; i < added; ++i) {
                // Ids grow with gaps, as refused shots leave them.
                next_id += std::uniform_int_distribution<std::uint32_t>(1, 3)(rng);
                bullets.emplace(next_id, bullet_at(random_position(rng, w, h), next_id));
            }
            bullets.advance([&](Bullet& bullet) {
                std::uniform_real_distribution<float> step(-9.0F, 9.0F);
                // One bullet in six jumps to a fresh random position, which may be far away or
                // NaN; the others drift by up to 9 on each axis.
                if (std::uniform_int_distribution<int>(0, 5)(rng) == 0) {
                    bullet.position = random_position(rng, w, h);
                } else {
                    bullet.position = bullet.position + PointF{step(rng), step(rng)};
                }
                // One in eight dies but stays in the set until `remove_dead`, so the queries below
                // must still return dead bullets.
                bullet.alive = std::uniform_int_distribution<int>(0, 7)(rng) != 0;
            });
            for (int q = 0; q < 25; ++q) {
                const Point centre{std::uniform_int_distribution<std::int32_t>(
                                       -10, static_cast<std::int32_t>(width) + 10)(rng),
                                   std::uniform_int_distribution<std::int32_t>(
                                       -10, static_cast<std::int32_t>(height) + 10)(rng)};
                // Whole reaches alternate with half ones, and a reach of 0 occurs too.
                const double reach =
                    std::uniform_int_distribution<int>(0, 40)(rng) + (q % 2 == 0 ? 0.0 : 0.5);
                ASSERT_EQ(bullets.near(centre, reach), walk_all(bullets, centre, reach))
                    << "seed " << seed << " round " << round << " at " << centre.x << ","
                    << centre.y << " reach " << reach;
                // With a test: those of them that pass it, the test given each bullet's own
                // position, bit for bit.
                const auto left_and_alive = [&centre](PointF at, const Bullet& bullet) {
                    // Reads the position from `at` rather than from the bullet, so the filter
                    // depends on what `near_where` hands over.
                    return bullet.is_alive() && static_cast<double>(at.x) < centre.x;
                };
                std::vector<const Bullet*> kept;
                bullets.near_where(centre, reach, kept, [&](PointF at, const Bullet& bullet) {
                    // Comparing bits tells 0 from -0, which a float comparison would call equal.
                    EXPECT_EQ(std::bit_cast<std::uint64_t>(at),
                              std::bit_cast<std::uint64_t>(bullet.position));
                    return left_and_alive(at, bullet);
                });
                std::vector<const Bullet*> expected = walk_all(bullets, centre, reach);
                std::erase_if(expected, [&](const Bullet* bullet) {
                    return !left_and_alive(bullet->position, *bullet);
                });
                ASSERT_EQ(kept, expected) << "seed " << seed << " round " << round;
            }
            // Removing only every third round lets dead bullets pile up among live ones in
            // between.
            if (round % 3 == 2) {
                bullets.remove_dead();
                EXPECT_TRUE(std::ranges::all_of(
                    bullets, [](const auto& entry) { return entry.second->is_alive(); }));
            }
        }
        // A reach past the whole map finds every bullet with a position in numbers.
        const std::vector<const Bullet*> everywhere = bullets.near({0, 0}, 1.0e12);
        // Without this, two empty lists would pass the comparison below.
        EXPECT_FALSE(everywhere.empty());
        EXPECT_EQ(everywhere, walk_all(bullets, {0, 0}, 1.0e12)) << "seed " << seed;
    }
}

TEST(BulletSet, EmplaceKeepsTheFirstBulletOfAnIdAndRefusesNone) {
    BulletSet bullets(32, 32);
    const auto [first, added] = bullets.emplace(4, bullet_at({3.0F, 3.0F}, 4));
    ASSERT_TRUE(added);
    const Bullet* kept = first->second.get();
    // The refused bullet lies far from the first, so the query around (30, 30) below would show it
    // if it had been stored by position.
    EXPECT_FALSE(bullets.emplace(4, bullet_at({30.0F, 30.0F}, 4)).second);
    // Id 5 is still free, so only the null pointer can be the reason for the refusal.
    EXPECT_FALSE(bullets.emplace(5, nullptr).second);
    EXPECT_EQ(bullets.size(), 1U);
    EXPECT_EQ(bullets.at(4).get(), kept);
    EXPECT_EQ(bullets.near({3, 3}, 1.0), (std::vector<const Bullet*>{kept}));
    EXPECT_TRUE(bullets.near({30, 30}, 1.0).empty());
}

TEST(BulletSet, KeepsIdOrderWhateverOrderTheBulletsCome) {
    BulletSet bullets(64, 64);
    const std::vector<std::uint32_t> ids{7, 3, 12, 4, 30, 1, 8};
    for (const std::uint32_t id : ids) {
        // With x equal to the id, a small square around (id, 5) picks out a single bullet.
        bullets.emplace(id, bullet_at({static_cast<float>(id), 5.0F}, id));
    }
    const auto listed = [&bullets] {
        std::vector<std::uint32_t> order;
        for (const auto& [id, bullet] : bullets) {
            // An ASSERT returns without a value, so it cannot stand in a lambda that returns a
            // vector.
            EXPECT_EQ(id, bullet->id);
            order.push_back(id);
        }
        return order;
    };
    EXPECT_EQ(listed(), (std::vector<std::uint32_t>{1, 3, 4, 7, 8, 12, 30}));
    EXPECT_EQ(bullets.rbegin()->first, 30U);
    for (const std::uint32_t id : ids) {
        // Ends the test on a missing id, before the next line would dereference `end()`.
        ASSERT_TRUE(bullets.contains(id));
        EXPECT_EQ(bullets.find(id)->second->id, id);
        EXPECT_EQ(bullets.at(id)->id, id);
    }
    // One id below the smallest, two in gaps and one above the largest.
    for (const std::uint32_t absent : {0U, 2U, 9U, 31U}) {
        EXPECT_FALSE(bullets.contains(absent));
        EXPECT_EQ(bullets.find(absent), bullets.end());
        EXPECT_THROW((void)bullets.at(absent), std::out_of_range);
    }
    // The dead go; the others keep their order and are still found where they are.
    bullets.advance([](Bullet& bullet) { bullet.alive = bullet.id % 2 == 0; });
    bullets.remove_dead();
    EXPECT_EQ(listed(), (std::vector<std::uint32_t>{4, 8, 12, 30}));
    EXPECT_FALSE(bullets.contains(7));
    // The nearest survivors are at x = 8 and 30, so only bullet 12 fits.
    EXPECT_EQ(bullets.near({12, 5}, 0.5).size(), 1U);
    EXPECT_TRUE(bullets.near({7, 5}, 0.5).empty());
}

TEST(BulletSet, WithoutAMapSizeBulletsAnywhereAreFound) {
    BulletSet bullets;
    const Bullet* far = bullets.emplace(9, bullet_at({500.0F, -40.0F}, 9)).first->second.get();
    const Bullet* close = bullets.emplace(2, bullet_at({-3.0F, 7.0F}, 2)).first->second.get();
    // Id 9 was added first, yet id 2 must come first.
    EXPECT_EQ(bullets.near({0, 0}, 1000.0), (std::vector<const Bullet*>{close, far}));
    // The close bullet's y is exactly 7 away, so this also checks that the edge counts.
    EXPECT_EQ(bullets.near({0, 0}, 7.0), (std::vector<const Bullet*>{close}));
    EXPECT_EQ(bullets.near({500, -40}, 0.0), (std::vector<const Bullet*>{far}));
}

} // namespace
} // namespace arena
