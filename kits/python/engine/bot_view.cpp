/*
 * Turns a bot's INIT and TURN messages into the arrays a learner reads (grid, state and mask), and
 * its chosen move and act back into order text. init() reads the map and zones and finds or makes
 * the Terrain for them, turn() replaces everything that changes from turn to turn, and the fill
 * and can methods only read what those two stored. A turn is refused until an INIT has brought a
 * map. The mask and the written orders rest on the same can_move() and can_act(), so an act the
 * mask forbids is never written. A Terrain is constant once made and may be shared by many views.
 */
#include "bot_view.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gridarena/kit.hpp>

namespace gridarena::env {

namespace {

// Reads a message line by line and number by number, as the server writes it: single spaces,
// line feeds, decimal integers and general-notation floats. Anything else is an error.
class Reader {
public:
    // The text is only viewed, not copied, so it must outlive the reader.
    explicit Reader(std::string_view text) : text_(text) {}

    [[nodiscard]] bool at_end() const { return at_ >= text_.size(); }
    [[nodiscard]] const std::string& error() const { return error_; }
    [[nodiscard]] bool failed() const { return !error_.empty(); }

    // "KEYWORD n" as a line of its own: n.
    long header(std::string_view keyword) {
        if (!at_word(keyword)) {
            fail("expected " + std::string(keyword));
            return 0;
        }
        at_ += keyword.size();
        const long count = integer();
        end_line();
        // A missing keyword, a bad number and a negative count all come back as 0 with the error
        // kept, so a caller's loop up to the count does nothing and the error is looked at once,
        // later.
        return count < 0 ? (fail("negative count after " + std::string(keyword)), 0) : count;
    }

    // Whether the next word is `word`: compared in place, as a message's words are few and
    // known.
    [[nodiscard]] bool at_word(std::string_view word) const {
        // substr() throws for a start past the end; the clamp makes a used-up text compare as
        // empty instead.
        const std::string_view rest = text_.substr(std::min(at_, text_.size()));
        return rest.starts_with(word) && (rest.size() == word.size() || rest[word.size()] == ' ' ||
                                          rest[word.size()] == '\n');
    }

    long integer() {
        skip_space();
        long value = 0;
        const char* begin = text_.data() + at_;
        const char* end = text_.data() + text_.size();
        // Most numbers of a message are a few digits, read here; a longer one, which might
        // not fit, is left to from_chars.
        const char* digits = begin != end && *begin == '-' ? begin + 1 : begin;
        const char* ptr = digits;
        // Nine digits at most, 999999999, fit a long of 32 bits, so this loop cannot overflow.
        while (ptr != end && ptr - digits < 9 && *ptr >= '0' && *ptr <= '9') {
            value = 10 * value + (*ptr++ - '0');
        }
        // The short way counts only if the digits ended here. For "-42 " ptr stops at the space,
        // three characters are taken and -42 is returned. A tenth digit, a lone "-" or no digit at
        // all falls through to from_chars, which starts again from begin.
        if (ptr != digits && (ptr == end || *ptr < '0' || *ptr > '9')) {
            at_ += static_cast<std::size_t>(ptr - begin);
            return digits == begin ? value : -value;
        }
        const auto [last, ec] = std::from_chars(begin, end, value);
        if (ec != std::errc{}) {
            fail("expected a number");
            return 0;
        }
        at_ += static_cast<std::size_t>(last - begin);
        return value;
    }

    float real() {
        skip_space();
        float value = 0;
        const char* begin = text_.data() + at_;
        const char* end = text_.data() + text_.size();
        const auto [ptr, ec] = std::from_chars(begin, end, value);
        if (ec != std::errc{}) {
            fail("expected a number");
            return 0;
        }
        at_ += static_cast<std::size_t>(ptr - begin);
        return value;
    }

