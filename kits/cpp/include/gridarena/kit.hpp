// Starter kit for Gridarena bots in C++ (header only, C++17).
//
// The runner writes each INIT or TURN message to standard input followed by a line holding
// a single "."; the bot answers with its lines followed by a line holding a single ".".
// Standard output is the protocol, so everything a bot wants to say goes to log().
#pragma once

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <iostream>
#include <map>
#include <numeric>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace gridarena {

/// The kit's version; `gridarena --version` names it.
inline constexpr char kit_version[] = "0.1.0";

// ---------------------------------------------------------------------------------------
// Constants

/// One of the four bot classes; answer INIT with it.
struct BotClass {
    int id;
    const char* name;
    int health;
    int vision;
    int cooldown;
    double damage;
    double bullet_speed;
    int bullet_lifetime;

    /// How far a shot flies before its lifetime ends (a bomb explodes there).
    [[nodiscard]] double bullet_range() const { return bullet_speed * bullet_lifetime; }
};

inline constexpr BotClass shooter{1, "ShooterBot", 15, 26, 5, 4.0, 6.0, 5};
inline constexpr BotClass healer{2, "HealerBot", 20, 36, 3, -2.0, 10.0, 3};
inline constexpr BotClass bomber{3, "BomberBot", 12, 24, 7, 7.0, 5.0, 4};
inline constexpr BotClass miner{4, "MinerBot", 26, 14, 6, 11.0, 0.0, 30};

/// The class with the given number (1 to 4); shooter for anything else.
inline const BotClass& class_by_id(int id) {
    static const BotClass classes[] = {shooter, healer, bomber, miner};
    return id >= 1 && id <= 4 ? classes[id - 1] : classes[0];
}

/// Tile numbers of the MAP section.
enum Tile : int { Empty = 0, Wall = 1, Obstacle = 2, Cover = 3, SpawnPoint = 4, ZoneCentre = 5 };

inline constexpr int body_size = 3;     // every class has a 3 x 3 body centred on its position
inline constexpr int respawn_delay = 8; // turns between a death and the next INIT
inline constexpr int zone_radius = 7;
inline constexpr int max_ping_value = 4;
inline constexpr double cover_sight = 7.0; // a body cell on cover is seen only from this close

inline constexpr std::uint32_t red = 0xFF0000;
inline constexpr std::uint32_t green = 0x00FF00;
inline constexpr std::uint32_t blue = 0x0000FF;
inline constexpr std::uint32_t yellow = 0xFFFF00;
inline constexpr std::uint32_t white = 0xFFFFFF;

/// Writes a line to the bot's log (standard error).
template <typename... Parts>
void log(const Parts&... parts) {
    (std::cerr << ... << parts) << std::endl;
}

// ---------------------------------------------------------------------------------------
// Geometry

struct Point {
    int x = 0;
    int y = 0;

    friend bool operator==(Point a, Point b) { return a.x == b.x && a.y == b.y; }
    friend bool operator!=(Point a, Point b) { return !(a == b); }
    friend bool operator<(Point a, Point b) { return a.x != b.x ? a.x < b.x : a.y < b.y; }
    friend Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
    friend Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
    friend std::ostream& operator<<(std::ostream& out, Point p) {
        return out << '(' << p.x << ", " << p.y << ')';
    }
};

inline std::int64_t distance_squared(Point a, Point b) {
    const std::int64_t dx = std::int64_t{a.x} - b.x;
    const std::int64_t dy = std::int64_t{a.y} - b.y;
    return dx * dx + dy * dy;
}
inline double distance(Point a, Point b) {
    return std::sqrt(static_cast<double>(distance_squared(a, b)));
}
inline int manhattan(Point a, Point b) {
    return std::abs(a.x - b.x) + std::abs(a.y - b.y);
}
inline int chebyshev(Point a, Point b) {
    return std::max(std::abs(a.x - b.x), std::abs(a.y - b.y));
}

/// The 3 x 3 cells a bot covers, x-major like the server lists them.
inline std::vector<Point> body_cells(Point centre) {
    std::vector<Point> cells;
    for (int x = centre.x - 1; x <= centre.x + 1; ++x) {
        for (int y = centre.y - 1; y <= centre.y + 1; ++y) {
            cells.push_back({x, y});
        }
    }
    return cells;
}

/// Whether two 3 x 3 bodies centred on a and b share a cell.
inline bool bodies_overlap(Point a, Point b) {
    return chebyshev(a, b) <= 2;
}

/// Rounds a bullet position to its cell; halves go away from zero like the server's.
inline Point round_cell(double x, double y) {
    return {static_cast<int>(std::round(x)), static_cast<int>(std::round(y))};
}

