// The kit's geometry, sight and movement rules against the game server's own code, on random
// maps: a bot author's helpers must give the answers the server acts on.
#include "entities/bot_classes.hpp"
#include "entities/bot_positions.hpp"
#include "world/map.hpp"
#include "world/trace.hpp"

#include <gridarena/kit.hpp>
#include <gtest/gtest.h>
#include <random>

namespace ga = gridarena;

namespace {

// Holds one terrain in both the server's and the kit's type, so that the same cells can be put to
// each set of rules.
struct Worlds {
    arena::Map server;
    ga::Map kit;
};

// A map with a border of floor (so that bodies may stick out of it) and random terrain.
Worlds random_map(std::mt19937& rng, int width, int height) {
    std::uniform_int_distribution<int> roll(0, 99);
    arena::Map server;
    server.width = static_cast<std::uint32_t>(width);
    server.height = static_cast<std::uint32_t>(height);
    ga::MapData data;
    data.width = width;
    data.height = height;
    for (int y = 0; y < height; ++y) {
        // Both rows grow in step, so tiles are indexed row first, as [y][x], on both sides. Each
        // reference is used only until the next row is added, which may move the rows.
        std::vector<arena::TileType>& row = server.tiles.emplace_back();
        std::vector<int>& kit_row = data.tiles.emplace_back();
        for (int x = 0; x < width; ++x) {
            const int r = roll(rng);
            // Rolls 0 to 7 give tile 1, 8 to 13 tile 2, 14 to 29 tile 3 and the remaining 70 tile
            // 0; a roll of 13 becomes 2 and 14 becomes 3.
            const int tile = r < 8 ? 1 : r < 14 ? 2 : r < 30 ? 3 : 0;
            // The cast relies on the server's enum using the same numbers as the kit's plain ints.
            row.push_back(static_cast<arena::TileType>(tile));
            kit_row.push_back(tile);
        }
    }
    return {server, ga::Map(data)};
}

TEST(Agreement, ClassConstants) {
    // Walking the server's table by id means each class there must have a kit entry with equal
    // values.
    for (const arena::BotClassSpec& class_spec : arena::bot_classes) {
        const ga::BotClass& c = ga::class_by_id(class_spec.class_id);
        EXPECT_EQ(c.id, class_spec.class_id);
        EXPECT_STREQ(c.name, class_spec.class_name);
        EXPECT_EQ(c.health, class_spec.health);
        EXPECT_EQ(c.vision, class_spec.vision_range);
        EXPECT_EQ(c.cooldown, class_spec.cooldown);
        EXPECT_EQ(c.damage, class_spec.damage);
        EXPECT_EQ(c.bullet_speed, class_spec.speed);
        EXPECT_EQ(c.bullet_lifetime, static_cast<int>(class_spec.lifetime));
        // Both sides of each server body are held against a single constant, so a class of another
        // size, or one that is not square, fails here.
        EXPECT_EQ(class_spec.width, ga::body_size);
        EXPECT_EQ(class_spec.length, ga::body_size);
    }
}

TEST(Agreement, SightLinesAndShots) {
    // The fixed seed repeats the same rounds on every run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        const Worlds w = random_map(rng, 40, 30);
        // The map covers x 0 to 39 and y 0 to 29, so the ranges reach two cells past each edge and
        // lines also start, end and run outside it.
        std::uniform_int_distribution<int> x(-2, 41);
        std::uniform_int_distribution<int> y(-2, 31);
        for (int i = 0; i < 500; ++i) {
            const ga::Point a{x(rng), y(rng)};
            const ga::Point b{x(rng), y(rng)};
            const arena::Point end = arena::trace(
                {a.x, a.y}, {b.x, b.y}, [&](arena::Point p) { return w.server.blocks_sight(p); },
                arena::trace_unlimited);
            const ga::Point kit_end =
                ga::trace(a, b, [&](ga::Point p) { return w.kit.blocks_sight(p); });
            ASSERT_EQ(kit_end, (ga::Point{end.x, end.y})) << "from " << a << " to " << b;
            // The kit must report a clear line exactly when the server's trace ends on b itself.
            ASSERT_EQ(w.kit.line_of_sight(a, b), (end == arena::Point{b.x, b.y}));
        }
    }
}