    // Takes a number whose value is not needed: the characters real() would take, found
    // without making a float of them.
    void skip_real() {
        skip_space();
        const char* begin = text_.data() + at_;
        const char* end = text_.data() + text_.size();
        auto digits = [end](const char* at) {
            while (at != end && *at >= '0' && *at <= '9') {
                ++at;
            }
            return at;
        };
        const char* at = begin != end && *begin == '-' ? begin + 1 : begin;
        const char* whole = digits(at);
        const char* fraction = whole;
        if (fraction != end && *fraction == '.') {
            fraction = digits(fraction + 1);
        }
        // With digits before the point one character is enough ("5" or "5."); without them it
        // takes the point and a digit, so ".5" passes and "." does not. Nothing has been taken yet
        // at this point, so real() starts on the same characters.
        if (fraction - at < (whole != at ? 1 : 2)) {
            (void)real(); // no digits here: inf, nan or an error, as real() finds
            return;
        }
        at = fraction;
        if (at != end && (*at == 'e' || *at == 'E')) {
            const char* sign = at + 1 != end && (at[1] == '+' || at[1] == '-') ? at + 2 : at + 1;
            // An exponent counts only if it has digits: of "1e+" just the "1" is taken, which
            // leaves the rest to fail at the next read, as it would after real().
            if (const char* exponent = digits(sign); exponent != sign) {
                at = exponent;
            }
        }
        at_ += static_cast<std::size_t>(at - begin);
    }

    void end_line() {
        // After a failure the text is used up, and a complaint about the line would only hide the
        // cause.
        if (failed()) {
            return;
        }
        if (at_ >= text_.size() || text_[at_] != '\n') {
            fail("a line is longer than its fields");
            return;
        }
        ++at_;
    }