/// The cells the line from a to b steps onto, without a itself and without the cells where
/// it slips diagonally through a corner (those are neither seen nor hit).
inline std::vector<Point> line_cells(Point a, Point b) {
    const std::int64_t dx = std::int64_t{b.x} - a.x;
    const std::int64_t dy = std::int64_t{b.y} - a.y;
    std::vector<Point> steps;
    if (dx != 0) {
        steps.push_back({dx > 0 ? 1 : -1, 0});
    }
    if (dy != 0) {
        steps.push_back({0, dy > 0 ? 1 : -1});
    }
    std::int64_t period = 0;
    if (dx != 0 && dy != 0) {
        const std::int64_t g = std::gcd(std::llabs(dx), std::llabs(dy));
        const std::int64_t sa = std::llabs(dx) / g;
        const std::int64_t sb = std::llabs(dy) / g;
        if (sa % 2 == 1 && sb % 2 == 1) {
            period = sa + sb;
        }
    }
    std::vector<Point> cells;
    std::int64_t cx = 0;
    std::int64_t cy = 0;
    const std::int64_t limit = std::llabs(dx) + std::llabs(dy);
    for (std::int64_t k = 1; k <= limit; ++k) {
        std::int64_t best_error = -1;
        std::int64_t bx = 0;
        std::int64_t by = 0;
        for (const Point s : steps) {
            const std::int64_t nx = cx + s.x;
            const std::int64_t ny = cy + s.y;
            const std::int64_t error = std::llabs(nx * dy - ny * dx);
            if (best_error < 0 || error < best_error) {
                best_error = error;
                bx = nx;
                by = ny;
            }
        }
        cx = bx;
        cy = by;
        if (period != 0 && k % period == period / 2) {
            continue;
        }
        cells.push_back({static_cast<int>(a.x + cx), static_cast<int>(a.y + cy)});
    }
    return cells;
}

/// Follows the line from a towards b and returns the first cell where stop holds, or b.
/// The stopping cell itself is reached; only what lies behind it is cut off.
template <typename Stop>
Point trace(Point a, Point b, Stop&& stop) {
    if (a == b || stop(a)) {
        return a;
    }
    for (const Point cell : line_cells(a, b)) {
        if (stop(cell)) {
            return cell;
        }
    }
    return b;
}

// ---------------------------------------------------------------------------------------
// Messages

/// Thrown for a message that does not have the shape the server writes.
struct ProtocolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Zone {
    Point position;
    int radius = zone_radius;
    int points = 0;
};

struct SpawnInfo {
    Point position;
    int player = 0;
};

struct MapData {
    int width = 0;
    int height = 0;
    std::vector<std::vector<int>> tiles; // tiles[y][x]
};

struct Init {
    unsigned turn = 0;
    int number = 0;                // this bot's number within its player (the k of NAME_k)
    int player = 0;                // this bot's player (owner index); team mates share it
    std::vector<SpawnInfo> spawns; // every bot's spawn point in the match
    std::vector<Zone> zones;
    std::optional<MapData> map; // only in the first INIT of a bot
};

struct SeenBot {
    Point position;
    int class_id = 1;
    int player = 0;

    [[nodiscard]] const BotClass& bot_class() const { return class_by_id(class_id); }
};

struct MyBot : SeenBot {
    int health = 0;
    int cooldown = 0;
};

struct Bullet {
    double x = 0;
    double y = 0;
    Point step; // the primitive direction of its line
    Point target;
    double speed = 0;
    unsigned lifetime = 0;
    double damage = 0;
    int kind = 1; // 1 a bullet, 2 a bomb
    int owner = 0;

    [[nodiscard]] bool is_bomb() const { return kind == 2; }
};

struct Ping {
    Point position;
    unsigned value = 0;
    unsigned number = 0; // the number of the team mate that pinged
};

struct Turn {
    unsigned turn = 0;
    MyBot me;
    std::vector<SeenBot> bots;
    std::vector<Bullet> bullets;
    std::vector<Ping> pings;
};

namespace detail {

class Lines {
public:
    explicit Lines(const std::string& text) {
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            lines_.push_back(line);
        }
    }

    std::string take() {
        if (next_ >= lines_.size()) {
            throw ProtocolError("message ends too early");
        }
        return lines_[next_++];
    }

    [[nodiscard]] std::string peek_keyword() const {
        if (next_ >= lines_.size()) {
            return {};
        }
        std::istringstream in(lines_[next_]);
        std::string word;
        in >> word;
        return word;
    }

