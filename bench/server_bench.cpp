// Costs of the server's hot paths: sight lines, what a bot sees alone and in a crowd, a turn of
// bullet flight, zone scoring, frame writing, a TURN text, float writing, reading a player's
// answer, and a whole match on a large map. The match runs
// on in-memory streams, so the numbers leave the runner out.
#include "entities/bot_classes.hpp"
#include "entities/bot_positions.hpp"
#include "entities/bullet_set.hpp"
#include "game/game.hpp"
#include "game/turn_loop.hpp"
#include "game/zones.hpp"
#include "observer/frames.hpp"
#include "protocol/message_forms.hpp"
#include "protocol/orders.hpp"
#include "protocol/turn_message.hpp"
#include "runner/runner_link.hpp"
#include "world/map.hpp"
#include "world/sight_grid.hpp"
#include "world/trace.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <random>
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

// One bot of the class on every spawn cell of the map, of four players in turn.
template <typename Class>
std::vector<std::unique_ptr<Bot>> on_the_lattice(const Map& map, BotPositions& positions) {
    std::vector<std::unique_ptr<Bot>> bots;
    for (std::uint32_t id = 0; id < map.spawn_points.size(); ++id) {
        auto result = Class::create("b_1", id, static_cast<std::uint16_t>(id % 4),
                                    map.spawn_points[id], map, positions);
        bots.push_back(std::move(std::get<std::unique_ptr<Bot>>(result)));
    }
    return bots;
}

void trace_across_map(benchmark::State& state) {
    const Map map = large_map();
    const StopTest stop = [&map](Point p) { return map.blocks_sight(p); };
    for (auto _ : state) {
        benchmark::DoNotOptimize(trace({1, 1}, {198, 77}, stop, trace_unlimited));
    }
}
BENCHMARK(trace_across_map);

// Sight lines as bots trace them: from cells all over the map to cells of a shooter's disc.
void sight_lines_in_a_disc(benchmark::State& state) {
    const Map map = large_map();
    const SightGrid sight(map);
    constexpr std::int32_t r = 26;
    std::vector<std::pair<Point, Point>> lines;
    std::mt19937 random(5);
    std::uniform_int_distribution<std::int32_t> cell(0, large_side - 1);
    std::uniform_int_distribution<std::int32_t> offset(-r, r);
    while (lines.size() < 4096) {
        const Point from{cell(random), cell(random)};
        const Point to = from + Point{offset(random), offset(random)};
        if (to.x >= 0 && to.y >= 0 && to.x < static_cast<std::int32_t>(large_side) &&
            to.y < static_cast<std::int32_t>(large_side) &&
            length_squared(to - from) <= std::int64_t{r} * r) {
            lines.emplace_back(from, to);
        }
    }
    for (auto _ : state) {
        int clear = 0;
        for (const auto& [from, to] : lines) {
            clear += sight.line_of_sight(from, to) ? 1 : 0;
        }
        benchmark::DoNotOptimize(clear);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines.size()));
}
BENCHMARK(sight_lines_in_a_disc);