    void fail(std::string what) {
        // The first error is the one kept. Moving to the end of the text makes later reads find
        // nothing, so callers may go on for a few fields without checking each one.
        if (error_.empty()) {
            error_ = std::move(what);
            at_ = text_.size();
        }
    }

private:
    void skip_space() {
        // One space at most: from_chars skips none itself, so a second space before an integer is
        // an error.
        if (at_ < text_.size() && text_[at_] == ' ') {
            ++at_;
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::string error_;
};

// Squares are compared throughout, so no root is needed. The products are made in 64 bits: a map
// may be 100000 cells wide, and that squared is 10^10, too much for an int.
std::int64_t squared(Cell a, Cell b) {
    const std::int64_t dx = a.x - b.x;
    const std::int64_t dy = a.y - b.y;
    return dx * dx + dy * dy;
}

// A short row, copied in moves of known size, two of them overlapping for the end: the
// compiler makes each an inline move, where a copy of a size known only at run time is a call
// of its own for each of the grid's rows.
template <std::size_t Size>
void move_block(const char* from, char* to) {
    std::memcpy(to, from, Size);
}

template <typename Value>
void copy_row(const Value* values, Value* out, int count) {
    const auto* from = reinterpret_cast<const char*>(values);
    auto* to = reinterpret_cast<char*>(out);
    std::size_t n = static_cast<std::size_t>(count) * sizeof(Value);
    // Stops at 64 bytes or fewer, so that the branches below always have the end to copy. Eleven
    // floats are 44 bytes: one move of bytes 0 to 31 and one of 12 to 43, the overlap written
    // twice with the same values. This needs a Value that may be copied as bytes, and rows that do
    // not overlap each other.
    for (; n > 64; n -= 64, from += 64, to += 64) {
        move_block<64>(from, to);
    }
    if (n >= 32) {
        move_block<32>(from, to);
        move_block<32>(from + n - 32, to + n - 32);
    } else if (n >= 16) {
        move_block<16>(from, to);
        move_block<16>(from + n - 16, to + n - 16);
    } else if (n >= 8) {
        move_block<8>(from, to);
        move_block<8>(from + n - 8, to + n - 8);
    } else if (n >= 4) {
        move_block<4>(from, to);
        move_block<4>(from + n - 4, to + n - 4);
    } else if (n >= 2) {
        move_block<2>(from, to);
        move_block<2>(from + n - 2, to + n - 2);
    } else if (n == 1) {
        move_block<1>(from, to);
    }
}

// Whether any cell of the 3 x 3 body around `centre` lies in the zone's disc: the body's
// cell nearest the zone's centre does, if any.
bool body_in_zone(Cell centre, const ZoneInfo& zone) {
    // A body centred on x = 10 covers 9 to 11; for a zone at x = 14 in the same row the nearest
    // cell is 11, at distance 3, so a radius of 3 counts as inside and 2 does not.
    const Cell nearest{std::clamp(zone.position.x, centre.x - 1, centre.x + 1),
                       std::clamp(zone.position.y, centre.y - 1, centre.y + 1)};
    return squared(nearest, zone.position) <= std::int64_t{zone.radius} * zone.radius;
}

} // namespace

// Reads the map if there is one, the bot's player number and the zones, then settles the terrain.
// An INIT without a MAP keeps the tiles of an earlier one; `terrains` may be null, and the view
// then makes a terrain of its own.
std::expected<void, std::string> BotView::init(std::string_view text, Terrains* terrains) {
    Reader in(text);
    if (!in.at_word("INIT")) {
        return std::unexpected("not an INIT message");
    }
    (void)in.header("INIT");
    if (in.at_word("MAP")) {
        const long rows = in.header("MAP");
        const long width = in.integer();
        const long height = in.integer();
        in.end_line();
        // MAP counts its size line too: a map 20 rows high announces 21. The limits are checked
        // before the vector is sized from them.
        if (width < 0 || height < 0 || rows != height + 1 || width > 100000 || height > 100000) {
            return std::unexpected("MAP rows do not match its size line");
        }
        std::vector<std::uint8_t> tiles(static_cast<std::size_t>(width * height));
        for (long y = 0; y < height && !in.failed(); ++y) {
            for (long x = 0; x < width; ++x) {
                tiles[static_cast<std::size_t>(y * width + x)] =
                    static_cast<std::uint8_t>(in.integer());
            }
            in.end_line();
        }
        if (in.failed()) {
            return std::unexpected("MAP: " + in.error());
        }
        // Stored only once every row has been read, so a broken map does not replace the one held.
        // A width of 0 stands for having no map, here and in turn().
        width_ = static_cast<int>(width);
        height_ = static_cast<int>(height);
        tiles_ = std::move(tiles);
    }
    if (width_ == 0) {
        return std::unexpected("INIT without a map, and no map from an earlier INIT");
    }
    const long spawns = in.header("SPAWN_INFO");
    (void)in.integer(); // the bot's number
    player_ = static_cast<int>(in.integer());
    in.end_line();
    // Starts at 1 because the bot's own line, the first, has just been read; the others are read
    // only to get past them.
    for (long i = 1; i < spawns && !in.failed(); ++i) {
        (void)in.integer();
        (void)in.integer();
        (void)in.integer();
        in.end_line();
    }
    const long zones = in.header("ZONES");
    std::vector<ZoneInfo> read;
    for (long i = 0; i < zones && !in.failed(); ++i) {
        ZoneInfo zone;
        zone.position.x = static_cast<int>(in.integer());
        zone.position.y = static_cast<int>(in.integer());
        zone.radius = static_cast<int>(in.integer());
        zone.points = static_cast<int>(in.integer());
        in.end_line();
        read.push_back(zone);
    }
    if (in.failed()) {
        return std::unexpected("INIT: " + in.error());
    }
    zones_ = std::move(read);
    // The terrain in hand is kept if it was made from equal inputs, since making one visits every
    // cell of the map. It has to be made with shape_.radius: write_grid() relies on the padding
    // being exactly that wide.
    if (!(terrain_ && terrain_->is_for(shape_.radius, width_, height_, tiles_, zones_, grids_))) {
        terrain_ = terrains != nullptr
                       ? terrains->get(shape_.radius, width_, height_, tiles_, zones_, grids_)
                       : Terrain::make(shape_.radius, width_, height_, tiles_, zones_, grids_);
    }
    return {};
}

void BotView::forget_match() {
    // Taken out before the assignment, which would otherwise drop it. Terrains holds only weak
    // pointers, so a terrain with no other owner would be gone, and the next INIT on the same map
    // would have to make it again.
    std::shared_ptr<const Terrain> kept = std::move(terrain_);
    *this = BotView(shape_, grids_);
    terrain_ = std::move(kept);
}

// Works out once per map what does not depend on the turn: where a 3 x 3 body fits and, if asked,
// the first channels of the grid for the whole map. The map is padded by the radius on each side,
// so that the window around any cell of the map can be copied without checks at its edges.
std::shared_ptr<const Terrain> Terrain::make(int radius, int width, int height,
                                             std::vector<std::uint8_t> tiles,
                                             std::vector<ZoneInfo> zones, bool with_planes) {
    auto terrain = std::make_shared<Terrain>();
    const int r = radius;
    terrain->radius = r;
    terrain->width = width;
    terrain->height = height;
    auto blocks = [&](int x, int y) {
        // Outside counts as blocked, so no body fits with its centre on the map's outermost cells.
        if (x < 0 || y < 0 || x >= width || y >= height) {
            return true;
        }
        const int t = tiles[static_cast<std::size_t>(y) * width + x];
        return t == 1 || t == 2; // wall, obstacle
    };
    terrain->body_fits.assign(static_cast<std::size_t>(width) * height, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            bool fits = true;
            for (int dy = -1; dy <= 1 && fits; ++dy) {
                for (int dx = -1; dx <= 1 && fits; ++dx) {
                    fits = !blocks(x + dx, y + dy);
                }
            }
            terrain->body_fits[static_cast<std::size_t>(y) * width + x] = fits ? 1 : 0;
        }
    }
    // `blocks` reads the parameter moved from here, so it must not be called after this.
    terrain->tiles = std::move(tiles);
    terrain->zones = std::move(zones);
    if (!with_planes) {
        return terrain;
    }
    const std::vector<std::uint8_t>& map_tiles = terrain->tiles;
    terrain->padded_width = width + 2 * r;
    terrain->padded_height = height + 2 * r;
    const std::size_t plane =
        static_cast<std::size_t>(terrain->padded_width) * terrain->padded_height;
    std::vector<float>& planes = terrain->planes;
    planes.assign(channels * plane, 0.0F);
    for (int y = -r; y < height + r; ++y) {
        for (int x = -r; x < width + r; ++x) {
            // Padding shifts both coordinates by r: with r = 5 and a width of 20 the padded row is
            // 30 cells, and map cell (0, 0) lands at 5 * 30 + 5 = 155.
            const std::size_t at = static_cast<std::size_t>(y + r) * terrain->padded_width +
                                   static_cast<std::size_t>(x + r);
            const bool outside = x < 0 || y < 0 || x >= width || y >= height;
            const int t = outside ? -1 : map_tiles[static_cast<std::size_t>(y) * width + x];
            // Tiles 1, 2 and 3 go to channels 0, 1 and 2, cells outside the map to channel 3; any
            // other tile leaves all four at 0. Channel 4 is filled from the zones below.
            if (t < 0) {
                planes[3 * plane + at] = 1.0F;
            } else if (t >= 1 && t <= 3) {
                planes[static_cast<std::size_t>(t - 1) * plane + at] = 1.0F;
            }
        }
    }
    for (const ZoneInfo& zone : terrain->zones) {
        for (int y = zone.position.y - zone.radius; y <= zone.position.y + zone.radius; ++y) {
            for (int x = zone.position.x - zone.radius; x <= zone.position.x + zone.radius; ++x) {
                // A disc may reach past the padding, where there is no cell to write; the part of
                // it within the padding is drawn even where it is off the map.
                if (squared({x, y}, zone.position) > std::int64_t{zone.radius} * zone.radius ||
                    x < -r || y < -r || x >= width + r || y >= height + r) {
                    continue;
                }
                planes[4 * plane + static_cast<std::size_t>(y + r) * terrain->padded_width +
                       static_cast<std::size_t>(x + r)] = 1.0F;
            }
        }
    }
    // The planes hold nothing but 0 and 1, so the bytes are exact. Having both kinds lets
    // write_grid() copy rows without converting them.
    terrain->byte_planes.assign(planes.begin(), planes.end());
    return terrain;
}

std::shared_ptr<const Terrain> Terrains::get(int radius, int width, int height,
                                             const std::vector<std::uint8_t>& tiles,
                                             const std::vector<ZoneInfo>& zones, bool with_planes) {
    // Held while a terrain is made as well, so that views asking for the same map at once get one
    // terrain between them rather than one each.
    const std::lock_guard lock(mutex_);
    // The pool does not keep terrains alive, their views do; dropping the expired pointers keeps
    // the list from growing with every map ever played.
    std::erase_if(kept_, [](const std::weak_ptr<const Terrain>& kept) { return kept.expired(); });
    for (const std::weak_ptr<const Terrain>& kept : kept_) {
        // lock() can still give null: a view lets go of its terrain without taking this mutex, so
        // the last owner may leave after the line that erases.
        if (std::shared_ptr<const Terrain> terrain = kept.lock();
            terrain && terrain->is_for(radius, width, height, tiles, zones, with_planes)) {
            return terrain;
        }
    }
    std::shared_ptr<const Terrain> made =
        Terrain::make(radius, width, height, tiles, zones, with_planes);
    kept_.push_back(made);
    return made;
}

std::expected<void, std::string> BotView::turn(std::string_view text) {
    if (width_ == 0) {
        return std::unexpected("TURN before an INIT with the map");
    }
    Reader in(text);
    if (!in.at_word("TURN")) {
        return std::unexpected("not a TURN message");
    }
    turn_ = static_cast<std::uint32_t>(in.header("TURN"));
    // Position, health and cooldown, one line each. A reader that has already failed gives 0 and
    // ends here too.
    if (in.header("MY_BOT") != 3) {
        return std::unexpected("MY_BOT has 3 lines");
    }
    me_.position.x = static_cast<int>(in.integer());
    me_.position.y = static_cast<int>(in.integer());
    me_.class_id = static_cast<int>(in.integer());
    me_.player = static_cast<int>(in.integer());
    in.end_line();
    health_ = static_cast<int>(in.integer());
    in.end_line();
    cooldown_ = static_cast<int>(in.integer());
    in.end_line();
    // Cleared rather than made anew, so the vectors keep their storage from turn to turn.
    others_.clear();
    enemies_.clear();
    bullets_.clear();
    pings_.clear();
    const long bots = in.header("VISIBLE_BOTS");
    for (long i = 0; i < bots && !in.failed(); ++i) {
        SeenBot bot;
        bot.position.x = static_cast<int>(in.integer());
        bot.position.y = static_cast<int>(in.integer());
        bot.class_id = static_cast<int>(in.integer());
        bot.player = static_cast<int>(in.integer());
        in.end_line();
        others_.push_back(bot);
        // An enemy is in both lists: others_ serves for collisions and drawing, enemies_ for the
        // targets that can_act() numbers.
        if (bot.player != me_.player) {
            enemies_.push_back(bot);
        }
    }
    const long bullets = in.header("VISIBLE_BULLETS");
    for (long i = 0; i < bullets && !in.failed(); ++i) {
        SeenBullet bullet;
        bullet.x = in.real();
        bullet.y = in.real();
        // Eight fields, 2 to 9, lie between a bullet's position and its owner; they must still be
        // passed over exactly for the owner to be read from the right place.
        for (int field = 2; field < 10; ++field) {
            in.skip_real();
        }
        bullet.owner = static_cast<int>(in.integer());
        in.end_line();
        bullets_.push_back(bullet);
    }
    const long pings = in.header("PINGS");
    for (long i = 0; i < pings && !in.failed(); ++i) {
        SeenPing ping;
        ping.position.x = static_cast<int>(in.integer());
        ping.position.y = static_cast<int>(in.integer());
        ping.value = static_cast<int>(in.integer());
        (void)in.integer();
        in.end_line();
        pings_.push_back(ping);
    }
    if (in.failed()) {
        return std::unexpected("TURN: " + in.error());
    }
    // Nearest first, ties in the message's order: an insertion sort keeps ties and, for the
    // few bots in sight, takes no buffer as a stable sort does.
    for (std::size_t i = 1; i < enemies_.size(); ++i) {
        const SeenBot bot = enemies_[i];
        const std::int64_t distance = squared(bot.position, me_.position);
        std::size_t j = i;
        // Strictly greater, so equals stay put: of distances 9, 25, 9 the last moves past the 25
        // and stops behind the first 9. The order matters beyond this method, as act 1 means
        // enemies_[0], act 2 the next one, and so on.
        for (; j > 0 && squared(enemies_[j - 1].position, me_.position) > distance; --j) {
            enemies_[j] = enemies_[j - 1];
        }
        enemies_[j] = bot;
    }
    return {};
}

bool BotView::fits(Cell centre) const {
    // The bounds come before the lookup, because a move may lead off the map; without a terrain
    // nothing fits.
    if (!terrain_ || centre.x < 0 || centre.y < 0 || centre.x >= width_ || centre.y >= height_) {
        return false;
    }
    return terrain_->body_fits[static_cast<std::size_t>(centre.y) * width_ + centre.x] != 0;
}

bool BotView::can_move(int move) const {
    if (move < 0 || move >= static_cast<int>(move_steps.size())) {
        return false;
    }
    if (move == 0) {
        // Staying is allowed without looking at the terrain or the others, so the mask always has
        // a move to offer.
        return true;
    }
    const Cell target{me_.position.x + move_steps[move][0], me_.position.y + move_steps[move][1]};
    if (!fits(target)) {
        return false;
    }
    return std::none_of(others_.begin(), others_.end(), [target](const SeenBot& other) {
        // Two 3 x 3 bodies overlap when their centres are at most 2 apart on both axes: centres at
        // x = 10 and 12 share column 11, those at 10 and 13 share none.
        return std::abs(other.position.x - target.x) <= 2 &&
               std::abs(other.position.y - target.y) <= 2;
    });
}

// Acts are numbered: 0 for nothing, then the enemy slots, then the zone slots, and the ping last.
// With 3 enemy slots, act 4 gives enemy = 3, which is past the slots, and zone = 0. write_orders()
// decodes the same way, so the two must change together.
bool BotView::can_act(int act) const {
    const int enemy = act - 1;
    const int zone = act - 1 - shape_.enemy_slots;
    if (act == 0 || act == shape_.act_count() - 1) {
        return act >= 0; // nothing, ping
    }
    // Only shots wait for the cooldown; nothing and the ping were answered above.
    if (cooldown_ != 0) {
        return false;
    }
    if (enemy >= 0 && enemy < shape_.enemy_slots) {
        // The number of slots is fixed while the enemies in sight vary, so a slot without an enemy
        // is refused.
        return enemy < static_cast<int>(enemies_.size());
    }
    if (zone >= 0 && zone < shape_.zone_slots && zone < static_cast<int>(zones_.size())) {
        return zones_[zone].position != me_.position;
    }
    return false;
}

// Returns -1 when nobody in sight is in the zone or when the lead is shared.
int BotView::seen_holder(const ZoneInfo& zone) const {
    // Counted without a container: a few bots are in sight. A player comes up once for each of
    // its bots in the zone; the leader is the one player with the most of them.
    auto in_zone = [&zone](const SeenBot& bot) { return body_in_zone(bot.position, zone); };
    auto count_of = [&](int player) {
        int count = me_.player == player && in_zone(me_) ? 1 : 0;
        for (const SeenBot& other : others_) {
            count += other.player == player && in_zone(other) ? 1 : 0;
        }
        return count;
    };
    int best = 0;
    int leader = -1;
    auto consider = [&](const SeenBot& bot) {
        if (!in_zone(bot)) {
            return;
        }
        const int count = count_of(bot.player);
        // With two bots each for players 1 and 2, player 1 leads at 2 until a bot of player 2
        // equals it and sets -1. Later bots with the same count leave it at -1; only a higher
        // count names a leader again.
        if (count > best) {
            best = count;
            leader = bot.player;
        } else if (count == best && bot.player != leader) {
            leader = -1;
        }
    };
    consider(me_);
    for (const SeenBot& other : others_) {
        consider(other);
    }
    return leader;
}

void BotView::fill_grid(float* out) const {
    write_grid(out);
}

void BotView::fill_grid(std::uint8_t* out) const {
    write_grid(out);
}

// Channels 0 to 4 are the terrain, 5 and 6 zones held by the own player or another, 7 and 8 bots
// of the own player or others, 9 to 12 the bots' classes, 13 and 14 bullets, 15 pings.
template <typename Value>
void BotView::write_grid(Value* out) const {
    const int side = shape_.side();
    const std::size_t plane = static_cast<std::size_t>(side) * side;
    // When this is false the whole grid is cleared, terrain channels included, because `out` may
    // still hold an earlier row.
    const bool inside = terrain_ && terrain_->has_planes() && me_.position.x >= 0 &&
                        me_.position.y >= 0 && me_.position.x < width_ && me_.position.y < height_;
    // The terrain's channels are copied whole below; the rest start empty.
    std::fill(out + (inside ? Terrain::channels * plane : 0), out + shape_.grid_size(), Value{0});
    const int left = me_.position.x - shape_.radius;
    const int top = me_.position.y - shape_.radius;
    auto put = [&](std::size_t channel, int x, int y, Value value) {
        const int gx = x - left;
        const int gy = y - top;
        // Clips to the grid, so the callers below may pass cells that are partly or wholly out of
        // view.
        if (gx >= 0 && gy >= 0 && gx < side && gy < side) {
            out[channel * plane + static_cast<std::size_t>(gy) * side + gx] = value;
        }
    };
    // The grid's window of the padded terrain: a bot is on the map, so the window is inside it.
    if (inside) {
        const Terrain& terrain = *terrain_;
        const std::size_t padded_plane =
            static_cast<std::size_t>(terrain.padded_width) * terrain.padded_height;
        for (std::size_t channel = 0; channel < Terrain::channels; ++channel) {
            // The window starts at position minus radius on the map, and the padding adds the
            // radius back, so the bot's own position is the window's corner in the padded planes.
            // With radius 5 a bot at (3, 2) has its window from (-2, -3), which is padded (3, 2).
            const Value* from = terrain.planes_of(out) + channel * padded_plane +
                                static_cast<std::size_t>(me_.position.y) * terrain.padded_width +
                                static_cast<std::size_t>(me_.position.x);
            Value* to = out + channel * plane;
            for (int gy = 0; gy < side; ++gy) {
                copy_row(from, to, side);
                from += terrain.padded_width;
                to += side;
            }
        }
    }
    // A held zone is drawn where its disc meets the grid, a row of cells at a time; a zone
    // wholly outside the grid draws nothing, so its holder is not counted.
    const int right = left + side - 1;
    const int bottom = top + side - 1;
    for (const ZoneInfo& zone : zones_) {
        const Cell at = zone.position;
        const int r = zone.radius;
        if (r < 0 || at.x + r < left || at.x - r > right || at.y + r < top || at.y - r > bottom) {
            continue;
        }
        const int holder = seen_holder(zone);
        if (holder < 0) {
            continue;
        }
        Value* held = out + static_cast<std::size_t>(holder == me_.player ? 5 : 6) * plane;
        const std::int64_t r2 = std::int64_t{r} * r;
        for (int y = std::max(at.y - r, top); y <= std::min(at.y + r, bottom); ++y) {
            // y stays within r of the centre, so r2 - dy2 is never negative. For r = 5 and a row 3
            // away, 25 - 9 = 16 gives dx = 4, nine cells in all.
            const std::int64_t dy2 = std::int64_t{y - at.y} * (y - at.y);
            // The disc's half width on this row: the largest dx with dx^2 + dy^2 <= r^2.
            auto dx = static_cast<std::int64_t>(std::sqrt(static_cast<double>(r2 - dy2)));
            // The root is taken in floating point and cut to an integer; these two loops settle it
            // in whole numbers, so the edge agrees with the disc test in Terrain::make().
            while (dx * dx + dy2 > r2) {
                --dx;
            }
            while ((dx + 1) * (dx + 1) + dy2 <= r2) {
                ++dx;
            }
            const int from = std::max(at.x - static_cast<int>(dx), left);
            const int to = std::min(at.x + static_cast<int>(dx), right);
            // A disc whose bounding box meets the grid can still have rows that end before it or
            // begin after it. Both ends are inclusive, hence the + 1 in the fill.
            if (from <= to) {
                Value* row = held + static_cast<std::size_t>(y - top) * side;
                std::fill(row + (from - left), row + (to - left) + 1, Value{1});
            }
        }
    }
    for (const SeenBot& other : others_) {
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const int x = other.position.x + dx;
                const int y = other.position.y + dy;
                put(other.player == me_.player ? 7 : 8, x, y, Value{1});
                // The class chooses the channel, so the range check keeps an unexpected one out of
                // the bullet channels: class 5 would land in 13.
                if (other.class_id >= 1 && other.class_id <= 4) {
                    put(8 + static_cast<std::size_t>(other.class_id), x, y, Value{1});
                }
            }
        }
    }
    for (const SeenBullet& bullet : bullets_) {
        // Rounded to the nearest cell, halves away from zero: 2.5 becomes 3.
        const Cell cell{static_cast<int>(std::lround(bullet.x)),
                        static_cast<int>(std::lround(bullet.y))};
        put(bullet.owner == me_.player ? 13 : 14, cell.x, cell.y, Value{1});
    }
    // One is added so that a ping of value 0 differs from an empty cell. Where pings share a cell,
    // the last in the message stays.
    for (const SeenPing& ping : pings_) {
        // A ping's value is 0 to 4 (the server refuses more), so a byte holds it.
        put(15, ping.position.x, ping.position.y, static_cast<Value>(1 + ping.value));
    }
}