    /// The lines of the section with this keyword.
    std::vector<std::string> section(const std::string& keyword) {
        const std::string header = take();
        std::istringstream in(header);
        std::string word;
        long long count = -1;
        std::string rest;
        if (!(in >> word >> count) || word != keyword || count < 0 || (in >> rest)) {
            throw ProtocolError("expected section " + keyword + ", got '" + header + "'");
        }
        std::vector<std::string> body;
        body.reserve(static_cast<std::size_t>(count));
        for (long long i = 0; i < count; ++i) {
            body.push_back(take());
        }
        return body;
    }

private:
    std::vector<std::string> lines_;
    std::size_t next_ = 0;
};

template <typename T>
std::vector<T> numbers(const std::string& line, std::size_t count) {
    std::istringstream in(line);
    std::vector<T> values;
    T v{};
    while (in >> v) {
        values.push_back(v);
    }
    if (!in.eof() || values.size() != count) {
        throw ProtocolError("expected " + std::to_string(count) + " numbers, got '" + line + "'");
    }
    return values;
}

inline std::vector<long long> ints(const std::string& line, std::size_t count) {
    return numbers<long long>(line, count);
}

inline unsigned first_line(Lines& lines, const std::string& keyword) {
    const std::string line = lines.take();
    std::istringstream in(line);
    std::string word;
    long long turn = -1;
    if (!(in >> word >> turn) || word != keyword || turn < 0) {
        throw ProtocolError("not a " + keyword + " message");
    }
    return static_cast<unsigned>(turn);
}

} // namespace detail

inline Init parse_init(const std::string& text) {
    detail::Lines lines(text);
    Init init;
    init.turn = detail::first_line(lines, "INIT");
    if (lines.peek_keyword() == "MAP") {
        const auto rows = lines.section("MAP");
        if (rows.empty()) {
            throw ProtocolError("MAP section without its size line");
        }
        const auto size = detail::ints(rows[0], 2);
        MapData data;
        data.width = static_cast<int>(size[0]);
        data.height = static_cast<int>(size[1]);
        if (data.width < 0 || data.height < 0 ||
            rows.size() != static_cast<std::size_t>(data.height) + 1) {
            throw ProtocolError("MAP rows do not match its size line");
        }
        for (std::size_t y = 1; y < rows.size(); ++y) {
            const auto row = detail::ints(rows[y], static_cast<std::size_t>(data.width));
            data.tiles.emplace_back(row.begin(), row.end());
        }
        init.map = std::move(data);
    }
    const auto spawns = lines.section("SPAWN_INFO");
    if (spawns.empty()) {
        throw ProtocolError("SPAWN_INFO section without this bot's line");
    }
    const auto own = detail::ints(spawns[0], 2);
    init.number = static_cast<int>(own[0]);
    init.player = static_cast<int>(own[1]);
    for (std::size_t i = 1; i < spawns.size(); ++i) {
        const auto v = detail::ints(spawns[i], 3);
        init.spawns.push_back(
            {{static_cast<int>(v[0]), static_cast<int>(v[1])}, static_cast<int>(v[2])});
    }
    for (const auto& line : lines.section("ZONES")) {
        const auto v = detail::ints(line, 4);
        init.zones.push_back({{static_cast<int>(v[0]), static_cast<int>(v[1])},
                              static_cast<int>(v[2]),
                              static_cast<int>(v[3])});
    }
    return init;
}

inline Turn parse_turn(const std::string& text) {
    detail::Lines lines(text);
    Turn turn;
    turn.turn = detail::first_line(lines, "TURN");
    const auto mine = lines.section("MY_BOT");
    if (mine.size() != 3) {
        throw ProtocolError("MY_BOT has 3 lines");
    }
    const auto b = detail::ints(mine[0], 4);
    turn.me.position = {static_cast<int>(b[0]), static_cast<int>(b[1])};
    turn.me.class_id = static_cast<int>(b[2]);
    turn.me.player = static_cast<int>(b[3]);
    turn.me.health = static_cast<int>(detail::ints(mine[1], 1)[0]);
    turn.me.cooldown = static_cast<int>(detail::ints(mine[2], 1)[0]);
    for (const auto& line : lines.section("VISIBLE_BOTS")) {
        const auto v = detail::ints(line, 4);
        turn.bots.push_back({{static_cast<int>(v[0]), static_cast<int>(v[1])},
                             static_cast<int>(v[2]),
                             static_cast<int>(v[3])});
    }
    for (const auto& line : lines.section("VISIBLE_BULLETS")) {
        const auto v = detail::numbers<double>(line, 11);
        Bullet bullet;
        bullet.x = v[0];
        bullet.y = v[1];
        bullet.step = {static_cast<int>(v[2]), static_cast<int>(v[3])};
        bullet.target = {static_cast<int>(v[4]), static_cast<int>(v[5])};
        bullet.speed = v[6];
        bullet.lifetime = static_cast<unsigned>(v[7]);
        bullet.damage = v[8];
        bullet.kind = static_cast<int>(v[9]);
        bullet.owner = static_cast<int>(v[10]);
        turn.bullets.push_back(bullet);
    }
    for (const auto& line : lines.section("PINGS")) {
        const auto v = detail::ints(line, 4);
        turn.pings.push_back({{static_cast<int>(v[0]), static_cast<int>(v[1])},
                              static_cast<unsigned>(v[2]),
                              static_cast<unsigned>(v[3])});
    }
    return turn;
}

