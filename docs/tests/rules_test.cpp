// docs/rules.md against the server. The page is read as blocks of text, each closed by a
// marker naming its check; every check plays its rule with the server's code and returns the
// numbers it confirmed, which must be exactly the numbers the block states. The tables are
// compared with the server's tables and the pictures are redrawn and compared with the files.
#include "entities/bot_classes.hpp"
#include "entities/bullet.hpp"
#include "game/bot_actions.hpp"
#include "game/deaths.hpp"
#include "game/turn_loop.hpp"
#include "game/zones.hpp"
#include "pictures.hpp"
#include "protocol/spawning.hpp"
#include "run/match_spec.hpp"
#include "run/results.hpp"
#include "scenes.hpp"
#include "support/arena.hpp"
#include "support/bitmap.hpp"
#include "support/text_map.hpp"
#include "world/bmp_loader.hpp"
#include "world/trace.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using arena::Point;
using arena::testing::Arena;
using arena::testing::open_map;
using arena::testing::text_map;
using Numbers = std::set<std::string>;

// Writes a value the way the page states it. The unary plus promotes one-byte integers, which the
// stream would otherwise print as characters. A whole float loses its fraction, so 4.0F gives "4"
// and 0.5F gives "0.5", the same form that numbers_in extracts.
template <typename T>
std::string num(T value) {
    std::ostringstream text;
    text << +value;
    return text.str();
}

// Binary mode keeps the bytes as they are, which the picture comparison needs. A file that cannot
// be opened gives an empty string; for the page that means no blocks at all, and the first test
// then reports each check as having no paragraph.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string page() {
    return read_file(std::filesystem::path(DOCS_DIR) / "rules.md");
}

// ---------------------------------------------------------------------------------------------
// Reading the page

struct Block {
    std::string check;
    // Each line keeps its newline, because numbers_in recognises a list item number by the line
    // start before it.
    std::string text;
};

// Strips spaces and tabs at both ends. A string of nothing else becomes empty, which is how
// blocks_of tells a blank line from prose.
std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    const auto e = s.find_last_not_of(" \t");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Prose blocks, each with the check named by the marker that closes it. Headings, tables,
// pictures and table markers belong to no block; prose left without a marker is reported as a
// block with an empty check name.
std::vector<Block> blocks_of(const std::string& text) {
    // The whole line has to match, with a name of lower-case letters and hyphens. A mistyped
    // marker such as one with a capital letter is therefore taken as prose, joins the current
    // block and shows up in the failure message.
    static const std::regex marker(R"(^<!-- check: ([a-z-]+) -->$)");
    std::vector<Block> blocks;
    std::string current;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_match(line, m, marker)) {
            // A marker closes whatever prose has gathered since the last one, even if that is
            // nothing; a check with numbers to confirm then fails against the empty text.
            blocks.push_back({m[1], current});
            current.clear();
        } else if (line.starts_with("#") || line.starts_with("|") || line.starts_with("![") ||
                   line.starts_with("<!-- table:")) {
            // Skipping does not end the block: prose before and after a table or picture belongs
            // to the same check until a marker comes.
            continue;
        } else if (!trim(line).empty()) {
            current += line + "\n";
        }
    }
    if (!current.empty()) {
        blocks.push_back({"", current});
    }
    return blocks;
}

// The numbers a block states: link targets, list item numbers and markers left out.
Numbers numbers_in(std::string text) {
    // Order matters little between the two replacements, but both must run before the search. This
    // one turns "[link](pictures/p2.png)" into "[link]", so the 2 of the file name is not taken
    // for a stated number.
    text = std::regex_replace(text, std::regex(R"(\]\([^)]*\))"), "]");
    // Removes "1. " at the start of a line and puts the newline back through $1. The space after
    // the dot is required, so a line starting with 0.5 keeps its number.
    text = std::regex_replace(text, std::regex(R"((^|\n)\s*\d+\. )"), "$1");
    Numbers numbers;
    // A decimal counts as one number, "0.5" and not "0" and "5". A minus sign is not part of the
    // match, so the checks return magnitudes. Being a set, the result holds "3 x 3" as a single
    // "3", and the number of times a value is repeated is not compared.
    static const std::regex number(R"(\d+(\.\d+)?)");
    // The iterator refers to text and number instead of copying them, so both must be named
    // objects that outlive the loop.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), number);
         it != std::sregex_iterator(); ++it) {
        numbers.insert(it->str());
    }
    return numbers;
}

// The body rows of the table after `<!-- table: NAME -->`, split into trimmed cells.
std::vector<std::vector<std::string>> table_rows(const std::string& text, const std::string& name) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    std::string line;
    bool in_table = false;
    int row = 0;
    while (std::getline(lines, line)) {
        // The table has to start on the very next line, since the first line without a leading bar
        // ends it. A name that is not on the page gives no rows, which the callers catch by
        // comparing the row count.
        if (line == "<!-- table: " + name + " -->") {
            in_table = true;
            continue;
        }
        if (!in_table) {
            continue;
        }
        if (!line.starts_with("|")) {
            break;
        }
        if (row++ < 2) {
            continue; // the header and the rule under it
        }
        std::vector<std::string> cells;
        // Dropping the first bar avoids an empty first cell. The closing bar adds none either,
        // because getline finds nothing after it: "| a | b |" gives "a" and "b".
        std::istringstream parts(line.substr(1));
        std::string cell;
        while (std::getline(parts, cell, '|')) {
            cells.push_back(trim(cell));
        }
        rows.push_back(cells);
    }
    return rows;
}

// ---------------------------------------------------------------------------------------------
// Helpers for the checks

const char* ok = "OK\n.\n";

// What the runner answers for one bot turn: the TURN delivered, then the player's answer.
std::string turn_answer(const std::string& lines) {
    // The lines must bring their own newlines: "MOVE 6 5\n" becomes "OK\n.\nOK\nMOVE 6 5\n.\n". An
    // empty string is a bot that answers in time but gives no orders.
    return std::string(ok) + "OK\n" + lines + ".\n";
}

// The INIT delivered, then the class choice.
std::string init_answer(const std::string& choice) {
    // Unlike turn_answer, this adds the newline after the choice itself.
    return std::string(ok) + "OK\n" + choice + "\n.\n";
}

// Class ids count from 1 while the table counts from 0. An id outside the table, 0 included, makes
// at throw instead of reading a wrong entry.
const arena::BotClassSpec& spec_of(int class_id) {
    return arena::bot_classes.at(static_cast<std::size_t>(class_id - 1));
}

// Creates a bot that the caller owns and enters its body in positions, so later bots and bullets
// meet it. The order of creation matters when bodies are close. Throwing on failure spares each
// check a test for null; the page test catches the exception and reports it under the block being
// checked.
std::unique_ptr<arena::Bot> make_bot(int class_id, std::uint32_t id, std::uint16_t player, Point at,
                                     const arena::Map& map, arena::BotPositions& positions) {
    auto made =
        arena::create_bot_of_class(static_cast<std::uint32_t>(class_id),
                                   "bot_" + std::to_string(id), id, player, at, map, positions);
    // Creation can fail in two ways: no result at all, or a result holding a list of ids in place
    // of a bot.
    if (!made || !std::holds_alternative<std::unique_ptr<arena::Bot>>(*made)) {
        throw std::invalid_argument("bot " + std::to_string(id) + " cannot stand at " +
                                    std::to_string(at.x) + ", " + std::to_string(at.y));
    }
    return std::move(std::get<std::unique_ptr<arena::Bot>>(*made));
}

// Starts the bot's cooldown as a real shot does, so a check that fires again with the same bot
// first sets shoot_cooldown to 0. The target must be one the class may shoot at. The bullet
// belongs to the caller and is not entered in any game.
std::unique_ptr<arena::Bullet> fire(arena::Bot& bot, Point target) {
    auto shot = bot.shoot(target, 0);
    EXPECT_TRUE(shot.has_value());
    return std::move(*shot);
}

// Ticks the bullet until it stops; returns every bot id it hit, in order.
std::vector<std::uint32_t> fly(arena::Bullet& bullet, const arena::Map& map,
                               const arena::BotPositions& positions) {
    std::vector<std::uint32_t> hits;
    // The limit of 100 ticks ends the loop even if a bullet never stops. Hits are gathered over
    // all ticks without removing repeats, so a bot hit twice would appear twice and break the
    // checks that expect one hit. Nobody loses health here: applying take_hit is left to the
    // caller.
    for (int turn = 0; bullet.is_alive() && turn < 100; ++turn) {
        for (const std::uint32_t id : bullet.tick(map, positions)) {
            hits.push_back(id);
        }
    }
    return hits;
}

bool seen_by(const arena::Bot& viewer, std::uint32_t id, const arena::Map& map,
             const arena::BotPositions& positions) {
    return viewer.get_visible_bots(map, positions).contains(id);
}

// Measures from the viewer's centre to the nearest of the nine body cells, independently of the
// server's own sight code. From (1, 2) to a bot at (9, 2) the body spans x 8 to 10, so the result
// is 7.
double nearest_cell_distance(Point viewer, Point centre) {
    double best = 1e9;
    for (const Point c : arena::rect_points(centre - Point{1, 1}, centre + Point{1, 1})) {
        best = std::min(best, arena::euclidean_length(c - viewer));
    }
    return best;
}

// An open map with spawn points along its top row, enough for the bots of a check.
arena::Map open_with_spawns(std::uint32_t width, std::uint32_t height, std::int32_t spawns) {
    // The points are entered in the list alone; the tiles of the top row stay as open_map made
    // them. spawns must not exceed the width, or points would lie off the map.
    arena::Map map = open_map(width, height);
    for (std::int32_t i = 0; i < spawns; ++i) {
        map.spawn_points.push_back({i, 0});
    }
    return map;
}

// The player index of the bot a runner name stands for in an Arena.
std::uint16_t owner_of(Arena& a, const std::string& name) {
    // Looked up by name because the checks do not assume that ids or player indices follow the
    // order in which the names were given.
    return a.game->owner_of.at(a.id_of(name));
}

// ---------------------------------------------------------------------------------------------
// The checks, one per marker of the page

Numbers check_none() {
    // The empty set is still compared with the block, so a paragraph marked "none" may hold prose
    // but not a single number. It is also the one name that several blocks may share.
    return {};
}

