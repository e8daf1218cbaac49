#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// What one bot knows, read from its INIT and TURN messages and nothing else, as arrays for a
// learner: a grid of channels around the bot, a vector of its own state, a small action set
// with the mask of what is legal this turn, and the orders each action stands for. A real bot
// program and the training environment build them with this same code.

namespace gridarena::env {

/// The channels of the grid, in order.
inline constexpr std::array<std::string_view, 16> grid_channels{
    "wall",  "obstacle", "cover",  "outside", "zone",  "zone_ours",   "zone_theirs",   "friend",
    "enemy", "shooter",  "healer", "bomber",  "miner", "bullet_ours", "bullet_theirs", "ping"};

/// The fields of the state vector, in order.
inline constexpr std::array<std::string_view, 14> state_fields{
    "x",      "y",     "health",       "cooldown",     "shooter",      "healer",
    "bomber", "miner", "enemies_seen", "friends_seen", "bullets_seen", "pings",
    "turn",   "alive"};

/// The moves of the action set: stay, then one cell east, west, south, north (a bot steps at
/// most one cell, along an axis).
inline constexpr std::array<std::array<int, 2>, 5> move_steps{
    {{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}}};

/// How large the arrays are.
struct ViewShape {
    int radius = 10;     // the grid is (2 radius + 1) cells on a side, the bot in its middle
    int enemy_slots = 4; // "shoot at the k-th nearest visible enemy" for k below this
    int zone_slots = 4;  // "shoot at zone j" (in INIT's order) for j below this

    [[nodiscard]] int side() const { return 2 * radius + 1; }
    [[nodiscard]] std::size_t grid_size() const {
        return grid_channels.size() * static_cast<std::size_t>(side()) * side();
    }
    /// The second part of an action: nothing, shoot at enemy k, shoot at zone j, ping.
    [[nodiscard]] int act_count() const { return 1 + enemy_slots + zone_slots + 1; }
    [[nodiscard]] int mask_size() const {
        return static_cast<int>(move_steps.size()) + act_count();
    }
    friend bool operator==(const ViewShape&, const ViewShape&) = default;
};

struct Cell {
    int x = 0;
    int y = 0;
    friend bool operator==(const Cell&, const Cell&) = default;
};

struct SeenBot {
    Cell position;
    int class_id = 0;
    int player = 0;
};

struct SeenBullet {
    float x = 0.0F;
    float y = 0.0F;
    int owner = 0;
};

struct SeenPing {
    Cell position;
    int value = 0;
};

struct ZoneInfo {
    Cell position;
    int radius = 0;
    int points = 0;
    friend bool operator==(const ZoneInfo&, const ZoneInfo&) = default;
};

/// What never changes over a match: where a bot's body fits, and the grid's channels of the
/// map (wall, obstacle, cover, outside, zone) over the whole map with a border of the grid's
/// radius, as floats and as bytes, for a grid to copy its rows (only for views that make
/// grids). The views of one match that read the same map share one.
struct Terrain {
    static constexpr std::size_t channels = 5;
    int radius = 0;
    int width = 0; // the map's
    int height = 0;
    std::vector<std::uint8_t> tiles;
    std::vector<ZoneInfo> zones;
    int padded_width = 0;
    int padded_height = 0;
    std::vector<float> planes;             // channel, then row, then column, padded
    std::vector<std::uint8_t> byte_planes; // the same, a byte a cell
    // A byte a map cell, row by row: 1 where the 3 x 3 body centred on it is on the map and
    // on no wall or obstacle.
    std::vector<std::uint8_t> body_fits;

    [[nodiscard]] const float* planes_of(const float*) const { return planes.data(); }
    [[nodiscard]] const std::uint8_t* planes_of(const std::uint8_t*) const {
        return byte_planes.data();
    }

