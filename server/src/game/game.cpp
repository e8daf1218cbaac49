/*
 * Turns a list of runner names into the starting state of a match and supplies the spawn queue, a
 * binary heap with the earliest spawn turn at its front. Creation shuffles a copy of the list with
 * the seeded generator, then numbers bots and owners in the shuffled order, so the seed settles
 * the ids as well as the order in the queue. Bots are grouped by owner along the way, and spawn
 * points are assigned last because that step needs the finished groups.
 */
#include "game/game.hpp"

#include "log_words.hpp"
#include "world/spawn_assignment.hpp"

#include <ostream>
#include <utility>

namespace arena {

namespace {

// The modulus is the prime 2^31 - 1, so a state in 1 .. modulus - 1 never becomes 0, and its
// product with the multiplier stays far below 64 bits.
constexpr std::uint64_t park_miller_modulus = 2147483647;
constexpr std::uint64_t park_miller_multiplier = 16807;
// Largest draw minus the smallest: draws lie in 1 .. modulus - 1.
constexpr std::uint64_t draw_span = park_miller_modulus - 2;

// An entry ranks below another when it is due later.
bool ranks_below(const SpawnEntry& a, const SpawnEntry& b) {
    // The comparison is reversed so that the smallest spawn turn rises to the front.
    return a.spawn_turn > b.spawn_turn;
}

// Moves the parents that rank below `entry` down, starting at the empty position `hole`, and
// stores `entry` where they stop. Equal entries never pass each other.
void sift_up(std::vector<SpawnEntry>& queue, std::size_t hole, SpawnEntry entry) {
    while (hole > 0) {
        const std::size_t parent = (hole - 1) / 2;
        if (!ranks_below(queue[parent], entry)) {
            break;
        }
        queue[hole] = std::move(queue[parent]);
        hole = parent;
    }
    queue[hole] = std::move(entry);
}

} // namespace

void queue_insert(std::vector<SpawnEntry>& queue, SpawnEntry entry) {
    // The empty entry only makes room: it is the hole that sift_up fills.
    queue.emplace_back();
    sift_up(queue, queue.size() - 1, std::move(entry));
}

void queue_pop(std::vector<SpawnEntry>& queue) {
    if (queue.empty()) {
        return;
    }
    // Taken out before the front is overwritten; if it was the only entry, it was also the front
    // and nothing is left to reorder.
    SpawnEntry last = std::move(queue.back());
    queue.pop_back();
    if (queue.empty()) {
        return;
    }
    // The hole sinks to the bottom along the better child first and the last entry then
    // climbs back; this exact order decides which of several equally due bots spawns next.
    const std::size_t size = queue.size();
    std::size_t hole = 0;
    while (2 * hole + 2 < size) {
        const std::size_t left = 2 * hole + 1;
        const std::size_t right = left + 1;
        // On a tie the right child moves up.
        const std::size_t child = ranks_below(queue[right], queue[left]) ? left : right;
        queue[hole] = std::move(queue[child]);
        hole = child;
    }
    // With an even size the last parent has a left child only: at size 4, hole 1 has child 3 and
    // no child 4.
    if (2 * hole + 1 < size) {
        const std::size_t left = 2 * hole + 1;
        queue[hole] = std::move(queue[left]);
        hole = left;
    }
    sift_up(queue, hole, std::move(last));
}

MinStdRand::MinStdRand(std::int32_t seed)
    : state_(static_cast<std::uint32_t>(seed) % park_miller_modulus) {
    // A zero state would yield zero for ever, so seeds 0 and 2147483647 both start from 1.
    // Negative seeds wrap first: -1 becomes 4294967295, which also leaves 1.
    if (state_ == 0) {
        state_ = 1;
    }
}

std::uint32_t MinStdRand::next() {
    state_ = park_miller_multiplier * state_ % park_miller_modulus;
    return static_cast<std::uint32_t>(state_);
}

std::uint32_t MinStdRand::uniform(std::uint32_t a, std::uint32_t b) {
    // Needs a <= b and no more than draw_span outcomes, or scaling would be 0. Draws past the last
    // full bucket are repeated to keep the outcomes equally likely: for 0..5, scaling is 357913940
    // and limit 2147483640, so the top six values of r are redrawn.
    const std::uint64_t n = std::uint64_t{b} - a + 1;
    const std::uint64_t scaling = draw_span / n;
    const std::uint64_t limit = n * scaling;
    std::uint64_t r = 0;
    do {
        r = next() - 1;
    } while (r >= limit);
    return static_cast<std::uint32_t>(a + r / scaling);
}

void shuffle_player_specs(std::vector<PlayerSpec>& player_specs, MinStdRand& rng) {
    const std::size_t n = player_specs.size();
    if (n == 0) {
        return;
    }
    // Holds up to n = 46340, where the largest product, (n - 1) * n, still fits in one draw.
    if (draw_span / n >= n) {
        // Two positions per draw: one draw over (i + 1)(i + 2) outcomes places entries i and
        // i + 1 at once.
        std::size_t i = 1;
        // An even n leaves an odd number of entries after the first, so entry 1 is placed alone
        // and the rest pair up.
        if (n % 2 == 0) {
            std::swap(player_specs[i], player_specs[rng.uniform(0, 1)]);
            i = 2;
        }
        for (; i < n; i += 2) {
            const std::uint32_t x =
                rng.uniform(0, static_cast<std::uint32_t>((i + 1) * (i + 2) - 1));
            // The quotient lies in 0..i and the remainder in 0..i + 1. With i = 1 and x = 5, entry
            // 1 swaps with 5 / 3 = 1 and entry 2 with 5 % 3 = 2, so both stay.
            std::swap(player_specs[i], player_specs[x / (i + 2)]);
            std::swap(player_specs[i + 1], player_specs[x % (i + 2)]);
        }
        return;
    }
    for (std::size_t i = 1; i < n; ++i) {
        std::swap(player_specs[i], player_specs[rng.uniform(0, static_cast<std::uint32_t>(i))]);
    }
}

std::expected<Game, GameError> Game::create(const std::vector<PlayerSpec>& player_specs,
                                            const Map& map, std::uint32_t turn_limit,
                                            std::int32_t seed, std::ostream& log) {
    Game game;
    game.map = map;
    game.sight = SightGrid(map);
    game.positions = BotPositions(std::uint64_t{map.width}, std::uint64_t{map.height});
    game.bullets = BulletSet(std::uint64_t{map.width}, std::uint64_t{map.height});
    game.turn_limit = turn_limit;
    game.turn = 0;
    game.log = &log;

    log << log_words::seed << seed << '\n';
    MinStdRand rng(seed);
    std::vector<PlayerSpec> order = player_specs;
    shuffle_player_specs(order, rng);

    // Owner names in order of first appearance; the position is the owner index.
    std::vector<std::string> owners;
    std::map<std::string, std::size_t> index_of_owner;
    std::vector<std::vector<std::uint32_t>> groups;
    std::uint32_t next_id = 0;
    for (const PlayerSpec& player_spec : order) {
        const std::uint32_t id = next_id++;
        log << log_words::bot_named << player_spec.runner_name << log_words::owned_by
            << player_spec.owner_name << '_' << player_spec.number << log_words::with_id << id
            << '\n';
        // An owner already known keeps its index, since try_emplace leaves an existing entry
        // alone: owners A, B, A get 0, 1, 0.
        const auto [found, is_new] =
            index_of_owner.try_emplace(player_spec.owner_name, owners.size());
        const std::size_t owner = found->second;
        if (is_new) {
            owners.push_back(player_spec.owner_name);
            groups.emplace_back();
        }
        const auto owner_index = static_cast<std::uint16_t>(owner);
        groups[owner].push_back(id);
        game.owner_of[id] = owner_index;
        game.number_of[id] = player_spec.number;
        queue_insert(game.spawn_queue, SpawnEntry{id, owner_index, player_spec.runner_name,
                                                  player_spec.owner_name, 0});
    }
    for (std::size_t owner = 0; owner < owners.size(); ++owner) {
        const auto owner_index = static_cast<std::uint16_t>(owner);
        game.players[owner_index] = Player{owner_index, 0, owners[owner], {}, {}};
    }

    auto assigned = assign_spawn_points(groups, game.map.spawn_points, log);
    if (!assigned) {
        return std::unexpected(GameError::TooFewSpawnPoints);
    }
    game.spawn_positions = std::move(*assigned);
    return game;
}

Point Game::spawn_position_of(std::uint32_t bot_id) const {
    // Throws std::out_of_range for an id without an assigned position.
    return spawn_positions.at(bot_id);
}

} // namespace arena