// Sends a small picture through the real loader. It is 3 wide and 2 high with its wall in one
// corner and its spawn point in the opposite one, so a flipped row order, mirrored columns or
// swapped x and y would each put a tile in the wrong place.
Numbers check_coordinates() {
    using arena::testing::colour_of_char;
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / "docs-rules-coordinates.bmp";
    {
        // The inner scope closes the stream, so the bytes are on disk before load_map opens the
        // file.
        std::ofstream out(file, std::ios::binary);
        out << arena::testing::pixel_bitmap(
            {{colour_of_char('#'), colour_of_char('.'), colour_of_char('.')},
             {colour_of_char('.'), colour_of_char('.'), colour_of_char('S')}});
    }
    std::ostringstream log;
    const auto map = arena::load_map(file.string(), log);
    // Removed before the first expectation, so a failed check leaves nothing behind.
    std::filesystem::remove(file);
    EXPECT_TRUE(map.has_value()) << log.str();
    // The picture's top-left pixel is (0, 0); x grows to the right, y downwards.
    EXPECT_EQ(map->tile_at({0, 0}), arena::TileType::Wall);
    EXPECT_EQ(map->tile_at({2, 1}), arena::TileType::SpawnPoint);
    EXPECT_EQ(map->spawn_points, (std::vector<Point>{{2, 1}}));
    return {"0"};
}

Numbers check_outside_is_wall() {
    const arena::Map map = text_map({"o..", "...", "..."});
    // One cell beyond each of the four sides of a 3 x 3 map.
    for (const Point p : {Point{-1, 0}, Point{0, -1}, Point{3, 0}, Point{0, 3}}) {
        EXPECT_TRUE(map.blocks_movement(p) && map.blocks_sight(p) && map.blocks_bullets(p));
    }
    EXPECT_TRUE(map.blocks_movement({0, 0}));
    // The obstacle is the contrast: it stops movement but neither sight nor bullets, so the three
    // properties are independent and a cell outside must be tested for all of them.
    EXPECT_FALSE(map.blocks_sight({0, 0}) || map.blocks_bullets({0, 0}));
    return {};
}

// Reads the zone values from the server's colour decoding, then confirms with a played scoring
// round that two adjoining zone pixels are separate zones. The returned numbers are the decoded
// values, not ones written here.
Numbers check_zone_colours() {
    const std::map<std::string, arena::Rgb> colours{
        {"red", {255, 0, 0}}, {"orange", {255, 165, 0}}, {"yellow", {255, 255, 0}}};
    Numbers numbers;
    std::map<std::string, std::int32_t> values;
    for (const auto& [name, rgb] : colours) {
        const auto decoded = arena::lookup_colour(rgb);
        if (!decoded || decoded->type != arena::TileType::ZoneCentre) {
            ADD_FAILURE() << name << " is not read as a zone centre";
            // Going on without this entry avoids reading an empty result; the missing number also
            // fails the comparison with the page.
            continue;
        }
        numbers.insert(num(decoded->value));
        values[name] = decoded->value;
    }
    // Two red pixels side by side: two zones, and one bot in both scores both.
    Arena a({"a_1", "b_1"},
            text_map({"S........", ".........", "...ZZ....", ".........", "........S"}));
    EXPECT_EQ(arena::build_zones(a.game->map).size(), 2U);
    a.game->zones = arena::build_zones(a.game->map);
    // Centred on (3, 2), the body spans x 2 to 4 and so covers both zone centres. No other bot is
    // placed, so both zones go to this player and the score is twice the value of red.
    a.place(1, "a_1", {3, 2});
    arena::score_zones(*a.game);
    EXPECT_EQ(a.player_named("a").score, 2 * values["red"]);
    return numbers;
}

// Shows the size of a body through the cells it occupies, for every class in the table, and then
// through what it cannot fit into.
Numbers check_body() {
    const arena::Map map = open_map(12, 12);
    for (const arena::BotClassSpec& bot_class : arena::bot_classes) {
        arena::BotPositions positions(map.width, map.height);
        const auto bot = make_bot(bot_class.class_id, 0, 0, {5, 5}, map, positions);
        EXPECT_EQ(bot->width, 3);
        EXPECT_EQ(bot->length, 3);
        // Scans 5 x 5 cells around the centre: the inner 9 must be occupied and the 16 around them
        // free, which catches a body that is too large as well as one too small.
        for (std::int32_t x = 3; x <= 7; ++x) {
            for (std::int32_t y = 3; y <= 7; ++y) {
                const bool inside = std::abs(x - 5) <= 1 && std::abs(y - 5) <= 1;
                EXPECT_EQ(positions.find({x, y}).has_value(), inside) << x << ", " << y;
            }
        }
    }
    arena::BotPositions positions(map.width, map.height);
    const auto corner = make_bot(1, 0, 0, {1, 1}, map, positions);
    // With its centre at (1, 1) the body already touches the left edge. A step to (0, 1) would
    // need column -1, which counts as wall.
    EXPECT_EQ(corner->move({0, 1}, map, positions).error(), arena::MoveError::BlockedByWall);
    // Two bots side by side leave no room: a corridor narrower than a body cannot be walked.
    const arena::Map corridor = text_map({"#####", ".....", ".....", "#####"});
    arena::BotPositions in_corridor(corridor.width, corridor.height);
    // The free rows are 1 and 2, but a body centred on row 1 needs rows 0 to 2. Creation is called
    // directly because make_bot would throw on the refusal that is expected here.
    auto made = arena::create_bot_of_class(1, "c_1", 0, 0, {2, 1}, corridor, in_corridor);
    EXPECT_TRUE(made && std::holds_alternative<std::vector<std::uint32_t>>(*made));
    return {"3", "1"};
}

// Plays a list of moves with one bot, checking its position and, for a refusal, the reason in the
// log. The cases run in order and build on each other, so inserting one can change what the later
// ones mean.
Numbers check_move() {
    Arena a({"a_1", "b_1"},
            text_map({"S..........", "...........", "...........", "...........", ".....#.....",
                      "...........", "...........", "...........", "..........S"}));
    arena::Bot& bot = a.place(1, "a_1", {3, 3});
    a.place(1, "b_1", {3, 6});
    const std::uint32_t id = a.id_of("a_1");
    struct Case {
        Point target;
        std::string log; // empty: the move is done
    };
    // The bot starts at (3, 3). A diagonal step and a step of two cells are too far. At (3, 4) its
    // body would take row 5, where the body of b_1 at (3, 6) begins. The repeated {2, 3} is a move
    // to the cell it already stands on, and the last case brings it back.
    const Case cases[] = {
        {{4, 4}, "failed to move: too far"},
        {{3, 5}, "failed to move: too far"},
        {{4, 3}, "failed to move: blocked by wall"}, // body would cover (5, 4)
        {{3, 4}, "failed to move: blocked by another bot"},
        {{2, 3}, ""},
        {{2, 3}, ""},
        {{3, 3}, ""},
    };
    for (const Case& c : cases) {
        const Point before = bot.position;
        // Cleared before each move, so that a message from an earlier case cannot satisfy the
        // search.
        a.log.str("");
        arena::resolve_move(*a.game, id, c.target);
        if (c.log.empty()) {
            EXPECT_EQ(bot.position, c.target);
        } else {
            EXPECT_EQ(bot.position, before) << c.log;
            EXPECT_NE(a.log.str().find(c.log), std::string::npos) << a.log.str();
        }
    }
    return {};
}

Numbers check_act_in_id_order() {
    Arena a({"a_1", "a_2"}, open_with_spawns(20, 10, 2));
    const std::uint32_t first = 0;
    const std::uint32_t second = 1;
    arena::Game& game = *a.game;
    auto& bots = game.bots;
    // The bots are replaced to fix their ids as 0 and 1, which the script relies on: its replies
    // are taken in the order in which the bots act.
    bots.clear();
    bots[first] = make_bot(1, first, 0, {5, 5}, game.map, game.positions);
    bots[second] = make_bot(1, second, 0, {9, 5}, game.map, game.positions);
    // The first steps right; the second's step left would have been free before that.
    a.script(turn_answer("MOVE 6 5\n") + turn_answer("MOVE 8 5\n"));
    // After the first move bot 0 covers columns 5 to 7. Bot 1 at x = 8 would cover 7 to 9 and so
    // collides on column 7. In the opposite order bot 1 would have moved and bot 0 been refused,
    // so the two final positions reveal the order.
    arena::play_all_bots(game, a.link);
    EXPECT_EQ(bots[first]->position, (Point{6, 5}));
    EXPECT_EQ(bots[second]->position, (Point{9, 5}));
    EXPECT_NE(a.log.str().find("bot_1 failed to move: blocked by another bot"), std::string::npos)
        << a.log.str();
    return {};
}

// Fires, then counts down turn by turn for every class. With a cooldown of 3, the shot in turn 0
// is followed by one tick; turns 1 and 2 are refused with 2 and 1 left, and turn 3 fires again.
Numbers check_cooldown() {
    const arena::Map map = open_map(12, 12);
    for (const arena::BotClassSpec& bot_class : arena::bot_classes) {
        arena::BotPositions positions(map.width, map.height);
        auto bot = make_bot(bot_class.class_id, 0, 0, {5, 5}, map, positions);
        // Shoots in turn 0; refused until turn `cooldown`; the message shows the wait left.
        EXPECT_TRUE(bot->shoot({9, 9}, 0).has_value());
        bot->tick_cooldown();
        for (std::uint16_t turn = 1; turn < bot_class.cooldown; ++turn) {
            EXPECT_EQ(bot->shoot_cooldown, bot_class.cooldown - turn);
            // A refused shot must leave the counter alone, otherwise the expected value of the
            // next round would not hold.
            EXPECT_EQ(bot->shoot({9, 9}, 0).error(), arena::ShootError::Cooldown);
            bot->tick_cooldown();
        }
        EXPECT_TRUE(bot->shoot({9, 9}, 0).has_value()) << bot_class.class_name;
        // Healing is bounded by the class's health.
        EXPECT_EQ(bot->max_health, bot_class.health);
    }
    return {};
}