/// What a bot answers to one TURN. The server keeps only the first move, shot and ping, so
/// setting one again replaces it here.
struct Orders {
    struct Dot {
        double x, y;
        std::uint32_t colour;
    };
    struct Line {
        double x1, y1, x2, y2;
        std::uint32_t colour;
    };
    std::optional<Point> move;
    std::optional<Point> shoot;
    std::optional<Ping> ping;
    std::vector<Dot> dots;
    std::vector<Line> lines;

    [[nodiscard]] std::string text() const {
        std::ostringstream out;
        out.precision(9);
        auto colour = [](std::uint32_t c) {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "0x%06x", static_cast<unsigned>(c & 0xFFFFFFu));
            return std::string(buffer);
        };
        if (move) {
            out << "MOVE " << move->x << ' ' << move->y << '\n';
        }
        if (shoot) {
            out << "SHOOT " << shoot->x << ' ' << shoot->y << '\n';
        }
        if (ping) {
            out << "PING " << ping->position.x << ' ' << ping->position.y << ' ' << ping->value
                << '\n';
        }
        for (const Dot& d : dots) {
            out << "DEBUG_DOT " << d.x << ' ' << d.y << ' ' << colour(d.colour) << '\n';
        }
        for (const Line& l : lines) {
            out << "DEBUG_LINE " << l.x1 << ' ' << l.y1 << ' ' << l.x2 << ' ' << l.y2 << ' '
                << colour(l.colour) << '\n';
        }
        return out.str();
    }
};

// ---------------------------------------------------------------------------------------
// The map

/// The arena as INIT describes it. Cells outside the map block everything.
class Map {
public:
    Map() = default;
    explicit Map(MapData data)
        : width_(data.width), height_(data.height), tiles_(std::move(data.tiles)) {
        compute_standable();
    }

    [[nodiscard]] int width() const { return width_; }
    [[nodiscard]] int height() const { return height_; }

    [[nodiscard]] bool in_bounds(Point p) const {
        return p.x >= 0 && p.y >= 0 && p.x < width_ && p.y < height_;
    }
    /// The tile of a cell, or -1 outside the map.
    [[nodiscard]] int tile(Point p) const {
        return in_bounds(p) ? tiles_[static_cast<std::size_t>(p.y)][static_cast<std::size_t>(p.x)]
                            : -1;
    }
    [[nodiscard]] bool blocks_sight(Point p) const { return !in_bounds(p) || tile(p) == Wall; }
    [[nodiscard]] bool blocks_bullets(Point p) const { return blocks_sight(p); }
    [[nodiscard]] bool blocks_movement(Point p) const {
        return !in_bounds(p) || tile(p) == Wall || tile(p) == Obstacle;
    }

    /// Whether a 3 x 3 body centred here touches no wall, obstacle or map edge.
    [[nodiscard]] bool fits(Point centre) const {
        return in_bounds(centre) && standable_[index(centre)] != 0;
    }

    /// Whether the sight line from a reaches b (b itself may be a wall).
    [[nodiscard]] bool line_of_sight(Point a, Point b) const {
        return trace(a, b, [this](Point p) { return blocks_sight(p); }) == b;
    }

    /// Whether a bullet fired from a at b gets to b without hitting a wall first.
    [[nodiscard]] bool clear_shot(Point a, Point b) const {
        return !blocks_bullets(b) &&
               trace(a, b, [this](Point p) { return blocks_bullets(p); }) == b;
    }

    /// Whether a bot at viewer with the given sight radius sees a bot cell at cell.
    [[nodiscard]] bool can_see_cell(Point viewer, int vision, Point cell) const {
        if (distance_squared(viewer, cell) > std::int64_t{vision} * vision) {
            return false;
        }
        if (tile(cell) == Cover && distance(viewer, cell) > cover_sight) {
            return false;
        }
        return line_of_sight(viewer, cell);
    }