    /// The terrain of a map for grids of this radius, with the grids' planes or without.
    [[nodiscard]] static std::shared_ptr<const Terrain> make(int radius, int width, int height,
                                                             std::vector<std::uint8_t> tiles,
                                                             std::vector<ZoneInfo> zones,
                                                             bool with_planes);
    [[nodiscard]] bool has_planes() const { return !planes.empty(); }
    [[nodiscard]] bool is_for(int radius_wanted, int map_width, int map_height,
                              const std::vector<std::uint8_t>& map_tiles,
                              const std::vector<ZoneInfo>& map_zones, bool planes_wanted) const {
        return radius == radius_wanted && width == map_width && height == map_height &&
               (has_planes() || !planes_wanted) && tiles == map_tiles && zones == map_zones;
    }
};

/// The terrains of the maps some views read, each made once while a view holds it: shared by
/// the views of a match, or of many matches stepped together, so that their grids copy from
/// one terrain in the cache rather than from one each. Views on several threads may share it.
class Terrains {
public:
    [[nodiscard]] std::shared_ptr<const Terrain> get(int radius, int width, int height,
                                                     const std::vector<std::uint8_t>& tiles,
                                                     const std::vector<ZoneInfo>& zones,
                                                     bool with_planes);

private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<const Terrain>> kept_;
};

/// One bot's knowledge, fed its messages in order.
class BotView {
public:
    /// A view that is never asked for a grid (`grids` false) keeps no grid planes.
    explicit BotView(ViewShape shape = {}, bool grids = true) : shape_(shape), grids_(grids) {}

    /// Takes an INIT message (the map on the bot's first one). An error names what is wrong.
    /// The grid's terrain comes from `terrains` when given.
    [[nodiscard]] std::expected<void, std::string> init(std::string_view text,
                                                        Terrains* terrains = nullptr);
    /// Forgets the match (for the next one, which sends its map again); the terrain is kept
    /// for a next map that is the same.
    void forget_match();
    /// Takes a TURN message.
    [[nodiscard]] std::expected<void, std::string> turn(std::string_view text);

    /// The grid, channels first: shape().grid_size() floats.
    void fill_grid(float* out) const;
    /// The same grid a byte a cell: every value of it is a small whole number (up to 5).
    void fill_grid(std::uint8_t* out) const;
    /// state_fields.size() floats.
    void fill_state(float* out) const;
    /// shape().mask_size() bytes: the five moves, then the acts; 1 where legal.
    void fill_mask(std::uint8_t* out) const;
    /// The answer lines that action (move, act) stands for; an illegal part gives no line.
    [[nodiscard]] std::string orders(int move, int act) const;
    /// The same lines, written over `text`.
    void write_orders(int move, int act, std::string& text) const;

    [[nodiscard]] const ViewShape& shape() const { return shape_; }
    [[nodiscard]] bool has_map() const { return width_ > 0; }
    [[nodiscard]] std::uint32_t turn_number() const { return turn_; }
    [[nodiscard]] int player() const { return player_; }
    [[nodiscard]] int health() const { return health_; }
    [[nodiscard]] Cell position() const { return me_.position; }
    [[nodiscard]] const std::vector<ZoneInfo>& zones() const { return zones_; }
    /// The visible enemies, nearest first (ties in the TURN message's order).
    [[nodiscard]] const std::vector<SeenBot>& enemies() const { return enemies_; }

private:
    [[nodiscard]] bool fits(Cell centre) const;
    [[nodiscard]] bool can_move(int move) const;
    [[nodiscard]] bool can_act(int act) const;
    // The player holding the zone by the bots in sight (-1: nobody, or a tie).
    [[nodiscard]] int seen_holder(const ZoneInfo& zone) const;
    template <typename Value>
    void write_grid(Value* out) const;

    ViewShape shape_;
    bool grids_ = true;
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint8_t> tiles_;
    std::vector<ZoneInfo> zones_;
    std::shared_ptr<const Terrain> terrain_;
    int player_ = 0;
    std::uint32_t turn_ = 0;
    SeenBot me_;
    int health_ = 0;
    int cooldown_ = 0;
    std::vector<SeenBot> others_;
    std::vector<SeenBot> enemies_;
    std::vector<SeenBullet> bullets_;
    std::vector<SeenPing> pings_;
};

} // namespace gridarena::env