// Tries allowed and refused targets with one bot. Besides the message it checks the two effects of
// a shot, a new bullet and a started cooldown, and that a refusal has neither.
Numbers check_shoot() {
    Arena a({"a_1", "b_1"}, open_with_spawns(20, 20, 2));
    arena::Bot& shooter = a.place(1, "a_1", {5, 5});
    arena::Bot& miner = a.place(4, "b_1", {15, 15});
    const auto id = a.id_of("a_1");
    const std::int32_t far = static_cast<std::int32_t>(arena::max_shot_coordinate);
    struct Case {
        Point target;
        std::string log;
    };
    // The order counts: the refusals come while the bot is ready to fire, the fourth case fires,
    // and the last is refused because of that shot. The limit is inclusive and applies to both
    // signs, so far passes and far + 1 does not.
    const Case cases[] = {
        {{5, 5}, "failed to shoot: attempt to shoot at own position"},
        {{far + 1, 0}, "failed to shoot: coordinates out of bounds"},
        {{0, -far - 1}, "failed to shoot: coordinates out of bounds"},
        {{far, -far}, "shot at"},
        {{0, 0}, "failed to shoot: cooldown"},
    };
    for (const Case& c : cases) {
        a.log.str("");
        const std::size_t bullets = a.game->bullets.size();
        const auto cooldown = shooter.shoot_cooldown;
        arena::resolve_shoot(*a.game, id, c.target);
        EXPECT_NE(a.log.str().find(c.log), std::string::npos) << a.log.str();
        const bool fired = c.log == "shot at";
        EXPECT_EQ(a.game->bullets.size(), bullets + (fired ? 1 : 0)) << c.log;
        if (!fired) {
            // Without this, a mistyped target could cost the bot its next turns unnoticed.
            EXPECT_EQ(shooter.shoot_cooldown, cooldown);
        }
    }
    a.log.str("");
    // Class 4 may aim at its own cell, which the first case refuses for class 1.
    arena::resolve_shoot(*a.game, a.id_of("b_1"), miner.position);
    EXPECT_NE(a.log.str().find("shot at 15, 15"), std::string::npos) << a.log.str();
    return {num(arena::max_shot_coordinate)};
}

Numbers check_shot_before_move() {
    Arena a({"a_1"}, open_with_spawns(20, 20, 1));
    arena::Bot& bot = a.place(1, "a_1", {5, 5});
    // The move stands first in the answer on purpose; a bullet that starts at the old cell shows
    // that the shot is handled before it.
    a.script(turn_answer("MOVE 6 5\nSHOOT 9 9\n"));
    arena::play_bot_turn(*a.game, a.link, a.id_of("a_1"));
    // Stops here when there is not exactly one bullet, because the lines below take the first one
    // from the set.
    if (!(a.game->bullets.size() == 1U)) {
        ADD_FAILURE() << "a.game->bullets.size() == 1U";
        return {};
    }
    const arena::Bullet& bullet = *a.game->bullets.begin()->second;
    EXPECT_EQ(bullet.start, (Point{5, 5}));
    EXPECT_EQ(bot.position, (Point{6, 5}));
    EXPECT_EQ(bullet.position, (arena::PointF{5.0F, 5.0F})) << "it has not flown yet";
    // Flying is a separate step from shooting, so the position changes here for the first time.
    // The bullet must survive this one step, since the reference points into the game's bullets.
    arena::advance_bullets(*a.game);
    EXPECT_NE(bullet.position, (arena::PointF{5.0F, 5.0F}));
    return {};
}

// Rebuilds the cells a bullet passes by tracing each tick's step with the server's tracer, then
// tests the joined chain: it goes through the target and beyond, has no gaps and stays close to
// the ideal line.
Numbers check_bullet_line() {
    const arena::Map map = open_map(60, 60);
    arena::BotPositions positions(map.width, map.height);
    auto shooter = make_bot(1, 0, 0, {10, 10}, map, positions);
    // The offsets (6, 3), (3, 3) and (1, 4) give a flat line, an exact diagonal and a steep line.
    for (const Point target : {Point{16, 13}, Point{13, 13}, Point{11, 14}}) {
        shooter->shoot_cooldown = 0;
        auto bullet = fire(*shooter, target);
        std::vector<Point> cells{arena::to_cell(bullet->position)};
        const auto stops = [&](Point p) { return map.blocks_bullets(p); };
        while (bullet->is_alive()) {
            // The step is traced before the tick, because tick changes the position that the trace
            // starts from.
            const auto path =
                arena::trace_path(arena::to_cell(bullet->position),
                                  arena::to_cell(bullet->position + bullet->direction),
                                  bullet->target, bullet->line_direction(), stops);
            // The first cell of a step is the last one of the step before, already in the chain;
            // adding it again would make a step of length 0.
            cells.insert(cells.end(), path.begin() + 1, path.end());
            (void)bullet->tick(map, positions);
        }
        // The chain runs through the target and beyond it.
        EXPECT_NE(std::ranges::find(cells, target), cells.end());
        EXPECT_GT(arena::length_squared(cells.back() - shooter->position),
                  arena::length_squared(target - shooter->position));
        const Point d = target - shooter->position;
        // Reduced by its greatest common divisor, an offset with two odd parts runs through cell
        // corners. (3, 3) reduces to (1, 1) and does; (6, 3) reduces to (2, 1) and (1, 4) stays as
        // it is, so neither does.
        const bool corners =
            (d.x / std::gcd(d.x, d.y)) % 2 != 0 && (d.y / std::gcd(d.x, d.y)) % 2 != 0;
        for (std::size_t i = 1; i < cells.size(); ++i) {
            const Point step = cells[i] - cells[i - 1];
            const auto length = arena::manhattan_length(step);
            // Single steps; a diagonal one only where the line crosses a corner.
            EXPECT_TRUE(length == 1 || (corners && length == 2 && step.x != 0 && step.y != 0))
                << target.x << ", " << target.y << " step " << i;
            // Nearest to the line: never more than half a cell off it.
            const Point off = cells[i] - shooter->position;
            // The cross product divided by the length of d is the distance of the cell's centre
            // from the line. For d = (6, 3), the cell at offset (2, 1) gives 0 and the one at (1,
            // 1) gives 3 / 6.7, about 0.45.
            EXPECT_LE(
                std::abs(static_cast<double>(off.x) * d.y - static_cast<double>(off.y) * d.x) /
                    std::sqrt(static_cast<double>(arena::length_squared(d))),
                1.0);
        }
    }
    return {};
}

// Three flights by one shooter show what ends a bullet and what does not. Row 3 holds obstacles at
// x 4 to 6 and cover at 7 and 8, in front of both enemies.
Numbers check_bullet_stops() {
    const arena::Map map =
        text_map({"...............#...", "...................", "...................",
                  "....ooocc..........", "...................", "..................."});
    arena::BotPositions positions(map.width, map.height);
    auto shooter = make_bot(1, 0, 0, {1, 3}, map, positions);
    auto first = make_bot(1, 1, 1, {10, 3}, map, positions);
    auto second = make_bot(1, 2, 1, {13, 3}, map, positions);
    // Along row 3: over obstacles and cover, through two enemies, each hit once.
    auto bullet = fire(*shooter, {2, 3});
    EXPECT_EQ(fly(*bullet, map, positions), (std::vector<std::uint32_t>{1, 2}));
    // Column 18 is the last of the map, so the bullet ends at x = 19, the first cell outside,
    // which blocks like a wall.
    EXPECT_EQ(arena::to_cell(bullet->position).x, 19 - 1 + 1) << "stopped at the map edge";
    // Straight into the wall at (15, 0).
    shooter->shoot_cooldown = 0;
    // The line rises past both enemies: at x = 9 it is near y = 1.3, while the first enemy's body
    // begins at row 2. The empty hit list therefore comes from the line and not from the wall.
    auto walled = fire(*shooter, {15, 0});
    EXPECT_TRUE(fly(*walled, map, positions).empty());
    // The bullet ends on the wall cell itself and not on the free cell in front of it.
    EXPECT_EQ(arena::to_cell(walled->position), (Point{15, 0}));
    // The shooter stands on its own line backwards: never hit.
    shooter->shoot_cooldown = 0;
    auto back = fire(*shooter, {0, 3});
    const auto back_hits = fly(*back, map, positions);
    EXPECT_EQ(std::ranges::count(back_hits, 0U), 0);
    return {};
}

// Confirms that the scene behind the shot picture shows what the paragraph tells, and returns its
// coordinates. Text and picture draw on the same scene, so moving a bot there means changing the
// page too.
Numbers check_shot_picture() {
    const docs::ShotScene scene = docs::shot_scene();
    EXPECT_EQ(scene.paths.size(), 3U) << "three turns of flight";
    // One list per turn of flight: the enemy, bot 1, is hit in the second turn and nobody in the
    // others.
    EXPECT_EQ(scene.hits, (std::vector<std::vector<std::uint32_t>>{{}, {1}, {}}));
    const bool over_obstacle = std::ranges::any_of(
        scene.paths[1], [&](Point c) { return scene.map.tile_at(c) == arena::TileType::Obstacle; });
    EXPECT_TRUE(over_obstacle);
    EXPECT_EQ(scene.map.tile_at(scene.stop_cell), arena::TileType::Wall);
    // The picture colours a body by its player index, so these two lines keep the shooter blue and
    // the enemy red.
    EXPECT_EQ(scene.shooter.player, 0);
    EXPECT_EQ(scene.enemy.player, 1);
    return {num(scene.shooter.centre.x), num(scene.shooter.centre.y), num(scene.target.x),
            num(scene.target.y),         num(scene.enemy.centre.x),   num(scene.enemy.centre.y),
            num(scene.stop_cell.x),      num(scene.stop_cell.y)};
}

