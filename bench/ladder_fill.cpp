// Fills a new ladder's database with bots and rated matches, as a ladder that has run for a
// long time holds them: its ratings computed by the ladder's own rating code, its pages then
// timed by run_bench.py. Bulk inserts in one transaction: the fill is not what is measured.
//
//     ladder_fill DIR [--db URL] --bots 1000 --matches 1000000
#include "ladder/database.hpp"
#include "ladder/ladder_rating.hpp"
#include "ladder/store.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <soci/soci.h>
#include <string>
#include <vector>

using namespace gridarena;
using namespace gridarena::ladder;
namespace fs = std::filesystem;

// Fills the database with one owner, bots that each have a single ready version, and a history of
// simulated two-player matches. Each match goes through LadderRatings in order, and the rating
// before and after it is stored with each seat; the final ratings are written once, after the last
// match. The rows are written in one transaction on one session, with ANALYZE after the commit.
// Exits with 2 for bad usage or a bad database URL, and with 1 when the database cannot be opened
// or migrated.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: ladder_fill DIR [--db URL] --bots N --matches M\n");
        return 2;
    }
    const fs::path dir = argv[1];
    std::string url;
    std::size_t bots = 1000;
    std::size_t matches = 1000000;
    // Options come in pairs: an unknown one is skipped with its value, and a last one without a
    // value is ignored.
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--db") {
            url = argv[i + 1];
        } else if (key == "--bots") {
            bots = std::stoul(argv[i + 1]);
        } else if (key == "--matches") {
            matches = std::stoul(argv[i + 1]);
        }
    }
    auto location = parse_database_url(url, dir);
    if (!location) {
        std::fprintf(stderr, "%s\n", location.error().c_str());
        return 2;
    }
    auto db = Database::open(*location, 1);
    if (!db || !(*db)->migrate()) {
        std::fprintf(stderr, "cannot open the database\n");
        return 1;
    }
    // The clock starts after opening and migrating, so fill_seconds covers the inserts, the commit
    // and ANALYZE.
    const auto started = std::chrono::steady_clock::now();
    Store store(**db);
    // Everything goes into the first competition the store lists, so there must be at least one.
    const auto competition = store.competitions().front();
    soci::session sql((*db)->pool());
    WriteTransaction transaction(sql, (*db)->kind());
    long long owner = 0;
    const long long now = unix_now();
    sql << "INSERT INTO users (name, password_hash, created) VALUES ('filler', '!', :t) RETURNING "
           "id",
        soci::use(now), soci::into(owner);
    // An index below bots stands for the same bot in bot_ids, version_ids and strength.
    std::vector<long long> bot_ids(bots);
    std::vector<long long> version_ids(bots);
    std::map<std::int64_t, VersionKey> keys;
    for (std::size_t i = 0; i < bots; ++i) {
        const std::string name = "bot" + std::to_string(i);
        const long long c = competition.id;
        sql << "INSERT INTO bots (name, user_id, competition_id, created, last_active) VALUES (:n, "
               ":u, :c, :t, :t2) RETURNING id",
            soci::use(name), soci::use(owner), soci::use(c), soci::use(now), soci::use(now),
            soci::into(bot_ids[i]);
        // The path holds the id the database has just returned, so the bot's row must come first.
        // Only the row is written; no folder is made on disk.
        const std::string folder = "bots/" + std::to_string(bot_ids[i]) + "/1";
        sql << "INSERT INTO versions (bot_id, number, language, command, folder, file_name, "
               "size, uploaded, state, ready) VALUES (:b, 1, 'python', '[\"python3\",\"main.py\"]', "
               ":f, 'main.py', 100, :t, 'ready', :t2) RETURNING id",
            soci::use(bot_ids[i]), soci::use(folder), soci::use(now), soci::use(now),
            soci::into(version_ids[i]);
        // Bot and version point at each other, so the bot goes in without a current version and
        // gets it once the version has an id.
        sql << "UPDATE bots SET current_version = :v WHERE id = :b", soci::use(version_ids[i]),
            soci::use(bot_ids[i]);
        keys[version_ids[i]] = {bot_ids[i], 1};
    }
    LadderRatings ratings(competition.model, keys);
    // The fixed seed repeats the same pairings and results for the same arguments.
    std::mt19937_64 rng(7);
    std::normal_distribution<double> skill(0.0, 1.0);
    // Hidden strengths only decide who wins; the ratings see nothing but the places.
    std::vector<double> strength(bots);
    for (auto& s : strength) {
        s = skill(rng);
    }
    const std::string map = competition.maps.front();
    // Rows go in pieces through bound vectors: one statement per piece.
    constexpr std::size_t piece = 2000;
    // Match ids are given here, counting on from the highest one present, so player rows can name
    // their match without reading ids back.
    long long next_id = 0;
    sql << "SELECT COALESCE(max(id), 0) FROM matches", soci::into(next_id);
    std::vector<long long> m_id, m_seed, m_seq, m_started, m_finished;
    std::vector<long long> p_match, p_version, p_bot, p_score, p_seq;
    std::vector<int> p_seat, p_place;
    std::vector<double> p_mu_b, p_sigma_b, p_mu_a, p_sigma_a;
    // Writes the gathered rows, matches before the players that refer to them, then empties the
    // vectors for the next piece. The early return matters when the match count is a multiple of
    // piece: the last call then has nothing to bind.
    const auto flush = [&] {
        if (m_id.empty()) {
            return;
        }
        const long long c = competition.id;
        // A bulk insert needs bound vectors of equal length, so even the constant columns are
        // repeated for each row.
        std::vector<long long> comp(m_id.size(), c);
        std::vector<std::string> maps(m_id.size(), map);
        sql << "INSERT INTO matches (id, competition_id, kind, state, map, seed, turns, created, "
               "started, finished, attempts, rated_seq, duration_ms) VALUES (:id, :c, 'rated', "
               "'done', :map, :seed, 300, :created, :started, :finished, 1, :seq, 5000)",
            soci::use(m_id), soci::use(comp), soci::use(maps),
            soci::use(m_seed), soci::use(m_started), soci::use(m_started), soci::use(m_finished),
            soci::use(m_seq);
        sql << "INSERT INTO match_players (match_id, seat, version_id, bot_id, score, place, "
               "status, seq, mu_before, sigma_before, mu_after, sigma_after) VALUES (:m, :s, :v, "
               ":b, :score, :place, 'ok', :seq, :mb, :sb, :ma, :sa)",
            soci::use(p_match), soci::use(p_seat), soci::use(p_version), soci::use(p_bot),
            soci::use(p_score), soci::use(p_place), soci::use(p_seq), soci::use(p_mu_b),
            soci::use(p_sigma_b),
            soci::use(p_mu_a), soci::use(p_sigma_a);
        for (auto* v : {&m_id, &m_seed, &m_seq, &m_started, &m_finished, &p_match, &p_version,
                        &p_bot, &p_score, &p_seq}) {
            v->clear();
        }
        p_seat.clear();
        p_place.clear();
        for (auto* v : {&p_mu_b, &p_sigma_b, &p_mu_a, &p_sigma_a}) {
            v->clear();
        }
    };
    for (std::size_t k = 0; k < matches; ++k) {
        const auto a = static_cast<std::size_t>(rng() % bots);
        // Draws an opponent other than a, each equally likely, from a range one shorter; this
        // needs at least two bots. With 5 bots and a = 2, draws 0 and 1 stay, while 2 and 3 become
        // 3 and 4.
        auto b = static_cast<std::size_t>(rng() % (bots - 1));
        b += b >= a ? 1 : 0;
        // Fresh noise on both sides lets the weaker bot win at times.
        const bool a_wins = strength[a] + skill(rng) > strength[b] + skill(rng);
        const long long id = next_id + static_cast<long long>(k) + 1;
        const long long seq = static_cast<long long>(k) + 1;
        // Seat 0 is a and seat 1 is b, the order in which changes is read below.
        const auto changes = ratings.apply(seq, {{version_ids[a], a_wins ? 1 : 2},
                                                 {version_ids[b], a_wins ? 2 : 1}});
        // Starts are 2 seconds apart and rise with k: of 1000 matches, the first starts 2000
        // seconds before now and the last 2 seconds before.
        const long long when = now - static_cast<long long>(matches - k) * 2;
        m_id.push_back(id);
        m_seed.push_back(static_cast<long long>(rng() % 2147483647));
        m_seq.push_back(seq);
        m_started.push_back(when);
        m_finished.push_back(when + 5);
        for (int seat = 0; seat < 2; ++seat) {
            const auto who = seat == 0 ? a : b;
            p_match.push_back(id);
            p_seq.push_back(seq);
            p_seat.push_back(seat);
            p_version.push_back(version_ids[who]);
            p_bot.push_back(bot_ids[who]);
            // The comparison is true for the winner's seat: if b wins, a_wins is false, and seat 1
            // gives false == false, so b gets 100 and place 1.
            p_score.push_back(((seat == 0) == a_wins) ? 100 : 40);
            p_place.push_back(((seat == 0) == a_wins) ? 1 : 2);
            p_mu_b.push_back(changes[seat].before.mu);
            p_sigma_b.push_back(changes[seat].before.sigma);
            p_mu_a.push_back(changes[seat].after.mu);
            p_sigma_a.push_back(changes[seat].after.sigma);
        }
        if (m_id.size() >= piece) {
            flush();
        }
    }
    // Writes the remainder: of 2500 matches, the loop has written 2000 and 500 are left.
    flush();
    for (const auto& [version, r] : ratings.ratings()) {
        long long bot = keys.at(version).bot;
        const long long c = competition.id;
        const long long v = version;
        sql << "INSERT INTO ratings (version_id, competition_id, bot_id, mu, sigma, matches, "
               "wins, draws, losses, last_seq) VALUES (:v, :c, :b, :mu, :sigma, :m, :w, :d, :l, "
               ":s)",
            soci::use(v), soci::use(c), soci::use(bot), soci::use(r.rating.mu),
            soci::use(r.rating.sigma), soci::use(r.matches), soci::use(r.wins),
            soci::use(r.draws), soci::use(r.losses), soci::use(r.last_seq);
    }
    // In Postgres, rows with explicit ids do not move the sequence, so a later insert that takes
    // its id from it could hit one already used.
    if ((*db)->kind() == DbKind::Postgres) {
        // The identity column goes on after the ids written here.
        sql << "SELECT setval(pg_get_serial_sequence('matches', 'id'), (SELECT max(id) FROM "
               "matches))";
    }
    transaction.commit();
    // Both databases plan the pages' queries from what they hold now.
    sql << "ANALYZE";
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("{\"bots\": %zu, \"matches\": %zu, \"fill_seconds\": %.1f, \"first_bot\": %lld, "
                "\"last_match\": %lld}\n",
                bots, matches, seconds, bot_ids.front(), next_id + static_cast<long long>(matches));
    return 0;
}