    /// Whether a bot at viewer sees a 3 x 3 bot centred at centre: one body cell is enough.
    [[nodiscard]] bool can_see_bot(Point viewer, int vision, Point centre) const {
        for (const Point c : body_cells(centre)) {
            if (can_see_cell(viewer, vision, c)) {
                return true;
            }
        }
        return false;
    }

    /// The cells a bot at position may step to this turn (its own cell first), keeping clear
    /// of the given bodies of other bots.
    [[nodiscard]] std::vector<Point> legal_moves(Point position,
                                                 const std::vector<Point>& others = {}) const {
        std::vector<Point> moves;
        for (const Point d : {Point{0, 0}, Point{1, 0}, Point{-1, 0}, Point{0, 1}, Point{0, -1}}) {
            const Point q = position + d;
            if (!fits(q)) {
                continue;
            }
            bool clear = true;
            for (const Point o : others) {
                clear = clear && (o == position || !bodies_overlap(q, o));
            }
            if (clear) {
                moves.push_back(q);
            }
        }
        return moves;
    }

    /// Steps from every cell to goal for a 3 x 3 body, -1 where it cannot get there.
    /// Computed once per goal and kept, so asking again every turn is cheap.
    [[nodiscard]] const std::vector<int>& distances_to(Point goal) const {
        const auto key = std::make_pair(goal.x, goal.y);
        auto found = fields_.find(key);
        if (found == fields_.end()) {
            if (fields_.size() >= 64) {
                fields_.clear();
            }
            found = fields_.emplace(key, bfs(goal, std::nullopt)).first;
        }
        return found->second;
    }

    [[nodiscard]] const std::vector<std::vector<int>>& tiles() const { return tiles_; }

    /// Every cell where a body fits.
    [[nodiscard]] std::vector<Point> free_cells() const {
        std::vector<Point> cells;
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) {
                if (fits(Point{x, y})) {
                    cells.push_back(Point{x, y});
                }
            }
        }
        return cells;
    }

    /// Steps from p to goal, -1 when unreachable.
    [[nodiscard]] int path_length(Point p, Point goal) const {
        return in_bounds(p) ? distances_to(goal)[index(p)] : -1;
    }

    /// The cells of a shortest walk from start to goal (start excluded); empty when a body
    /// cannot get there or start is goal.
    [[nodiscard]] std::vector<Point> shortest_path(Point start, Point goal) const {
        const std::vector<int> dist = bfs(goal, start);
        std::vector<Point> path;
        if (!fits(start) || dist[index(start)] < 0) {
            return path;
        }
        Point p = start;
        while (p != goal) {
            for (const Point d : {Point{1, 0}, Point{-1, 0}, Point{0, 1}, Point{0, -1}}) {
                const Point q = p + d;
                if (in_bounds(q) && dist[index(q)] >= 0 && dist[index(q)] == dist[index(p)] - 1) {
                    p = q;
                    break;
                }
            }
            path.push_back(p);
        }
        return path;
    }

    /// The legal move that brings the bot closest to goal along walkable ground (its own
    /// cell when no step helps, e.g. when a bot is in the way).
    [[nodiscard]] Point step_towards(Point position, Point goal,
                                     const std::vector<Point>& others = {}) const {
        const std::vector<int>& dist = distances_to(nearest_fit(goal));
        Point best = position;
        long long best_distance = -1;
        for (const Point q : legal_moves(position, others)) {
            const long long d = dist[index(q)] < 0 ? (1LL << 40) : dist[index(q)];
            if (best_distance < 0 || d < best_distance) {
                best = q;
                best_distance = d;
            }
        }
        return best;
    }

    /// The cell nearest to p where a body fits (p itself when it does).
    [[nodiscard]] Point nearest_fit(Point p, int max_radius = 12) const {
        if (fits(p)) {
            return p;
        }
        for (int r = 1; r <= max_radius; ++r) {
            std::optional<Point> best;
            for (int x = p.x - r; x <= p.x + r; ++x) {
                for (int y = p.y - r; y <= p.y + r; ++y) {
                    const Point q{x, y};
                    if (fits(q) && (!best || distance_squared(q, p) < distance_squared(*best, p))) {
                        best = q;
                    }
                }
            }
            if (best) {
                return *best;
            }
        }
        return p;
    }