// Tests who can be hurt or healed by whom. All bots stand on row 5, so one healing bullet flown
// along it can meet the mate as well as the enemy.
Numbers check_friendly_fire() {
    const arena::Map map = open_map(40, 12);
    arena::BotPositions positions(map.width, map.height);
    auto healer = make_bot(2, 0, 0, {2, 5}, map, positions);
    auto mate = make_bot(1, 1, 0, {8, 5}, map, positions);
    auto enemy = make_bot(1, 2, 1, {14, 5}, map, positions);
    auto mate_shooter = make_bot(1, 3, 0, {20, 5}, map, positions);
    auto mate_bomber = make_bot(3, 4, 0, {26, 5}, map, positions);
    auto mate_miner = make_bot(4, 5, 0, {32, 5}, map, positions);
    // Every hurting shot of a team mate does nothing to the mate.
    for (arena::Bot* shooter : {mate_shooter.get(), mate_bomber.get(), mate_miner.get()}) {
        // The shot is not flown but applied directly, so neither distance nor bots in between
        // matter. The mate is at full health, so the smallest loss would show.
        const auto shot = fire(*shooter, mate->position);
        mate->take_hit(*shot);
        EXPECT_EQ(mate->health, mate->max_health) << shooter->get_class_name();
    }
    // A heal: +2 for the hurt mate, capped at the class's health, nothing for the enemy.
    const std::int32_t heal = static_cast<std::int32_t>(-spec_of(2).damage);
    // Three below the maximum leaves room for exactly one full heal of 2. The second one would end
    // 1 above the maximum, so it shows the cap.
    mate->health = mate->max_health - 3;
    enemy->health = enemy->max_health - 3;
    healer->health = healer->max_health - 3;
    auto bullet = fire(*healer, {3, 5});
    const auto hits = fly(*bullet, map, positions);
    EXPECT_EQ(std::ranges::count(hits, 0U), 0) << "the healer is never hit by its own bullet";
    for (const std::uint32_t id : hits) {
        for (arena::Bot* b : {mate.get(), enemy.get()}) {
            // fly returns just ids, so the effect is applied here to the bot that carries the id.
            // The exact health expected below also proves that the mate was met once.
            if (b->bot_id == id) {
                b->take_hit(*bullet);
            }
        }
    }
    EXPECT_EQ(mate->health, mate->max_health - 3 + heal);
    EXPECT_EQ(enemy->health, enemy->max_health - 3);
    mate->take_hit(*bullet);
    EXPECT_EQ(mate->health, mate->max_health);
    return {num(heal)};
}

// Follows a bot from its last health points to its removal. Death and removal are separate steps,
// and the time between them has its own rules, which this check pins down.
Numbers check_death() {
    Arena a({"a_1", "b_1"}, open_with_spawns(20, 10, 2));
    arena::Bot& victim = a.place(1, "a_1", {5, 5});
    arena::Bot& enemy = a.place(1, "b_1", {15, 5});
    // Health of exactly 0 already counts as dead.
    victim.health = 0;
    EXPECT_FALSE(victim.is_alive());
    victim.health = 3;
    auto shot = fire(enemy, victim.position);
    victim.take_hit(*shot);
    // Health is not held at 0 but may fall below it, so the full damage is subtracted from 3.
    EXPECT_EQ(victim.health, 3 - static_cast<std::int32_t>(spec_of(1).damage));
    EXPECT_FALSE(victim.is_alive());
    EXPECT_TRUE(a.game->positions.find({5, 5}).has_value()) << "still blocking its cells";
    // A heal from a team mate no longer helps.
    arena::BasicBullet heal({0, 0}, {1, 0}, spec_of(2).damage, victim.player, 99, 10.0F, 3, 7);
    const std::int32_t before = victim.health;
    // The bullet belongs to the victim's own player and would heal a living bot, as
    // check_friendly_fire shows, so the unchanged health is due to death alone.
    victim.take_hit(heal);
    EXPECT_EQ(victim.health, before);
    // This frees the cells and destroys the bot; victim must not be used from here on.
    arena::remove_dead_bots(*a.game);
    EXPECT_FALSE(a.game->positions.find({5, 5}).has_value());
    EXPECT_FALSE(a.game->bots.contains(a.id_of("a_1")));
    return {"0"};
}