// Writes 14 values whose place is their meaning. Batch spaces its rows by state_fields.size(), so
// a value added here must be matched there, or rows would run into each other.
void BotView::fill_state(float* out) const {
    const BotClass& kind = class_by_id(me_.class_id);
    // enemies_ is a subset of others_, so the difference is the bots of the own player.
    const int friends = static_cast<int>(others_.size() - enemies_.size());
    out[0] = width_ > 0 ? static_cast<float>(me_.position.x) / static_cast<float>(width_) : 0.0F;
    out[1] = height_ > 0 ? static_cast<float>(me_.position.y) / static_cast<float>(height_) : 0.0F;
    out[2] = static_cast<float>(health_) / static_cast<float>(kind.health);
    out[3] = static_cast<float>(cooldown_) / static_cast<float>(kind.cooldown);
    for (int c = 1; c <= 4; ++c) {
        // One-hot over out[4] to out[7]: class 1 sets out[4], class 4 sets out[7].
        out[3 + c] = me_.class_id == c ? 1.0F : 0.0F;
    }
    out[8] = static_cast<float>(enemies_.size());
    out[9] = static_cast<float>(friends);
    out[10] = static_cast<float>(bullets_.size());
    out[11] = static_cast<float>(pings_.size());
    out[12] = static_cast<float>(turn_);
    out[13] = health_ > 0 ? 1.0F : 0.0F;
}