private:
    [[nodiscard]] std::size_t index(Point p) const {
        return static_cast<std::size_t>(p.y) * static_cast<std::size_t>(width_) +
               static_cast<std::size_t>(p.x);
    }

    void compute_standable() {
        standable_.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), 0);
        for (int y = 1; y + 1 < height_; ++y) {
            for (int x = 1; x + 1 < width_; ++x) {
                bool free = true;
                for (const Point c : body_cells({x, y})) {
                    free = free && !blocks_movement(c);
                }
                standable_[index({x, y})] = free ? 1 : 0;
            }
        }
    }

    [[nodiscard]] std::vector<int> bfs(Point start, std::optional<Point> stop_at) const {
        std::vector<int> dist(standable_.size(), -1);
        if (!fits(start)) {
            return dist;
        }
        std::deque<Point> queue{start};
        dist[index(start)] = 0;
        while (!queue.empty()) {
            const Point p = queue.front();
            queue.pop_front();
            if (stop_at && p == *stop_at) {
                break;
            }
            for (const Point d : {Point{1, 0}, Point{-1, 0}, Point{0, 1}, Point{0, -1}}) {
                const Point q = p + d;
                if (fits(q) && dist[index(q)] < 0) {
                    dist[index(q)] = dist[index(p)] + 1;
                    queue.push_back(q);
                }
            }
        }
        return dist;
    }

    int width_ = 0;
    int height_ = 0;
    std::vector<std::vector<int>> tiles_;
    std::vector<char> standable_;
    mutable std::map<std::pair<int, int>, std::vector<int>> fields_;
};

// ---------------------------------------------------------------------------------------
// Tactics the sample bots share

inline const SeenBot* nearest(Point origin, const std::vector<SeenBot>& bots) {
    const SeenBot* best = nullptr;
    for (const SeenBot& b : bots) {
        if (best == nullptr ||
            distance_squared(origin, b.position) < distance_squared(origin, best->position)) {
            best = &b;
        }
    }
    return best;
}

/// Points per turn a lone bot centred here would earn: a body counts for every zone disc
/// that holds at least one of its cells.
inline int zone_value(const std::vector<Zone>& zones, Point centre) {
    int total = 0;
    for (const Zone& z : zones) {
        for (const Point c : body_cells(centre)) {
            if (distance_squared(c, z.position) <= std::int64_t{z.radius} * z.radius) {
                total += z.points;
                break;
            }
        }
    }
    return total;
}

/// Cells worth holding, best first: the most points per turn, then the shortest walk from
/// start. Cells a body cannot reach from start are left out.
inline std::vector<Point> hold_cells(const Map& map, const std::vector<Zone>& zones, Point start) {
    const std::vector<int>& field = map.distances_to(map.nearest_fit(start));
    struct Scored {
        int value;
        int steps;
        Point cell;
    };
    std::vector<Scored> scored;
    std::map<Point, bool> seen;
    for (const Zone& z : zones) {
        const int reach = z.radius + 1;
        for (int x = z.position.x - reach; x <= z.position.x + reach; ++x) {
            for (int y = z.position.y - reach; y <= z.position.y + reach; ++y) {
                const Point c{x, y};
                if (!map.fits(c) || seen[c]) {
                    continue;
                }
                seen[c] = true;
                const int steps =
                    field[static_cast<std::size_t>(y) * static_cast<std::size_t>(map.width()) +
                          static_cast<std::size_t>(x)];
                const int value = zone_value(zones, c);
                if (steps >= 0 && value > 0) {
                    scored.push_back({value, steps, c});
                }
            }
        }
    }
    std::sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
        if (a.value != b.value) {
            return a.value > b.value;
        }
        if (a.steps != b.steps) {
            return a.steps < b.steps;
        }
        return a.cell < b.cell;
    });
    std::vector<Point> cells;
    cells.reserve(scored.size());
    for (const Scored& s : scored) {
        cells.push_back(s.cell);
    }
    return cells;
}

/// The index-th best cell among the best cells that lie far enough apart for bodies not to
/// touch, so that team mates each get their own place in the zone.
inline std::optional<Point> hold_cell(const Map& map, const std::vector<Zone>& zones, Point start,
                                      int index = 0) {
    std::vector<Point> picks;
    for (const Point c : hold_cells(map, zones, start)) {
        bool apart = true;
        for (const Point p : picks) {
            apart = apart && chebyshev(c, p) > 2;
        }
        if (apart) {
            picks.push_back(c);
            if (static_cast<int>(picks.size()) > index) {
                return picks.back();
            }
        }
    }
    if (picks.empty()) {
        return std::nullopt;
    }
    return picks.back();
}