// Covers the whole life of a bomb: it passes over bots and walls, explodes at its target or when
// its lifetime ends, and does no harm to its own side. The wall at x = 10 runs through all rows,
// so there is no way around it.
Numbers check_bombs() {
    const arena::BotClassSpec& bomber_spec = spec_of(3);
    const arena::Map map =
        text_map({"..........#.........................", "..........#.........................",
                  "..........#.........................", "..........#.........................",
                  "..........#.........................", "..........#........................."});
    arena::BotPositions positions(map.width, map.height);
    auto bomber = make_bot(3, 0, 0, {2, 2}, map, positions);
    auto mate = make_bot(1, 1, 0, {15, 3}, map, positions);
    auto enemy = make_bot(1, 2, 1, {18, 4}, map, positions);
    auto blocker = make_bot(1, 3, 1, {6, 2}, map, positions);
    // Over the enemy at (6, 2) and the wall, exploding at (16, 2): both bots near it are in the
    // blast (the enemy only by its corner cell), the team mate is unharmed.
    auto bomb = fire(*bomber, {16, 2});
    std::vector<std::uint32_t> hits;
    int turns = 0;
    while (bomb->is_alive()) {
        // Each tick replaces the list, so after the loop it holds the hits of the explosion.
        hits = bomb->tick(map, positions);
        ++turns;
    }
    EXPECT_EQ(turns, 3);
    EXPECT_EQ(arena::to_cell(bomb->position), (Point{16, 2}));
    // The mate covers (16, 2) itself. The enemy at (18, 4) reaches the blast with its corner cell
    // (17, 3), one step diagonally from the centre. The blocker, id 3, is missing from the list
    // because the bomb flew over it.
    EXPECT_EQ(hits, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(bomb->damage, arena::explosion_damage);
    const std::int32_t before = mate->health;
    // Being in the hit list means standing in the blast; whether it hurts is decided in take_hit.
    // That is why the mate is listed but keeps its health.
    mate->take_hit(*bomb);
    enemy->take_hit(*bomb);
    EXPECT_EQ(mate->health, before);
    EXPECT_EQ(enemy->health,
              enemy->max_health - static_cast<std::int32_t>(arena::explosion_damage));
    // The bomber in its own blast is unharmed.
    bomber->shoot_cooldown = 0;
    // The target (3, 3) is the corner cell of the bomber's own body, so it is sure to be in the
    // blast.
    auto own = fire(*bomber, {3, 3});
    const auto own_hits = fly(*own, map, positions);
    EXPECT_EQ(own_hits, (std::vector<std::uint32_t>{0}));
    bomber->take_hit(*own);
    EXPECT_EQ(bomber->health, bomber->max_health);
    // A far target: the bomb explodes at the end of its lifetime, about speed x lifetime away.
    bomber->shoot_cooldown = 0;
    // The target is 33 cells away, farther than the bomb can fly, so its lifetime ends the flight.
    auto far = fire(*bomber, {35, 2});
    turns = 0;
    while (far->is_alive()) {
        (void)far->tick(map, positions);
        ++turns;
    }
    EXPECT_EQ(turns, static_cast<int>(bomber_spec.lifetime));
    // The bomber stands at x = 2 and the bomb flies level, so the distance is the difference in x.
    // The tolerance allows for float steps adding up.
    const float flown = far->position.x - 2.0F;
    EXPECT_NEAR(flown, bomber_spec.speed * static_cast<float>(bomber_spec.lifetime), 0.01F);
    return {num(bomber_spec.speed), num(bomber_spec.lifetime),
            num(bomber_spec.speed * static_cast<float>(bomber_spec.lifetime)),
            num(arena::explosion_damage), "3"};
}

// A mine is a bullet with speed 0. The check shows that it lies where its owner stood, waits there
// for its whole lifetime and is not used up by a hit.
Numbers check_mines() {
    const arena::BotClassSpec& miner_spec = spec_of(4);
    const arena::Map map = open_map(30, 12);
    arena::BotPositions positions(map.width, map.height);
    auto miner = make_bot(4, 0, 0, {8, 5}, map, positions);
    // The target lies well away from the miner, yet direction and speed are both zero, so the mine
    // stays at (8, 5).
    auto mine = fire(*miner, {20, 9});
    EXPECT_EQ(mine->speed, 0.0F);
    EXPECT_EQ(mine->direction, (arena::PointF{0.0F, 0.0F}));
    EXPECT_EQ(mine->lifetime, miner_spec.lifetime);
    miner->shoot_cooldown = 0;
    EXPECT_TRUE(miner->shoot(miner->position, 1).has_value()) << "a miner may aim at itself";
    // The miner walks away; an enemy steps over the cell and is hit once, the same turns on.
    miner->remove_from_positions(positions);
    auto enemy = make_bot(1, 1, 1, {9, 5}, map, positions);
    std::vector<std::uint32_t> hits;
    std::uint32_t turns = 0;
    while (mine->is_alive()) {
        // The enemy stands on the mine during all of these ticks but may appear in the list a
        // single time. The mine still runs for its full lifetime, as the turn count shows.
        for (const std::uint32_t id : mine->tick(map, positions)) {
            hits.push_back(id);
        }
        ++turns;
    }
    EXPECT_EQ(hits, (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(turns, miner_spec.lifetime);
    enemy->take_hit(*mine);
    EXPECT_EQ(enemy->health, enemy->max_health - static_cast<std::int32_t>(miner_spec.damage));
    // The miner on its own mine.
    arena::BotPositions own(map.width, map.height);
    // A fresh position table leaves out the enemy, so an empty hit list can only mean that the
    // mine spares its owner.
    auto alone = make_bot(4, 0, 0, {8, 5}, map, own);
    auto own_mine = fire(*alone, {8, 5});
    EXPECT_TRUE(fly(*own_mine, map, own).empty());
    return {num(miner_spec.speed), num(miner_spec.lifetime), num(miner_spec.damage)};
}

// Puts together what limits sight: tiles on the line, the shape of the disc and the number of body
// cells that must be visible. It uses the tracer directly where a single line matters and whole
// bots where the result for a body matters.
Numbers check_sight() {
    const arena::Map map =
        text_map({"..............................", "..............................",
                  ".......#......................", "......#.......o...............",
                  "..............o...............", "..............o...............",
                  "..............................", ".............................."});
    arena::BotPositions positions(map.width, map.height);
    auto viewer = make_bot(1, 0, 0, {2, 4}, map, positions);
    auto behind_obstacle = make_bot(1, 1, 1, {18, 4}, map, positions);
    // The obstacles at x = 14 fill rows 3 to 5, the same rows as the other bot's body, so it could
    // not be seen if they blocked sight.
    EXPECT_TRUE(seen_by(*viewer, 1, map, positions));
    // Two walls touching at a corner do not hide what lies diagonally beyond them.
    EXPECT_EQ(
        arena::trace(
            {5, 1}, {8, 4}, [&](Point p) { return map.blocks_sight(p); }, arena::trace_unlimited),
        (Point{8, 4}));
    // The wall cell that stops a line is reached.
    EXPECT_EQ(
        arena::trace(
            {6, 5}, {6, 0}, [&](Point p) { return map.blocks_sight(p); }, arena::trace_unlimited),
        (Point{6, 3}));
    // The disc: squared distance at most the radius squared.
    const auto disc = viewer->cells_in_sight();
    const std::int64_t r = viewer->vision_range;
    for (const Point c : disc) {
        EXPECT_LE(arena::length_squared(c - viewer->position), r * r);
    }
    EXPECT_EQ(
        std::ranges::count_if(
            arena::rect_points(viewer->position - Point{26, 26}, viewer->position + Point{26, 26}),
            [&](Point c) { return arena::length_squared(c - viewer->position) <= r * r; }),
        static_cast<std::ptrdiff_t>(disc.size()));
    // A bot is seen by one body cell: behind a wall but for one column.
    const arena::Map walled = text_map(
        {"..........#.......", "..........#.......", "..........#.......", "..........#.......",
         "..........#.......", "..................", ".................."});
    arena::BotPositions p2(walled.width, walled.height);
    auto v2 = make_bot(1, 0, 0, {2, 2}, walled, p2);
    auto hidden = make_bot(1, 1, 1, {14, 2}, walled, p2);
    EXPECT_FALSE(seen_by(*v2, 1, walled, p2));
    hidden->remove_from_positions(p2);
    auto peeking = make_bot(1, 2, 1, {14, 5}, walled, p2);
    // The wall ends at row 4. The line from (2, 2) to the body cell (13, 6) is near y = 4.9 at x =
    // 10 and passes below it, while the bot in rows 1 to 3 was fully behind it.
    EXPECT_TRUE(seen_by(*v2, 2, walled, p2));
    return {};
}

// A bot on cover is hidden from a distance, but at least one body cell in the open or a viewer
// close enough gives it away. Cover begins at x = 7, so in the first cases the viewer stands in
// the open and the other bot entirely on cover.
Numbers check_cover() {
    std::vector<std::string> rows(5, std::string(30, '.'));
    for (std::string& row : rows) {
        std::fill(row.begin() + 7, row.end(), 'c');
    }
    const arena::Map map = text_map(rows);
    const Point viewer_at{1, 2};
    struct Case {
        Point centre;
        bool seen;
    };
    // Nearest body cells 8 and 7 cells away, all on cover.
    const Case cases[] = {{{10, 2}, false}, {{9, 2}, true}};
    for (const Case& c : cases) {
        arena::BotPositions positions(map.width, map.height);
        auto viewer = make_bot(1, 0, 0, viewer_at, map, positions);
        auto other = make_bot(1, 1, 1, c.centre, map, positions);
        EXPECT_EQ(seen_by(*viewer, 1, map, positions), c.seen) << c.centre.x;
        if (c.seen) {
            // Ties the number returned below to the case that is seen, measured without the
            // server's sight code.
            EXPECT_EQ(nearest_cell_distance(viewer_at, c.centre), 7.0);
        }
    }
    // A bot with one body cell on open ground is seen from far away.
    std::vector<std::string> far_rows(5, std::string(30, 'c'));
    // Row 1 is open and the rest is cover. The bot at (20, 2) has its top row there, 17 or more
    // columns from the viewer, far beyond the 7 that apply to cover.
    far_rows[1] = std::string(30, '.');
    const arena::Map far_map = text_map(far_rows);
    arena::BotPositions far_positions(30, 5);
    auto far_viewer = make_bot(1, 0, 0, {2, 2}, far_map, far_positions);
    auto far_bot = make_bot(1, 1, 1, {20, 2}, far_map, far_positions);
    EXPECT_TRUE(seen_by(*far_viewer, 1, far_map, far_positions));
    // Bullets on cover are seen.
    arena::BulletSet bullets;
    bullets.emplace(0, std::make_unique<arena::BasicBullet>(Point{20, 3}, Point{25, 3}, 4.0F, 1, 1,
                                                            6.0F, 5, 0));
    // The bullet is on row 3, on cover and 18 columns away, where a bot standing wholly on cover
    // would be hidden.
    EXPECT_EQ(far_viewer->get_visible_bullets(far_map, bullets).size(), 1U);
    return {"7"};
}

// Checks that each of the four bots in the sight picture is seen or hidden for the reason the
// paragraph gives, and not by chance: near cover, behind an obstacle, far cover, behind a wall.
// The order of others is fixed by these expectations.
Numbers check_sight_picture() {
    const docs::SightScene scene = docs::sight_scene();
    EXPECT_EQ(scene.seen, (std::vector<bool>{true, true, false, false}));
    const Point viewer = scene.viewer.centre;
    const auto on = [&](Point centre, arena::TileType type) {
        return std::ranges::all_of(arena::rect_points(centre - Point{1, 1}, centre + Point{1, 1}),
                                   [&](Point c) { return scene.map.tile_at(c) == type; });
    };
    // Looks for a tile type in the columns between the two bots, over the rows that both bodies
    // span. It works to the right alone: for a centre left of the viewer the loop does not run and
    // the answer is false. It finds the tile, while scene.seen tells whether it blocks.
    const auto crosses = [&](Point centre, arena::TileType type) {
        for (std::int32_t x = viewer.x; x < centre.x; ++x) {
            for (const Point c : arena::rect_points({x, std::min(viewer.y, centre.y) - 1},
                                                    {x, std::max(viewer.y, centre.y) + 1})) {
                if (scene.map.tile_at(c) == type) {
                    return true;
                }
            }
        }
        return false;
    };
    const Point near_cover = scene.others[0].centre;
    const Point behind_obstacle = scene.others[1].centre;
    const Point far_cover = scene.others[2].centre;
    const Point behind_wall = scene.others[3].centre;
    EXPECT_TRUE(on(near_cover, arena::TileType::Cover));
    EXPECT_TRUE(on(far_cover, arena::TileType::Cover));
    EXPECT_TRUE(crosses(behind_obstacle, arena::TileType::Obstacle));
    EXPECT_TRUE(crosses(behind_wall, arena::TileType::Wall));
    const double near = nearest_cell_distance(viewer, near_cover);
    // On cover farther than 7 the bot is hidden although nothing stands in the line, the
    // counterpart of the near one.
    EXPECT_GT(nearest_cell_distance(viewer, far_cover), 7.0);
    EXPECT_EQ(scene.viewer.player, 0);
    return {num(viewer.x),
            num(viewer.y),
            num(near_cover.x),
            num(near_cover.y),
            num(near),
            num(behind_obstacle.x),
            num(behind_obstacle.y),
            num(far_cover.x),
            num(far_cover.y),
            "7",
            num(behind_wall.x),
            num(behind_wall.y)};
}

// Follows a ping from the order to the team mate's message: checked when made, held back until the
// lists rotate, shown for one turn and then dropped.
Numbers check_pings() {
    Arena a({"a_1", "a_2", "b_1"}, open_with_spawns(20, 12, 3));
    a.place(1, "a_1", {3, 3});
    a.place(1, "a_2", {10, 3});
    a.place(1, "b_1", {16, 8});
    a.game->spawn_queue.clear();
    const auto id = a.id_of("a_1");
    struct Case {
        Point at;
        std::uint32_t value;
        std::string log;
    };
    // The highest value is allowed and one more is refused; the map is 20 wide, so x = 20 is just
    // outside. The last two cases are the valid ones, which is why two pings are expected later.
    // Both lowest values, the corner and value 0, are among them.
    const Case cases[] = {
        {{5, 5}, arena::max_ping_value + 1, "which is too high"},
        {{-1, 3}, 1, "tried to ping outside map at -1, 3"},
        {{20, 3}, 1, "tried to ping outside map at 20, 3"},
        {{5, 5}, arena::max_ping_value, "pinged at 5, 5 with value 4"},
        {{0, 0}, 0, "pinged at 0, 0 with value 0"},
    };
    for (const Case& c : cases) {
        a.log.str("");
        arena::resolve_ping(*a.game, id, c.at, c.value);
        EXPECT_NE(a.log.str().find(c.log), std::string::npos) << a.log.str();
    }
    const auto team = owner_of(a, "a_1");
    const auto rival = owner_of(a, "b_1");
    EXPECT_TRUE(a.game->players.at(team).pings.empty()) << "not in the turn it is made";
    // Rotation is what turns the pings made in this turn into the ones a player can read, and the
    // second call below empties them again.
    arena::rotate_player_lists(*a.game);
    EXPECT_EQ(a.game->players.at(team).pings.size(), 2U);
    EXPECT_TRUE(a.game->players.at(rival).pings.empty());
    // The team mate's TURN of the next turn lists both pings; the rival's lists none.
    a.script(turn_answer(""));
    arena::play_bot_turn(*a.game, a.link, a.id_of("a_2"));
    // The pings appear in the order in which they were made.
    EXPECT_NE(a.sent.str().find("PINGS 2\n5 5 4 1\n0 0 0 1\n"), std::string::npos) << a.sent.str();
    a.script(turn_answer(""));
    arena::play_bot_turn(*a.game, a.link, a.id_of("b_1"));
    EXPECT_NE(a.sent.str().find("PINGS 0\n"), std::string::npos) << a.sent.str();
    arena::rotate_player_lists(*a.game);
    EXPECT_TRUE(a.game->players.at(team).pings.empty()) << "gone the turn after";
    return {"0", num(arena::max_ping_value)};
}

// One turn of a game in which a bullet kills a bot, a bot spawns, a zone is held and a bot
// answers with its orders in reverse: the runner's messages and the log show the order.
Numbers check_turn_order() {
    Arena a({"a_1", "b_1", "b_2"},
            text_map({"....................", "..S.................", "....................",
                      "....................", "..........Z.........", "....................",
                      "...............S....", "....................", "..S................."}));
    arena::Game& game = *a.game;
    game.zones = arena::build_zones(game.map);
    const auto a1 = a.id_of("a_1");
    const auto b1 = a.id_of("b_1");
    const auto b2 = a.id_of("b_2");
    // b_2 stays queued for this turn; a_1 and b_1 are on the map.
    arena::Bot& shooter = a.place(1, "a_1", {10, 4});
    arena::Bot& victim = a.place(1, "b_1", {16, 4});
    // The two bots placed by hand must leave the queue, or they would be due to spawn a second
    // time.
    std::erase_if(game.spawn_queue, [&](const arena::SpawnEntry& e) { return e.bot_id != b2; });
    game.initialised_bots = {a1, b1, b2};
    // One point of health makes any hit deadly, so the death falls in the bullet step of this
    // turn.
    victim.health = 1;
    // Two bullets reach a_1 at full health: b's shot (fired first) hurts, then a's heal helps.
    game.bullets.emplace(0, std::make_unique<arena::BasicBullet>(Point{16, 4}, Point{15, 4}, 4.0F,
                                                                 victim.player, b1, 6.0F, 5, 0));
    game.bullets.emplace(1, std::make_unique<arena::BasicBullet>(Point{4, 4}, Point{5, 4}, -2.0F,
                                                                 shooter.player, 99, 10.0F, 3, 1));
    game.bullets.emplace(2, std::make_unique<arena::BasicBullet>(Point{4, 4}, Point{5, 4}, 4.0F,
                                                                 shooter.player, 99, 20.0F, 3, 2));
    // The orders stand in the reverse of the order in which they are to be carried out, so
    // following the lines as written would fail the check.
    const std::string orders = turn_answer("PING 1 1 3\nMOVE 10 5\nSHOOT 3 3\n");
    // Replies are used up in the order of the questions. b_2 is asked for its class while
    // spawning, before any bot acts; then a_1 and b_2 act by ascending id, which is why their
    // order depends on the ids. The last ok is left for what the turn sends after the bots.
    a.script(init_answer("1") + (a1 < b2 ? orders + turn_answer("") : turn_answer("") + orders) +
             ok);
    arena::play_turn(game, a.link);
    const std::string log = a.log.str();
    const std::string sent = a.sent.str();
    // 1: bullets in firing order (hurt, then heal, on a bot at full health: -2 in all).
    EXPECT_EQ(shooter.health, shooter.max_health - 2);
    // 2 before 3 and 3 before 6: the death, then the spawn, then the bots' turns.
    const auto died = log.find("Bot b_1 died");
    const auto spawned = log.find("Spawning bot b_2");
    const auto acting = log.find("is taking is turn");
    EXPECT_TRUE(died < spawned && spawned < acting) << log;
    EXPECT_LT(sent.find("Player init"), sent.find("[STARTING TURN 0]"));
    // 5 before 6: the zone went to a_1's player before a_1 stepped (out of it and back).
    EXPECT_EQ(game.players.at(shooter.player).score, game.zones.front().points);
    // 6: shot, move, ping, whatever the order of the lines.
    const auto shot = log.find("shot at 3, 3");
    const auto moved = log.find("moved to 10, 5");
    const auto pinged = log.find("pinged at 1, 1");
    // find gives the largest possible value for a text that is missing, which would pass as the
    // latest position. The last condition rules that out, and with it a missing shot or move fails
    // as well.
    EXPECT_TRUE(shot < moved && moved < pinged && pinged != std::string::npos) << log;
    // 7: the ping is the team's for the next turn.
    EXPECT_EQ(game.players.at(shooter.player).pings.size(), 1U);
    return {};
}

// Plays the results of the turn order that matter to a player: a bot killed by a bullet no longer
// acts, a step into a zone pays from the next turn, and a bot that enters inside a zone scores at
// once.
Numbers check_turn_order_consequences() {
    Arena a({"a_1", "b_1"},
            text_map({"S...................", "....................", "....................",
                      "..........Z.........", "....................", "...................S"}));
    arena::Game& game = *a.game;
    game.zones = arena::build_zones(game.map);
    arena::Bot& walker = a.place(1, "a_1", {1, 3});
    arena::Bot& doomed = a.place(1, "b_1", {16, 3});
    // Without a queue nobody spawns, so the script needs no class choices.
    game.spawn_queue.clear();
    doomed.health = 1;
    game.bullets.emplace(0, std::make_unique<arena::BasicBullet>(Point{19, 3}, Point{18, 3}, 4.0F,
                                                                 walker.player, 99, 6.0F, 5, 0));
    // At (1, 3) the walker's nearest cell is 8 from the zone's centre; its step in turn 0
    // brings that cell to 7, inside.
    const std::uint16_t team = walker.player;
    // There is one answer for two bots, because the doomed one must not be asked.
    a.script(turn_answer("MOVE 2 3\n") + ok);
    arena::play_turn(game, a.link);
    EXPECT_EQ(a.sent.str().find("b_1 [STARTING TURN"), std::string::npos)
        << "killed in the bullet phase, the bot did not act";
    EXPECT_EQ(game.players.at(team).score, 0) << "stepped in after the zones were scored";
    // The turn number is set by hand here, as these checks call play_turn directly instead of run.
    game.turn = 1;
    a.script(turn_answer("") + ok);
    arena::play_turn(game, a.link);
    // The walker gives no order in this turn, so the points come from where it stood when the turn
    // began.
    EXPECT_EQ(game.players.at(team).score, game.zones.front().points);
    // A bot entering on a spawn point inside a zone counts in the same turn.
    Arena s({"c_1"}, text_map({".......", ".S.Z...", "......."}));
    s.game->zones = arena::build_zones(s.game->map);
    // The spawn point is two cells from the zone's centre, so the entering body reaches the disc.
    // Its turn answer is empty: the score comes from the spawn and not from a move.
    s.script(init_answer("1") + turn_answer("") + ok);
    arena::play_turn(*s.game, s.link);
    EXPECT_EQ(s.player_named("c").score, s.game->zones.front().points);
    return {};
}

// Lists placements around one zone with the player who should control it. The rule they show is a
// strict majority over each other player: the highest count of bots wins, and an equal highest
// count gives the zone to nobody.
Numbers check_zones() {
    const arena::Map map = open_map(40, 40);
    const arena::Zone zone{{20, 20}, arena::zone_radius, 25};
    struct Case {
        std::vector<std::pair<std::uint16_t, Point>> bots;
        // Empty when nobody controls the zone.
        std::optional<std::uint16_t> winner;
    };
    const std::int32_t r = zone.radius;
    // In the first case the nearest cell is r from the centre and counts. In the second it is (25,
    // 25), at 25 + 25 = 50, just over 49 for a radius of 7. Then one bot each gives no winner and
    // two against one wins. In the last case the counts are 1, 2 and 2, so the two leaders tie.
    const Case cases[] = {
        // A body cell at squared distance r * r counts; one at r * r + 1 does not.
        {{{0, {20 + r + 1, 20}}}, 0},
        {{{0, {20 + 5 + 1, 20 + 5 + 1}}}, std::nullopt},
        {{{0, {20, 20}}, {1, {24, 20}}}, std::nullopt},
        {{{0, {20, 20}}, {0, {16, 20}}, {1, {24, 20}}}, 0},
        // 1, 1, 2 for three owners: the third wins; 1 + 1 against 1: tie broken by nobody.
        {{{0, {14, 20}}, {1, {17, 20}}, {2, {20, 20}}, {2, {23, 20}}}, 2},
        {{{0, {14, 20}}, {1, {17, 20}}, {2, {20, 23}}, {1, {23, 20}}, {2, {26, 20}}}, std::nullopt},
    };
    for (const Case& c : cases) {
        arena::BotPositions positions(map.width, map.height);
        std::vector<std::unique_ptr<arena::Bot>> bots;
        bots.reserve(c.bots.size());
        std::uint32_t id = 0;
        for (const auto& [player, at] : c.bots) {
            bots.push_back(make_bot(1, id++, player, at, map, positions));
        }
        const auto controller = arena::zone_controller(zone, positions);
        // Compares first whether there is a winner at all; the index is compared just when both
        // sides have one, so neither is read while empty.
        EXPECT_EQ(controller.has_value(), c.winner.has_value()) << c.bots.size();
        if (controller && c.winner) {
            EXPECT_EQ(controller->first, *c.winner);
        }
    }
    // A bot counts once however many of its cells are in the disc.
    arena::BotPositions positions(map.width, map.height);
    auto one = make_bot(1, 0, 0, {20, 20}, map, positions);
    // All nine cells of this bot lie in the disc, so counting cells would give 9.
    EXPECT_EQ(arena::zone_control_counts(zone, positions).at(0), 1U);
    return {num(r), num(r * r)};
}

// Checks the zone picture: two bots counted, one of each player, and a third just outside, so the
// zone scores for nobody. The squared distances are returned as well, which lets the page show the
// arithmetic.
Numbers check_zone_picture() {
    const docs::ZoneScene scene = docs::zone_scene();
    EXPECT_EQ(scene.counted, (std::vector<bool>{true, true, false}));
    EXPECT_FALSE(scene.scored);
    const Point centre = scene.zone.position;
    // Finds the body cell nearest to the zone's centre, the one that decides whether the bot
    // counts. Of several equally near cells the first is kept, and the body's centre wins over
    // them all if it is as near.
    const auto nearest = [&](Point at) {
        Point best = at;
        for (const Point c : arena::rect_points(at - Point{1, 1}, at + Point{1, 1})) {
            if (arena::length_squared(c - centre) < arena::length_squared(best - centre)) {
                best = c;
            }
        }
        return best;
    };
    const Point a = scene.bots[0].centre;
    const Point b = scene.bots[1].centre;
    const Point out = scene.bots[2].centre;
    const Point a_cell = nearest(a);
    const Point out_cell = nearest(out);
    EXPECT_EQ(scene.bots[0].player, 0);
    EXPECT_EQ(scene.bots[1].player, 1);
    EXPECT_EQ(scene.bots[2].player, 1);
    return {num(scene.zone.points),
            num(centre.x),
            num(centre.y),
            num(a.x),
            num(a.y),
            num(a_cell.x),
            num(a_cell.y),
            num(arena::length_squared(a_cell - centre)),
            num(b.x),
            num(b.y),
            num(out.x),
            num(out.y),
            num(out_cell.x),
            num(out_cell.y),
            num(arena::length_squared(out_cell - centre))};
}

// Plays three turns in which a kill happens and expects the score to grow by the zone's points
// each time. If a kill or damage paid anything, the first turn would stand out from the other two.
Numbers check_only_zones_score() {
    Arena a({"a_1", "b_1"},
            text_map({"S...................", "....................", "..........Y.........",
                      "....................", "...................S"}));
    arena::Game& game = *a.game;
    game.zones = arena::build_zones(game.map);
    arena::Bot& keeper = a.place(1, "a_1", {10, 2});
    arena::Bot& victim = a.place(1, "b_1", {17, 2});
    // Just the keeper is left to answer later on. The three turns must stay below the respawn
    // delay, since a returning victim would ask for a class that the script does not supply.
    game.spawn_queue.clear();
    // The victim's object goes when it dies; its player index stays.
    const std::uint16_t keeper_player = keeper.player;
    const std::uint16_t victim_player = victim.player;
    victim.health = 1;
    // b's bullet hurts the keeper, the keeper's kills b: only the zone's points count.
    game.bullets.emplace(0, std::make_unique<arena::BasicBullet>(Point{2, 2}, Point{3, 2}, 4.0F,
                                                                 keeper_player, 99, 30.0F, 5, 0));
    // Comparing with the score of the turn before checks each gain by itself, not just the sum at
    // the end.
    std::int32_t last = 0;
    for (std::uint32_t turn = 0; turn < 3; ++turn) {
        game.turn = turn;
        a.script(turn_answer("") + ok);
        arena::play_turn(game, a.link);
        const std::int32_t score = game.players.at(keeper_player).score;
        EXPECT_EQ(score, last + game.zones.front().points);
        EXPECT_EQ(game.players.at(victim_player).score, 0);
        last = score;
    }
    return {};
}

// Lets four bots of all four classes enter in one turn and checks where they stand. The spawn
// points form two pairs, (1, 1) with (5, 1) and (12, 3) with (16, 3).
Numbers check_spawn() {
    Arena b({"a_1", "a_2", "b_1", "b_2"},
            text_map({"....................", ".S...S..............", "....................",
                      "............S...S...", "...................."}));
    b.script(init_answer("1") + init_answer("2") + init_answer("4") + init_answer("3"));
    arena::spawn_due_bots(*b.game, b.link);
    // With a bot missing, the comparison of the pairs below would mean little, so the check ends
    // here.
    if (b.game->bots.size() != 4U) {
        ADD_FAILURE() << "not every bot entered";
        return {};
    }
    for (const auto& [id, bot] : b.game->bots) {
        EXPECT_EQ(bot->position, b.game->spawn_position_of(id));
    }
    // Each player's two bots got two neighbouring spawn points.
    for (const std::string owner : {"a", "b"}) {
        const Point p1 = b.game->spawn_position_of(b.id_of(owner + "_1"));
        const Point p2 = b.game->spawn_position_of(b.id_of(owner + "_2"));
        // Points of a pair are 4 apart, squared 16. The closest two from different pairs are (5,
        // 1) and (12, 3), at 49 + 4 = 53, so 16 proves that both bots of a player got the same
        // pair.
        EXPECT_EQ(arena::length_squared(p1 - p2), 16) << owner;
    }
    return {};
}

// A spawn point that is partly occupied costs both bots their lives, even on the same team. The
// check plays it once with a mate that reaches into the block and once with a mate one cell
// farther away.
Numbers check_spawn_kill() {
    Arena a({"a_1", "a_2"}, text_map({"..........", ".S......S.", ".........."}));
    arena::Game& game = *a.game;
    const auto entering = a.id_of("a_1");
    const Point spawn = game.spawn_position_of(entering);
    // A team mate with one body cell in the 3 x 3 block around the spawn point.
    const Point mate_at = spawn + Point{spawn.x < 5 ? 2 : -2, 0};
    arena::Bot& mate = a.place(1, "a_2", mate_at);
    std::erase_if(game.spawn_queue,
                  [&](const arena::SpawnEntry& e) { return e.bot_id != entering; });
    a.script(init_answer("1"));
    arena::spawn_due_bots(game, a.link);
    // The mate is dead but still in the game until the next call removes it, so the reference is
    // valid here and not after it.
    EXPECT_FALSE(mate.is_alive());
    EXPECT_FALSE(game.bots.contains(entering));
    arena::remove_dead_bots(game);
    // Both have to be waiting again: the entering bot, and the mate once it is removed.
    if (!(game.spawn_queue.size() == 2U)) {
        ADD_FAILURE() << "game.spawn_queue.size() == 2U";
        return {};
    }
    bool retries_next_turn = false;
    for (const arena::SpawnEntry& e : game.spawn_queue) {
        // The bot that failed to enter is due in the very next turn and does not wait for the
        // respawn delay.
        retries_next_turn |= e.bot_id == entering && e.spawn_turn == game.turn + 1;
    }
    EXPECT_TRUE(retries_next_turn);
    // A bot just outside the block is safe.
    Arena b({"a_1", "a_2"}, text_map({"...........", ".S.......S.", "..........."}));
    const auto e2 = b.id_of("a_1");
    const Point s2 = b.game->spawn_position_of(e2);
    // Three cells away the body begins one column beyond the block: for spawn (1, 1) it spans x 3
    // to 5.
    arena::Bot& safe = b.place(1, "a_2", s2 + Point{s2.x < 5 ? 3 : -3, 0});
    std::erase_if(b.game->spawn_queue, [&](const arena::SpawnEntry& e) { return e.bot_id != e2; });
    b.script(init_answer("1"));
    arena::spawn_due_bots(*b.game, b.link);
    EXPECT_TRUE(safe.is_alive());
    EXPECT_TRUE(b.game->bots.contains(e2));
    return {"3"};
}

// Kills a bot in turn 10 and asks for spawns in each later turn, so that returning too early fails
// as clearly as returning too late.
Numbers check_respawn() {
    Arena a({"a_1", "b_1"}, text_map({"..........", ".S......S.", ".........."}));
    arena::Game& game = *a.game;
    a.script(init_answer("1") + init_answer("1"));
    arena::spawn_due_bots(game, a.link);
    const auto id = a.id_of("a_1");
    if (!(game.bots.contains(id))) {
        ADD_FAILURE() << "game.bots.contains(id)";
        return {};
    }
    // Its bullet is in flight when it dies.
    game.bullets.emplace(0, std::make_unique<arena::BasicBullet>(Point{1, 1}, Point{8, 1}, 4.0F,
                                                                 game.owner_of.at(id), id, 6.0F, 5,
                                                                 0));
    game.bots.at(id)->health = 0;
    game.turn = 10;
    arena::remove_dead_bots(game);
    // The bullet outlives its shooter: removing the dead bot must not remove what it fired.
    EXPECT_TRUE(game.bullets.contains(0));
    const std::uint32_t due = 10 + arena::respawn_delay;
    for (std::uint32_t turn = 11; turn <= due; ++turn) {
        game.turn = turn;
        // A class choice is ready in each round, so a bot that came back early would be able to
        // enter and be noticed.
        a.script(init_answer("3"));
        arena::spawn_due_bots(game, a.link);
        EXPECT_EQ(game.bots.contains(id), turn == due) << turn;
    }
    const std::string init = a.sent.str();
    // The message must open with the respawn turn, so nothing was sent before it in that round.
    // This relies on script starting the record of sent messages afresh.
    EXPECT_TRUE(init.starts_with("TO PLAYER a_1 Player init\nINIT " + num(due) + "\nSPAWN_INFO"))
        << init;
    EXPECT_EQ(game.bots.at(id)->get_class_id(), 3) << "another class this time";
    EXPECT_EQ(game.bots.at(id)->position, game.spawn_position_of(id));
    return {num(arena::respawn_delay)};
}

// A bot that gives no usable class choice is lost for the whole match: it does not enter, is not
// queued again and gets no further messages. Each case uses a new arena, because the loss is
// final.
Numbers check_failed_init() {
    struct Case {
        std::string replies;
    };
    const std::string first = num(arena::bot_classes.front().class_id);
    const std::string last = num(arena::bot_classes.back().class_id);
    // The valid ids run from the first to the last entry of the table, so the last two cases miss
    // the range by one at either end.
    const Case cases[] = {
        {"OK\n.\nFAILED\n.\n"}, // no answer in time
        {init_answer("x")},     // not a number
        {init_answer("0")},     // below the first class
        {init_answer(num(arena::bot_classes.back().class_id + 1))},
    };
    for (const Case& c : cases) {
        Arena a({"a_1", "a_2"}, text_map({"..........", ".S......S.", ".........."}));
        arena::Game& game = *a.game;
        // The front of the queue is asked first and so receives the bad reply; the valid one then
        // goes to the team mate.
        const auto lost = game.spawn_queue.front().bot_id;
        a.script(c.replies + init_answer(first));
        arena::spawn_due_bots(game, a.link);
        EXPECT_FALSE(game.bots.contains(lost)) << c.replies;
        EXPECT_EQ(game.bots.size(), 1U) << "the team mate plays on";
        for (const arena::SpawnEntry& e : game.spawn_queue) {
            EXPECT_NE(e.bot_id, lost) << "queued again";
        }
        // Later turns send it nothing.
        a.script(turn_answer("") + ok + turn_answer("") + ok);
        for (std::uint32_t turn = 1; turn <= 2; ++turn) {
            game.turn = turn;
            arena::play_turn(game, a.link);
        }
        const std::string lost_name = lost == a.id_of("a_1") ? "a_1" : "a_2";
        EXPECT_EQ(a.sent.str().find("TO PLAYER " + lost_name), std::string::npos);
    }
    return {first, last};
}

// Covers the two things that close a match: all turns are played even when nobody is left, and
// players with equal scores share a rank. The default number of turns comes from the match
// settings.
Numbers check_end() {
    const gridarena::MatchSpec defaults{};
    // All turns are played, with or without bots.
    for (const std::uint32_t turns : {0U, 3U}) {
        Arena a({"a_1"}, text_map({"...", ".S.", "..."}));
        a.game->turn_limit = turns;
        // 9 is beyond the class table, so the match goes on without any bot.
        std::string replies = init_answer("9"); // the only bot is lost at once
        // Two more than the number of turns, so the replies last for all that is sent in the
        // match.
        for (std::uint32_t i = 0; i <= turns + 1; ++i) {
            replies += ok;
        }
        a.script(replies);
        arena::run(*a.game, a.link);
        EXPECT_EQ(a.game->turn, turns);
        std::size_t frames = 0;
        for (std::size_t at = a.sent.str().find("TO OBSERVER"); at != std::string::npos;
             at = a.sent.str().find("TO OBSERVER", at + 1)) {
            ++frames;
        }
        EXPECT_EQ(frames, turns + 1);
    }
    std::vector<gridarena::PlayerReport> players(4);
    players[0].name = "a";
    players[1].name = "b";
    players[2].name = "c";
    players[3].name = "d";
    // Sorts the players in place by falling score. 30, 30, 10 and 5 give ranks 1, 1, 3 and 4: the
    // tie uses up rank 2, and b stays before c as in the input.
    gridarena::rank_players(players, {{"a", 10}, {"b", 30}, {"c", 30}, {"d", 5}});
    std::vector<std::pair<std::string, int>> ranks;
    ranks.reserve(players.size());
    for (const auto& p : players) {
        // Ranks start at 1, so a player left without one appears as 0 and fails the comparison.
        ranks.emplace_back(p.name, p.rank.value_or(0));
    }
    EXPECT_EQ(ranks,
              (std::vector<std::pair<std::string, int>>{{"b", 1}, {"c", 1}, {"a", 3}, {"d", 4}}));
    return {num(defaults.turns)};
}

// Connects the names in the markers to the functions. A new check needs an entry here and a
// paragraph on the page; the first test fails if either is absent. Names must fit the marker
// pattern of lower-case letters and hyphens.
const std::map<std::string, std::function<Numbers()>>& checks() {
    static const std::map<std::string, std::function<Numbers()>> all{
        {"none", check_none},
        {"coordinates", check_coordinates},
        {"outside-is-wall", check_outside_is_wall},
        {"zone-colours", check_zone_colours},
        {"body", check_body},
        {"move", check_move},
        {"act-in-id-order", check_act_in_id_order},
        {"cooldown", check_cooldown},
        {"shoot", check_shoot},
        {"shot-before-move", check_shot_before_move},
        {"bullet-line", check_bullet_line},
        {"bullet-stops", check_bullet_stops},
        {"shot-picture", check_shot_picture},
        {"friendly-fire", check_friendly_fire},
        {"death", check_death},
        {"bombs", check_bombs},
        {"mines", check_mines},
        {"sight", check_sight},
        {"cover", check_cover},
        {"sight-picture", check_sight_picture},
        {"pings", check_pings},
        {"turn-order", check_turn_order},
        {"turn-order-consequences", check_turn_order_consequences},
        {"zones", check_zones},
        {"zone-picture", check_zone_picture},
        {"only-zones-score", check_only_zones_score},
        {"spawn", check_spawn},
        {"spawn-kill", check_spawn_kill},
        {"respawn", check_respawn},
        {"failed-init", check_failed_init},
        {"end", check_end},
    };
    return all;
}

// Compares page and checks in both directions. Each paragraph is run through the check it names
// and must state exactly the returned numbers, so a number too many fails as well as one too few.
// Afterwards each check must have been used, which catches a paragraph that was deleted.
TEST(RulesPage, EveryParagraphIsCheckedAndStatesOnlyTheNumbersItsCheckConfirms) {
    std::set<std::string> used;
    for (const Block& block : blocks_of(page())) {
        SCOPED_TRACE("block closed by check '" + block.check + "':\n" + block.text);
        // This and the next assertion end the test at once, since without a known check there is
        // nothing to run; the paragraphs after it are then not looked at.
        ASSERT_FALSE(block.check.empty()) << "prose without a check marker";
        const auto check = checks().find(block.check);
        ASSERT_NE(check, checks().end()) << "no check of that name";
        // insert reports false when the name was there already, which is allowed for "none" alone.
        EXPECT_TRUE(used.insert(block.check).second || block.check == "none")
            << "two blocks share a check";
        // A throw from make_bot or from an at lookup fails this paragraph with its text shown, and
        // the loop goes on with the next.
        try {
            EXPECT_EQ(numbers_in(block.text), check->second());
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the check threw: " << e.what();
        }
    }
    for (const auto& [name, check] : checks()) {
        EXPECT_TRUE(used.contains(name)) << "check '" << name << "' has no paragraph";
    }
}

// Rows are matched to classes by position, so the page must list them in the server's order. Cells
// are compared as text, sign included, so a healing class needs its damage written as a negative
// number.
TEST(RulesPage, TheClassTableIsTheServers) {
    const auto rows = table_rows(page(), "classes");
    ASSERT_EQ(rows.size(), arena::bot_classes.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& r = rows[i];
        const arena::BotClassSpec& bot_class = arena::bot_classes[i];
        SCOPED_TRACE(bot_class.class_name);
        // Ends the test before a short row is read past its end.
        ASSERT_GE(r.size(), 10U);
        EXPECT_EQ(r[0], num(bot_class.class_id));
        EXPECT_EQ(r[1], bot_class.class_name);
        EXPECT_EQ(r[2], num(bot_class.health));
        EXPECT_EQ(r[3], num(bot_class.vision_range));
        EXPECT_EQ(r[4], num(bot_class.cooldown));
        EXPECT_EQ(r[5], num(bot_class.damage));
        EXPECT_EQ(r[6], num(bot_class.speed));
        EXPECT_EQ(r[7], num(bot_class.lifetime));
        // The range is not stored anywhere but follows from speed and lifetime, so a change to
        // either must also change this column.
        EXPECT_EQ(r[8], num(bot_class.speed * static_cast<float>(bot_class.lifetime)));
        // The shot's words name its kind.
        const std::string kind = bot_class.bullet_type == 2 ? "bomb"
                                 : bot_class.speed == 0     ? "mine"
                                                            : "bullet";
        EXPECT_NE(r[9].find(kind), std::string::npos) << r[9];
        // The description may hold no digit, because a number written there would not be compared
        // with anything.
        EXPECT_EQ(r[9].find_first_of("0123456789"), std::string::npos);
    }
}

// The first column is the tile's index in the server's table, the next two are its name and
// colours, and the last three say what it blocks. Each colour named is sent through the server's
// decoding and must lead back to the row it stands in.
TEST(RulesPage, TheTileTableIsTheServers) {
    const std::map<std::string, arena::Rgb> colours{
        {"white", {255, 255, 255}}, {"black", {0, 0, 0}},       {"blue", {0, 0, 255}},
        {"green", {0, 255, 0}},     {"magenta", {255, 0, 255}}, {"red", {255, 0, 0}},
        {"orange", {255, 165, 0}},  {"yellow", {255, 255, 0}}};
    const auto rows = table_rows(page(), "tiles");
    ASSERT_EQ(rows.size(), arena::tile_properties.size());
    std::set<std::string> named;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& r = rows[i];
        ASSERT_GE(r.size(), 6U);
        EXPECT_EQ(r[0], num(i));
        const arena::TileProperties props = arena::tile_properties[i];
        const auto yes = [](bool b) { return std::string(b ? "yes" : "no"); };
        EXPECT_EQ(r[3], yes(props.blocks_movement())) << r[1];
        EXPECT_EQ(r[4], yes(props.blocks_sight())) << r[1];
        EXPECT_EQ(r[5], yes(props.blocks_bullets())) << r[1];
        // Commas become spaces so that "red, orange, yellow" splits into plain words.
        std::istringstream words(std::regex_replace(r[2], std::regex(","), " "));
        std::string colour;
        while (words >> colour) {
            ASSERT_TRUE(colours.contains(colour)) << colour;
            const auto decoded = arena::lookup_colour(colours.at(colour));
            ASSERT_TRUE(decoded.has_value()) << colour;
            EXPECT_EQ(static_cast<std::size_t>(decoded->type), i) << colour;
            named.insert(colour);
        }
    }
    // Each name was shown above to be a colour the server knows, so equal numbers mean that none
    // is left out. Counting names in a set keeps a colour listed twice from hiding a missing one.
    EXPECT_EQ(named.size(), arena::colour_table.size()) << "every colour of the server is named";
}

// Draws the pictures anew and compares them byte for byte with the files next to the page.
// Anything that changes a scene, the drawing or the PNG encoding therefore calls for redrawing
// them.
TEST(RulesPage, ThePicturesAreDrawnFromTheServersPositions) {
    const auto folder = std::filesystem::temp_directory_path() / "docs-rules-pictures";
    // draw_pictures needs an existing folder; creating one that is already there does no harm.
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(docs::draw_pictures(folder.string()).has_value());
    const std::string text = page();
    for (const std::string& name : docs::picture_names()) {
        // A picture that is drawn but not linked from the page fails here.
        EXPECT_NE(text.find("(pictures/" + name + ")"), std::string::npos) << name;
        EXPECT_EQ(read_file(folder / name),
                  read_file(std::filesystem::path(DOCS_DIR) / "pictures" / name))
            << name << " differs from what the scene draws now; redraw it with "
            << "build/release/docs_pictures docs/pictures";
    }
    std::filesystem::remove_all(folder);
}

// Tests the reader itself on a small page, because a reader that overlooked prose or numbers would
// let the other tests pass without checking anything.
TEST(RulesPage, TheReaderFindsBlocksNumbersAndUnmarkedProse) {
    const auto blocks = blocks_of("# Head 1\n\nSome 3 x 3 text at (10, 7).\n<!-- check: a -->\n"
                                  "| 1 | 2 |\n\n1. first 8\n2. [link](pictures/p2.png) 0.5\n"
                                  "<!-- check: b -->\nleft over\n");
    ASSERT_EQ(blocks.size(), 3U);
    EXPECT_EQ(blocks[0].check, "a");
    // The 1 of the heading is left out and "3 x 3" counts once. The second block loses its list
    // numbers 1 and 2, the 2 in the file name and the table row, which leaves 8 and 0.5.
    EXPECT_EQ(numbers_in(blocks[0].text), (Numbers{"3", "10", "7"}));
    EXPECT_EQ(numbers_in(blocks[1].text), (Numbers{"8", "0.5"}));
    EXPECT_EQ(blocks[2].check, "");
}

} // namespace