TEST(Agreement, WhoSeesWhom) {
    std::mt19937 rng(11);
    int seen = 0;
    int hidden = 0;
    for (int round = 0; round < 150; ++round) {
        const Worlds w = random_map(rng, 36, 36);
        // Centres from 1 to 34 keep a three-cell body inside 0 to 35, so the map's edge is never
        // the reason for a refusal.
        std::uniform_int_distribution<int> cell(1, 34);
        for (int i = 0; i < 60; ++i) {
            const ga::Point p{cell(rng), cell(rng)};
            const ga::Point q{cell(rng), cell(rng)};
            // Each pair gets an empty board; bodies left from an earlier pair would change
            // placement.
            arena::BotPositions positions(w.server.width, w.server.height);
            const std::uint32_t class_id = 1 + static_cast<std::uint32_t>(i % 4);
            // The viewer is created before the target, so no other body can be in its way. Only
            // then can its placement be compared with fits(p), which is told of no other bots.
            auto viewer =
                arena::create_bot_of_class(class_id, "v_1", 0, 0, {p.x, p.y}, w.server, positions);
            auto target =
                arena::create_bot_of_class(1, "t_1", 1, 1, {q.x, q.y}, w.server, positions);
            // get_if gives null when the variant holds something other than a bot, which is how a
            // refused placement shows up.
            auto* viewer_bot = std::get_if<std::unique_ptr<arena::Bot>>(&*viewer);
            auto* target_bot = std::get_if<std::unique_ptr<arena::Bot>>(&*target);
            // Placement follows the kit's fit test.
            ASSERT_EQ(viewer_bot != nullptr, w.kit.fits(p)) << p;
            if (viewer_bot == nullptr || target_bot == nullptr) {
                continue;
            }
            // The key 1 is the target's, from the 1s passed when it was created; the viewer was
            // given 0.
            const bool server_sees =
                (*viewer_bot)->get_visible_bots(w.server, positions).count(1) == 1;
            ASSERT_EQ(w.kit.can_see_bot(p, ga::class_by_id(static_cast<int>(class_id)).vision, q),
                      server_sees)
                << "viewer " << p << " target " << q;
            // The conditional yields the counter itself, not a copy, so the increment lands on
            // whichever one was chosen.
            ++(server_sees ? seen : hidden);
        }
    }
    // Both answers occur often enough for the comparison to mean something.
    EXPECT_GT(seen, 100);
    EXPECT_GT(hidden, 100);
}

TEST(Agreement, LegalMoves) {
    std::mt19937 rng(13);
    for (int round = 0; round < 30; ++round) {
        const Worlds w = random_map(rng, 20, 20);
        std::uniform_int_distribution<int> cell(1, 18);
        for (int i = 0; i < 40; ++i) {
            const ga::Point p{cell(rng), cell(rng)};
            const ga::Point other{cell(rng), cell(rng)};
            arena::BotPositions positions(w.server.width, w.server.height);
            auto mover =
                arena::create_bot_of_class(1, "m_1", 0, 0, {p.x, p.y}, w.server, positions);
            auto* bot = std::get_if<std::unique_ptr<arena::Bot>>(&*mover);
            if (bot == nullptr) {
                continue;
            }
            auto blocker =
                arena::create_bot_of_class(1, "b_1", 1, 1, {other.x, other.y}, w.server, positions);
            std::vector<ga::Point> others;
            // The kit is told of the blocker only if the server placed it; otherwise the two would
            // judge the moves against different boards.
            if (std::get_if<std::unique_ptr<arena::Bot>>(&*blocker) != nullptr) {
                others.push_back(other);
            }
            const std::vector<ga::Point> legal = w.kit.legal_moves(p, others);
            // The list holds staying put, the four straight steps and one diagonal, so a move of
            // another shape is compared too.
            for (const ga::Point d : {ga::Point{0, 0}, ga::Point{1, 0}, ga::Point{-1, 0},
                                      ga::Point{0, 1}, ga::Point{0, -1}, ga::Point{1, 1}}) {
                const ga::Point q = p + d;
                const bool kit_allows = std::find(legal.begin(), legal.end(), q) != legal.end();
                const auto moved = (*bot)->move({q.x, q.y}, w.server, positions);
                ASSERT_EQ(kit_allows, moved.has_value()) << "from " << p << " to " << q;
                // A successful move changes the server's state, while legal was worked out for p.
                // Stepping back makes the next offset start from p again.
                if (moved) {
                    ASSERT_TRUE((*bot)->move({p.x, p.y}, w.server, positions).has_value());
                }
            }
        }
    }
}

} // namespace