// Moves come first, then acts, a byte for each. The two are judged apart: an act is tested from
// where the bot stands now, not from where the move would take it.
void BotView::fill_mask(std::uint8_t* out) const {
    const int moves = static_cast<int>(move_steps.size());
    for (int m = 0; m < moves; ++m) {
        out[m] = can_move(m) ? 1 : 0;
    }
    for (int a = 0; a < shape_.act_count(); ++a) {
        out[moves + a] = can_act(a) ? 1 : 0;
    }
}

std::string BotView::orders(int move, int act) const {
    std::string text;
    write_orders(move, act, text);
    return text;
}

namespace {

// "WORD x y" and a line feed, appended without a temporary string.
void append_order(std::string& text, std::string_view word, Cell at, std::string_view tail) {
    // An int takes at most 11 characters, as in -2147483648, so 12 for each number and one for the
    // space between them always fit, and the results of to_chars need no check.
    char digits[2 * 12 + 2];
    char* end = std::to_chars(digits, digits + 12, at.x).ptr;
    *end++ = ' ';
    end = std::to_chars(end, end + 12, at.y).ptr;
    text += word;
    text += ' ';
    text.append(digits, end);
    text += tail;
}

} // namespace

void BotView::write_orders(int move, int act, std::string& text) const {
    // Clears the text but leaves the string with the caller, who can reuse it turn after turn. A
    // choice that is not allowed is left out without an error, so the text may end up empty.
    text.clear();
    // MOVE names the cell to go to, not the step.
    if (move > 0 && can_move(move)) {
        append_order(text, "MOVE",
                     {me_.position.x + move_steps[move][0], me_.position.y + move_steps[move][1]},
                     "\n");
    }
    if (act > 0 && can_act(act)) {
        const int enemy = act - 1;
        const int zone = act - 1 - shape_.enemy_slots;
        // The ping is tested first: its number lies after the zone slots and would otherwise be
        // taken for a zone. can_act() has already made sure that the enemy or zone indexed below
        // exists.
        if (act == shape_.act_count() - 1) {
            append_order(text, "PING", me_.position, " 1\n");
        } else if (enemy < shape_.enemy_slots) {
            append_order(text, "SHOOT", enemies_[enemy].position, "\n");
        } else {
            append_order(text, "SHOOT", zones_[zone].position, "\n");
        }
    }
}

} // namespace gridarena::env