/// How a bot moved since the previous turn, guessed from the nearest bot of the same player
/// and class that was one step away or less (bots carry no ids in TURN).
inline Point velocity(const SeenBot& bot, const std::vector<SeenBot>& previous) {
    const SeenBot* best = nullptr;
    for (const SeenBot& p : previous) {
        if (p.player == bot.player && p.class_id == bot.class_id &&
            chebyshev(p.position, bot.position) <= 1 &&
            (best == nullptr || distance_squared(p.position, bot.position) <
                                    distance_squared(best->position, bot.position))) {
            best = &p;
        }
    }
    return best == nullptr ? Point{0, 0} : bot.position - best->position;
}

/// Where to shoot to hit a target that keeps moving by `moving` per turn. A bullet first
/// flies in the turn after the shot, so the target gets one extra step.
inline Point aim_at(Point shooter_at, Point target, Point moving = {0, 0}, double speed = 6.0) {
    Point aim = target;
    if (speed > 0 && moving != Point{0, 0}) {
        double t = 1.0 + distance(shooter_at, target) / speed;
        for (int i = 0; i < 2; ++i) {
            const double gx = target.x + moving.x * t;
            const double gy = target.y + moving.y * t;
            t = 1.0 + std::hypot(gx - shooter_at.x, gy - shooter_at.y) / speed;
        }
        aim = round_cell(target.x + moving.x * t, target.y + moving.y * t);
    }
    return aim == shooter_at ? target : aim;
}

// ---------------------------------------------------------------------------------------
// The bot and its loop

/// Override choose_class (called at every INIT) and play (called every TURN). In play the
/// bot reads me, bots, bullets, pings and map and answers with move, shoot, ping, debug_dot
/// and debug_line.
class Bot {
public:
    Bot() {
        const char* from_runner = std::getenv("GRIDARENA_BOT");
        name = from_runner != nullptr ? from_runner : "bot";
        if (const char* told = std::getenv("GRIDARENA_BOT_ID"); told != nullptr && *told != '\0') {
            char* end = nullptr;
            const unsigned long value = std::strtoul(told, &end, 10);
            if (*end == '\0' && told[0] != '-' && value <= 1000000) {
                id = static_cast<int>(value);
            }
        }
    }
    virtual ~Bot() = default;
    Bot(const Bot&) = delete;
    Bot& operator=(const Bot&) = delete;

    virtual BotClass choose_class(const Init& /*init*/) { return shooter; }
    virtual void play() {}

    // What the bot sees.
    std::string name;
    /// The bot's id in the server, as the runner tells it: its place in the turn order and its
    /// own line of spawns. Empty when the bot runs without it (by hand, say).
    std::optional<int> id;
    Map map; // kept across respawns; only the first INIT has it
    int number = 0;
    int player = 0;
    std::vector<SpawnInfo> spawns;
    std::vector<Zone> zones;
    unsigned turn = 0;
    MyBot me;
    std::vector<SeenBot> bots;
    std::vector<Bullet> bullets;
    std::vector<Ping> pings;

    [[nodiscard]] Point position() const { return me.position; }
    [[nodiscard]] const BotClass& bot_class() const { return class_by_id(me.class_id); }
    /// Writes a line to the bot's log (standard error).
    template <typename... Parts>
    void log(const Parts&... parts) const {
        gridarena::log(parts...);
    }

    [[nodiscard]] std::vector<SeenBot> enemies() const {
        std::vector<SeenBot> out;
        for (const SeenBot& b : bots) {
            if (b.player != player) {
                out.push_back(b);
            }
        }
        return out;
    }
    [[nodiscard]] std::vector<SeenBot> friends() const {
        std::vector<SeenBot> out;
        for (const SeenBot& b : bots) {
            if (b.player == player) {
                out.push_back(b);
            }
        }
        return out;
    }
    /// Centres of every bot in sight, for keeping clear of them when moving.
    [[nodiscard]] std::vector<Point> others() const {
        std::vector<Point> out;
        out.reserve(bots.size());
        for (const SeenBot& b : bots) {
            out.push_back(b.position);
        }
        return out;
    }
    [[nodiscard]] std::vector<Point> spawns_of(int owner) const {
        std::vector<Point> out;
        for (const SpawnInfo& s : spawns) {
            if (s.player == owner) {
                out.push_back(s.position);
            }
        }
        return out;
    }
    [[nodiscard]] std::vector<Point> enemy_spawns() const {
        std::vector<Point> out;
        for (const SpawnInfo& s : spawns) {
            if (s.player != player) {
                out.push_back(s.position);
            }
        }
        return out;
    }
    /// The first spawn point of this bot's player: where its team starts.
    [[nodiscard]] Point my_spawn() const {
        const auto mine = spawns_of(player);
        return mine.empty() ? Point{0, 0} : mine.front();
    }
    /// This bot's own spawn point, where it enters the map every time; empty when the runner
    /// did not say which of the team's it is.
    [[nodiscard]] std::optional<Point> own_spawn() const {
        if (!id || static_cast<std::size_t>(*id) >= spawns.size()) {
            return std::nullopt;
        }
        return spawns[static_cast<std::size_t>(*id)].position;
    }