// 64 healers (the widest sight) on the lattice: what every one of them sees in one turn.
void visible_bots_of_64(benchmark::State& state) {
    const Map map = large_map();
    BotPositions positions(map.width, map.height);
    const std::vector<std::unique_ptr<Bot>> bots = on_the_lattice<HealerBot>(map, positions);
    const SightGrid sight(map);
    std::vector<std::uint32_t> seen;
    for (auto _ : state) {
        for (const auto& bot : bots) {
            bot->collect_visible_bots(sight, positions, seen);
            benchmark::DoNotOptimize(seen.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(bots.size()));
}
BENCHMARK(visible_bots_of_64);

// One healer amid 99 bots packed three cells apart: nearly every cell of its disc is a body.
void visible_bots_in_crowd(benchmark::State& state) {
    Map map = large_map();
    for (auto& row : map.tiles) {
        std::fill(row.begin(), row.end(), TileType::Empty);
    }
    BotPositions positions(map.width, map.height);
    std::vector<std::unique_ptr<Bot>> bots;
    for (std::int32_t i = 0; i < 100; ++i) {
        const Point at{85 + (i % 10) * 3, 85 + (i / 10) * 3};
        auto result = HealerBot::create("b_1", static_cast<std::uint32_t>(i),
                                        static_cast<std::uint16_t>(i % 4), at, map, positions);
        bots.push_back(std::move(std::get<std::unique_ptr<Bot>>(result)));
    }
    const Bot& viewer = *bots[55];
    const SightGrid sight(map);
    std::vector<std::uint32_t> seen;
    for (auto _ : state) {
        viewer.collect_visible_bots(sight, positions, seen);
        benchmark::DoNotOptimize(seen.data());
    }
}
BENCHMARK(visible_bots_in_crowd);

// 64 shooters on the lattice, each asking which of the match's bullets it sees, with 640 and
// with ten times as many bullets scattered over the map.
void visible_bullets_of_64(benchmark::State& state) {
    const Map map = large_map();
    BotPositions positions(map.width, map.height);
    const std::vector<std::unique_ptr<Bot>> bots = on_the_lattice<ShooterBot>(map, positions);
    BulletSet bullets(map.width, map.height);
    const auto count = static_cast<std::uint32_t>(state.range(0));
    for (std::uint32_t i = 0; i < count; ++i) {
        auto bullet =
            std::make_unique<BasicBullet>(Point{0, 0}, Point{1, 0}, 4.0F, 1, 1, 6.0F, 5, i);
        bullet->position = {static_cast<float>(i * 7919 % 1990) / 10.0F,
                            static_cast<float>(i * 104729 % 1990) / 10.0F};
        bullets.emplace(i, std::move(bullet));
    }
    const SightGrid sight(map);
    std::vector<const Bullet*> seen;
    for (auto _ : state) {
        for (const auto& bot : bots) {
            bot->collect_visible_bullets(sight, bullets, seen);
            benchmark::DoNotOptimize(seen.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(bots.size()));
}
BENCHMARK(visible_bullets_of_64)->Arg(640)->Arg(6400);

// 500 bullets of every kind crossing the map among 64 bots: one turn of flight.
void bullets_one_turn(benchmark::State& state) {
    const Map map = large_map();
    BotPositions positions(map.width, map.height);
    const std::vector<std::unique_ptr<Bot>> bots = on_the_lattice<ShooterBot>(map, positions);
    std::vector<std::unique_ptr<Bullet>> bullets;
    for (auto _ : state) {
        state.PauseTiming();
        bullets.clear();
        for (std::uint32_t i = 0; i < 500; ++i) {
            const Point from{static_cast<std::int32_t>(10 + i * 7 % 180),
                             static_cast<std::int32_t>(10 + i * 13 % 180)};
            const Point to{static_cast<std::int32_t>(i * 31 % 200),
                           static_cast<std::int32_t>(i * 17 % 200)};
            if (i % 3 == 0) {
                bullets.push_back(std::make_unique<BombBullet>(from, to, 7.0F, 0, 0, 5.0F, 4, i));
            } else {
                bullets.push_back(std::make_unique<BasicBullet>(from, to, 4.0F, 1, 1, 6.0F, 5, i));
            }
        }
        state.ResumeTiming();
        for (const auto& bullet : bullets) {
            benchmark::DoNotOptimize(bullet->tick(map, positions));
        }
    }
    state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(bullets_one_turn);

// Who controls each zone of the large map while 64 bots stand on the lattice.
void zone_scoring(benchmark::State& state) {
    Map map = large_map();
    // Zones on the spawn lattice, so that bots stand in them.
    map.zone_seeds.clear();
    for (std::size_t i = 0; i < map.spawn_points.size(); i += 4) {
        map.zone_seeds.push_back({map.spawn_points[i], 20});
    }
    BotPositions positions(map.width, map.height);
    const std::vector<std::unique_ptr<Bot>> bots = on_the_lattice<MinerBot>(map, positions);
    const std::vector<Zone> zones = build_zones(map);
    for (auto _ : state) {
        for (const Zone& zone : zones) {
            benchmark::DoNotOptimize(zone_controller(zone, positions));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(zones.size()));
}
BENCHMARK(zone_scoring);

std::vector<PlayerSpec> players_of(std::uint32_t count) {
    std::vector<PlayerSpec> player_specs;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string owner = "p" + std::to_string(i % 4);
        player_specs.push_back({owner + "_" + std::to_string(i), owner, i});
    }
    return player_specs;
}

// Every reply is "OK" with a body that picks class 1 at INIT and shoots at the centre in every
// turn, so one reply text fits every message.
std::string shooting_replies(std::uint32_t bots, std::uint32_t turns) {
    std::string replies;
    for (std::uint32_t i = 0; i < (bots * 2 + 1) * (turns + 1) + 200; ++i) {
        replies += "OK\n1\nSHOOT 100 100\n.\n";
    }
    return replies;
}

// A match of 64 bots played for 12 turns, every bot shooting at the centre: a crowd with its
// bullets in flight. The game writes its log to `log`.
Game played_crowd(std::ostream& log) {
    constexpr std::uint32_t turns = 12;
    std::istringstream in(shooting_replies(64, turns));
    std::ostringstream out;
    RunnerLink link(in, out);
    Game game = Game::create(players_of(64), large_map(), turns, 42, log).value();
    run(game, link);
    return game;
}

struct PlayedCrowd {
    std::ostringstream log;
    Game game = played_crowd(log);
};

// The observer frame at the end of a turn of 64 bots and their bullets.
void frame_writing(benchmark::State& state) {
    const PlayedCrowd crowd;
    for (auto _ : state) {
        benchmark::DoNotOptimize(turn_frame(crowd.game));
    }
}
BENCHMARK(frame_writing);

// The TURN text of one bot in the middle of that match: the bots near it, the bullets in flight
// about it (up to 24) and no pings.
void turn_text_in_crowd(benchmark::State& state) {
    const PlayedCrowd crowd;
    const Game& game = crowd.game;
    const Bot& bot = *game.bots.begin()->second;
    std::vector<const Bot*> bots;
    for (const auto& [id, other] : game.bots) {
        if (bots.size() < 8 && other.get() != &bot) {
            bots.push_back(other.get());
        }
    }
    std::vector<const Bullet*> bullets;
    for (const auto& [id, bullet] : game.bullets) {
        if (bullets.size() < 24) {
            bullets.push_back(bullet.get());
        }
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(turn_text(bot, bots, bullets, {}, game.turn));
    }
}
BENCHMARK(turn_text_in_crowd);

// Floats as messages and frames write them: positions in flight, directions, speeds.
void float_writing(benchmark::State& state) {
    std::vector<float> values;
    for (int i = 0; i < 256; ++i) {
        values.push_back(static_cast<float>(i) * 0.7853F + 0.001F * static_cast<float>(i % 7));
        values.push_back(-0.3F * static_cast<float>(i % 11));
    }
    std::string text;
    for (auto _ : state) {
        text.clear();
        for (const float value : values) {
            append_float(text, value);
        }
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}
BENCHMARK(float_writing);

// A player's usual answer: a move, a shot and a ping.
void orders_parsing(benchmark::State& state) {
    const std::string answer = "MOVE 101 -7\nSHOOT 150 23\nPING 40 60 2\n";
    for (auto _ : state) {
        benchmark::DoNotOptimize(parse_orders(answer));
    }
}
BENCHMARK(orders_parsing);

// A whole match of 64 bots for 100 turns.
void match_of_64_bots(benchmark::State& state) {
    const Map map = large_map();
    const std::vector<PlayerSpec> player_specs = players_of(64);
    constexpr std::uint32_t turns = 100;
    const std::string replies = shooting_replies(64, turns);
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
