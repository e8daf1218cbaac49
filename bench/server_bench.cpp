// Costs of the server's hot paths: sight lines, what a bot sees, and whole matches on a large
// map. The match runs on in-memory streams, so the numbers leave the runner out.
#include "entities/bot_classes.hpp"
#include "entities/bot_positions.hpp"
#include "game/game.hpp"
#include "game/turn_loop.hpp"
#include "runner/runner_link.hpp"
#include "world/map.hpp"
#include "world/trace.hpp"

#include <benchmark/benchmark.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace arena;

constexpr std::uint32_t large_side = 200;

// An open square map with a lattice of spawn cells, scattered walls and cover, and zones.
Map large_map() {
    Map map;
    map.width = large_side;
    map.height = large_side;
    map.tiles.assign(large_side, std::vector<TileType>(large_side, TileType::Empty));
    for (std::uint32_t y = 0; y < large_side; ++y) {
        for (std::uint32_t x = 0; x < large_side; ++x) {
            TileType tile = TileType::Empty;
            const bool near_spawn = x % 25 >= 11 && x % 25 <= 13 && y % 25 >= 11 && y % 25 <= 13;
            if (x % 25 == 12 && y % 25 == 12) {
                tile = TileType::SpawnPoint;
            } else if (near_spawn) {
                tile = TileType::Empty;
            } else if ((x * 7 + y * 13) % 97 == 0) {
                tile = TileType::Wall;
            } else if ((x * 11 + y * 3) % 89 == 0) {
                tile = TileType::Cover;
            } else if (x % 50 == 25 && y % 50 == 0) {
                tile = TileType::ZoneCentre;
            }
            map.tiles[y][x] = tile;
            const Point cell{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
            if (tile == TileType::SpawnPoint) {
                map.spawn_points.push_back(cell);
            } else if (tile == TileType::ZoneCentre) {
                map.zone_seeds.push_back({cell, 20});
            }
        }
    }
    return map;
}

void trace_across_map(benchmark::State& state) {
    const Map map = large_map();
    const StopTest stop = [&map](Point p) { return map.blocks_sight(p); };
    for (auto _ : state) {
        benchmark::DoNotOptimize(trace({1, 1}, {198, 77}, stop, trace_unlimited));
    }
}
BENCHMARK(trace_across_map);

// 64 healers (the widest sight) on the lattice: what every one of them sees in one turn.
void visible_bots_of_64(benchmark::State& state) {
    const Map map = large_map();
    BotPositions positions(map.width, map.height);
    std::vector<std::unique_ptr<Bot>> bots;
    for (std::uint32_t id = 0; id < map.spawn_points.size(); ++id) {
        auto result = HealerBot::create("b_1", id, static_cast<std::uint16_t>(id % 4),
                                        map.spawn_points[id], map, positions);
        bots.push_back(std::move(std::get<std::unique_ptr<Bot>>(result)));
    }
    for (auto _ : state) {
        for (const auto& bot : bots) {
            benchmark::DoNotOptimize(bot->get_visible_bots(map, positions));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(bots.size()));
}
BENCHMARK(visible_bots_of_64);

// A whole match of 64 bots for 100 turns. Every reply is "OK" with a body that picks class 1
// at INIT and shoots at the centre in every turn, so one reply text fits every message.
void match_of_64_bots(benchmark::State& state) {
    const Map map = large_map();
    std::vector<PlayerSpec> player_specs;
    for (std::uint32_t i = 0; i < 64; ++i) {
        const std::string owner = "p" + std::to_string(i % 4);
        player_specs.push_back({owner + "_" + std::to_string(i), owner, i});
    }
    constexpr std::uint32_t turns = 100;
    std::string replies;
    for (std::uint32_t i = 0; i < (64 * 2 + 1) * (turns + 1) + 200; ++i) {
        replies += "OK\n1\nSHOOT 100 100\n.\n";
    }
    for (auto _ : state) {
        std::istringstream in(replies);
        std::ostringstream out;
        std::ostringstream log;
        RunnerLink link(in, out);
        auto game = Game::create(player_specs, map, turns, 42, log);
        run(*game, link);
        benchmark::DoNotOptimize(out.str().size());
    }
    state.SetItemsProcessed(state.iterations() * turns);
}
BENCHMARK(match_of_64_bots)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