    // Orders for this turn.
    /// The cell the bot's centre steps to: move(point) or move(x, y).
    void move(Point p) { orders_.move = p; }
    void move(int x, int y) { move(Point{x, y}); }
    void shoot(Point p) { orders_.shoot = p; }
    void shoot(int x, int y) { shoot(Point{x, y}); }
    void ping(Point p, unsigned value = 0) { orders_.ping = Ping{p, value, 0}; }
    void ping(int x, int y, unsigned value = 0) { ping(Point{x, y}, value); }
    void debug_dot(double x, double y, std::uint32_t colour = red) {
        orders_.dots.push_back({x, y, colour});
    }
    void debug_line(double x1, double y1, double x2, double y2, std::uint32_t colour = red) {
        orders_.lines.push_back({x1, y1, x2, y2, colour});
    }

    std::string handle_init(const Init& init) {
        if (init.map) {
            map = Map(*init.map);
        } else if (map.width() == 0) {
            throw ProtocolError("INIT without a map, and no map from an earlier INIT");
        }
        turn = init.turn;
        number = init.number;
        player = init.player;
        spawns = init.spawns;
        zones = init.zones;
        return std::to_string(choose_class(init).id) + "\n";
    }

    std::string handle_turn(const Turn& t) {
        turn = t.turn;
        me = t.me;
        bots = t.bots;
        bullets = t.bullets;
        pings = t.pings;
        orders_ = Orders{};
        play();
        return orders_.text();
    }

    /// The answer to one message; a failing bot logs why and answers nothing, so that one
    /// bad turn does not end the match for it.
    std::string answer(const std::string& message) {
        std::istringstream in(message);
        std::string keyword;
        in >> keyword;
        try {
            if (keyword == "INIT") {
                return handle_init(parse_init(message));
            }
            if (keyword == "TURN") {
                return handle_turn(parse_turn(message));
            }
            log(name, ": unknown message '", keyword, "'");
        } catch (const std::exception& e) {
            log(name, ": error in turn ", turn, ": ", e.what());
            if (keyword == "INIT") {
                return std::to_string(shooter.id) + "\n";
            }
        }
        return {};
    }

private:
    Orders orders_;
};

/// The messages on a stream: the lines up to each line holding a single ".".
inline std::vector<std::string> messages(std::istream& in) {
    std::vector<std::string> out;
    std::string message;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line == ".") {
            out.push_back(message);
            message.clear();
        } else {
            message += line;
            message += '\n';
        }
    }
    return out;
}

/// Plays on the given streams until `in` ends.
inline void run(Bot& bot, std::istream& in, std::ostream& out) {
    std::string message;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line == ".") {
            out << bot.answer(message) << ".\n" << std::flush;
            message.clear();
        } else {
            message += line;
            message += '\n';
        }
    }
}

namespace detail {

/// An output buffer that writes straight to a file descriptor.
class FdBuffer : public std::streambuf {
public:
    explicit FdBuffer(int fd) : fd_(fd) {}

protected:
    int_type overflow(int_type c) override {
        if (c == traits_type::eof()) {
            return traits_type::not_eof(c);
        }
        const char byte = traits_type::to_char_type(c);
        return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::streamsize done = 0;
        while (done < n) {
            const ssize_t w = ::write(fd_, s + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                break;
            }
            done += w;
        }
        return done;
    }

private:
    int fd_;
};

} // namespace detail

/// Plays until the runner closes standard input. Standard output is the protocol: while the
/// bot plays, std::cout, printf and anything else written to standard output go to standard
/// error (the bot's log), so that a stray print cannot corrupt an answer.
inline void run(Bot& bot) {
    std::cout.flush();
    std::fflush(stdout);
    const int protocol = ::dup(1);
    if (protocol < 0 || ::dup2(2, 1) < 0) {
        run(bot, std::cin, std::cout);
        return;
    }
    detail::FdBuffer buffer(protocol);
    std::ostream out(&buffer);
    run(bot, std::cin, out);
    std::cout.flush();
    std::fflush(stdout);
    ::dup2(protocol, 1);
    ::close(protocol);
}

} // namespace gridarena
