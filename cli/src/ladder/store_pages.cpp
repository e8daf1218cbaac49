/*
 * Builds the JSON documents and export texts that the ladder shows: leaderboard, bot, match, live,
 * personal and admin pages, and two tournament-style files. The methods read the database through
 * a pooled session, turn rows into JSON in select order, and add what SQL alone doesn't give, such
 * as start ratings, ranks and win-rate intervals. Lists of matches are built in two steps: first
 * the matches, then one query for the seats of them all. What a viewer may see is settled by
 * may_see_match or by an author flag bound into the queries. The leaderboard export is built on
 * the leaderboard page's own output.
 */
#include "ladder/store.hpp"

#include "ladder/db_row.hpp"
#include "tournament/report.hpp"
#include "tournament/tournament_spec.hpp"

#include <cmath>
#include <filesystem>
#include <set>
#include <fmt/format.h>
#include <soci/soci.h>

namespace gridarena::ladder {

using json = nlohmann::json;

namespace {

// Rounded for the page: a rating is not read to more places.
double rounded(double value) {
    // Scales to thousandths, rounds to the nearest whole number and scales back: 24.98765 becomes
    // 24987.65, then 24988, then 24.988.
    return std::round(value * 1000.0) / 1000.0;
}

// The conservative value is computed from the full mu and sigma and rounded on its own, so it can
// differ in the last place from one worked out from the rounded numbers beside it. Callers merge
// these three keys into a larger object with update(), which overwrites keys of the same name.
json rating_json(const Rating& r) {
    return json{{"rating", rounded(r.conservative())}, {"mu", rounded(r.mu)},
                {"sigma", rounded(r.sigma)}};
}

// An empty value becomes a JSON null, so the key stays in the object and readers can tell "not
// yet" from zero.
json optional_int(const std::optional<long long>& value) {
    return value ? json(*value) : json();
}

// Drops the directories and keeps the extension: "maps/small/ring.bmp" gives "ring.bmp". Two maps
// of the same name in different directories get the same label.
std::string map_label(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

// The ratings of a competition's bots that have no rating row yet start from what they would
// start from if they played now.
Rating start_rating(Store& store, soci::session& sql, const Competition& competition,
                    long long version) {
    (void)store;
    // Without inheritance an empty table is enough: current() is asked about a version for which
    // no rating was ever set.
    LadderRatings ratings(competition.model, {});
    if (competition.model.new_versions == NewVersions::Inherit) {
        // Maps a version id to its bot and its number. The asked version must be in here along
        // with its predecessors, since LadderRatings gets its knowledge of versions from this map.
        std::map<std::int64_t, VersionKey> keys;
        long long bot = 0;
        int number = 0;
        sql << "SELECT bot_id, number FROM versions WHERE id = :v", soci::use(version),
            soci::into(bot), soci::into(number);
        keys[version] = {bot, number};
        // The inner join leaves out versions without a rating row, and the number test leaves out
        // the version itself and later ones. For version 4 with ratings on 1 and 3, rows 1 and 3
        // come back. Which of them counts is left to LadderRatings.
        soci::rowset<soci::row> rows =
            (sql.prepare << "SELECT v.id, v.number, r.mu, r.sigma FROM versions v JOIN ratings r "
                            "ON r.version_id = v.id WHERE v.bot_id = :b AND v.number < :n",
             soci::use(bot), soci::use(number));
        // The ratings wait here because the keys go into the constructor: the object can only be
        // built once all rows are read, and set() needs the object.
        std::vector<std::pair<std::int64_t, VersionRating>> known;
        for (const auto& row : rows) {
            keys[column_int(row, 0)] = {bot, static_cast<int>(column_int(row, 1))};
            VersionRating r;
            r.rating = {column_double(row, 2), column_double(row, 3)};
            known.emplace_back(column_int(row, 0), r);
        }
        // Replaces the empty table from above; the ratings are set afterwards, as assigning a new
        // object would discard any set before.
        ratings = LadderRatings(competition.model, keys);
        for (const auto& [id, r] : known) {
            ratings.set(id, r);
        }
    }
    // Only computes a value: nothing is written back, so the version still has no rating row
    // afterwards.
    return ratings.current(version);
}

// The seats of the given matches, for lists of matches: names, places and scores. One query
// for them all, each id bound to a placeholder of its own.
std::map<long long, json> seats_of(soci::session& sql, const std::vector<long long>& matches) {
    // Every requested id gets an array before the query runs, even if it turns out to have no
    // seats. Callers rely on this: they look their ids up with at(), which throws on a missing
    // key.
    std::map<long long, json> out;
    for (const long long id : matches) {
        out[id] = json::array();
    }
    // Standard SQL has no empty IN list, so the query is skipped when there is nothing to ask for.
    if (matches.empty()) {
        return out;
    }
    // Makes one placeholder per id; three ids give ":m0, :m1, :m2". Only these generated names are
    // formatted into the SQL, the ids themselves are bound. An id given twice gets two
    // placeholders but its seats still come back once, as IN doesn't multiply rows.
    std::string marks;
    for (std::size_t i = 0; i < matches.size(); ++i) {
        marks += fmt::format("{}:m{}", i == 0 ? "" : ", ", i);
    }
    auto query = (sql.prepare << fmt::format(
                      "SELECT mp.match_id, mp.bot_id, b.name, mp.place, mp.score, mp.status, "
                      "v.number FROM match_players mp JOIN bots b ON b.id = mp.bot_id JOIN "
                      "versions v ON v.id = mp.version_id WHERE mp.match_id IN ({}) ORDER BY "
                      "mp.match_id, mp.seat",
                      marks));
    // The loop variable must stay a reference. soci::use keeps the address of what it is given,
    // and the query runs only when the rowset is made below; a copy local to the loop would be
    // gone by then. The values are bound by position, in the order of the placeholders.
    for (const auto& id : matches) {
        query, soci::use(id);
    }
    // Rows arrive ordered by match and seat, so appending them keeps each match's players in seat
    // order.
    soci::rowset<soci::row> rows(query);
    for (const auto& row : rows) {
        out[column_int(row, 0)].push_back(
            json{{"bot", column_int(row, 1)},
                 {"name", column_text(row, 2)},
                 {"place", optional_int(column_opt_int(row, 3))},
                 {"score", optional_int(column_opt_int(row, 4))},
                 {"status", column_opt_text(row, 5) ? json(column_text(row, 5)) : json()},
                 {"version", column_int(row, 6)}});
    }
    return out;
}

} // namespace

// Reads the bots with their ratings, fills in start ratings for those without a row, sorts them
// all together and then splits them into ranked and resting. The inner join on current_version
// means that a bot without a playing version appears in neither list.
json Store::leaderboard(const Competition& competition) {
    soci::session sql(db_.pool());
    const long long c = competition.id;
    json ranked = json::array();
    json resting = json::array();
    struct Row {
        json entry;
        Rating rating;
        bool active;
    };
    std::vector<Row> rows_out;
    // Ratings are joined with a LEFT JOIN, so that a bot whose playing version has no rating row
    // is still listed. Counts and rating belong to the playing version alone, not to the bot's
    // earlier ones.
    soci::rowset<soci::row> rows =
        (sql.prepare << "SELECT b.id, b.name, u.name, v.id, v.number, v.language, r.mu, r.sigma, "
                        "r.matches, r.wins, r.draws, r.losses, b.last_active, b.suspended, "
                        "b.disabled, u.disabled FROM bots b JOIN users u ON u.id = b.user_id JOIN "
                        "versions v ON v.id = b.current_version LEFT JOIN ratings r ON "
                        "r.version_id = v.id WHERE b.competition_id = :c",
         soci::use(c));
    // Positions in rows_out paired with version ids, for the bots that need a start rating.
    // Positions stay right while the vector grows, where pointers or references into it might not;
    // they hold only until the sort.
    std::vector<std::pair<std::size_t, long long>> unrated;
    for (const auto& row : rows) {
        Row out;
        // A null mu means that the LEFT JOIN found no rating row. Sigma is then not read, and the
        // default Rating stands in until the second pass replaces it.
        const auto mu = column_opt_double(row, 6);
        out.rating = mu ? Rating{*mu, column_double(row, 7)} : Rating{};
        const long long matches = column_int(row, 8);
        const long long wins = column_int(row, 9);
        const long long draws = column_int(row, 10);
        // A bot is ranked only if it isn't suspended, isn't disabled itself and its owner isn't
        // disabled. Any one of the three moves it to the resting list.
        out.active = !column_opt_text(row, 13) && column_int(row, 14) == 0 &&
                     column_int(row, 15) == 0;
        // A draw counts as half a win: 5 wins and 2 draws in 10 matches give (5 + 1) / 10 = 0.6.
        // With no matches the rate is null, which also avoids a division by zero. The "disabled"
        // flag merges the bot's and its owner's, so it doesn't tell which of them is set.
        out.entry = json{{"bot", column_int(row, 0)},
                         {"name", column_text(row, 1)},
                         {"owner", column_text(row, 2)},
                         {"version", column_int(row, 4)},
                         {"language", column_text(row, 5)},
                         {"matches", matches},
                         {"wins", wins},
                         {"draws", draws},
                         {"losses", column_int(row, 11)},
                         {"win_rate", matches == 0 ? json() : json(rounded(
                                                               (static_cast<double>(wins) +
                                                                0.5 * static_cast<double>(draws)) /
                                                               static_cast<double>(matches)))},
                         {"last_active", optional_int(column_opt_int(row, 12))},
                         {"suspended", column_opt_text(row, 13) ? json(column_text(row, 13))
                                                                 : json()},
                         {"disabled", column_int(row, 14) != 0 || column_int(row, 15) != 0}};
        // The size before push_back is the index this row is about to get.
        if (!mu) {
            unrated.emplace_back(rows_out.size(), column_int(row, 3));
        }
        rows_out.push_back(std::move(out));
    }
    // start_rating runs queries on the same session, so this waits until the rowset above has been
    // read to its end. It must come before the sort, which would otherwise use the default ratings
    // and make the stored positions wrong.
    for (const auto& [at, version] : unrated) {
        rows_out[at].rating = start_rating(*this, sql, competition, version);
    }
    // Compares unrounded ratings, so two bots that show the same rating can still be in a fixed
    // order by a smaller difference. Exactly equal ones go by name, which keeps the order steady
    // between calls.
    std::ranges::sort(rows_out, [](const Row& a, const Row& b) {
        if (a.rating.conservative() != b.rating.conservative()) {
            return a.rating.conservative() > b.rating.conservative();
        }
        return a.entry["name"].get<std::string>() < b.entry["name"].get<std::string>();
    });
    // Only active bots use up a rank. With an active, a suspended and another active bot in rating
    // order, the ranks are 1, null and 2. Resting bots keep their order by rating within their own
    // list.
    int rank = 0;
    for (auto& row : rows_out) {
        row.entry.update(rating_json(row.rating));
        if (row.active) {
            row.entry["rank"] = ++rank;
            ranked.push_back(std::move(row.entry));
        } else {
            row.entry["rank"] = nullptr;
            resting.push_back(std::move(row.entry));
        }
    }
    return json{{"competition",
                 {{"id", competition.id},
                  {"name", competition.name},
                  {"title", competition.title},
                  {"private", competition.is_private}}},
                {"bots", ranked},
                {"resting", resting}};
}

// Returns nothing for an unknown bot. Otherwise the page grows section by section, and the author
// flag decides how much of it is filled: version logs and file names, and matches and faults that
// aren't rated. Both lookups by id happen before a session is taken here.
std::optional<json> Store::bot_page(std::int64_t id, const std::optional<User>& viewer) {
    const auto found = bot(id);
    if (!found) {
        return std::nullopt;
    }
    const auto comp = competition(found->competition);
    // An administrator counts as the author of every bot. Without a viewer this is false.
    const bool author = viewer && (viewer->id == found->user || viewer->admin);
    soci::session sql(db_.pool());
    const long long b = id;
    // The same flag as a number, to be bound as :author: the queries then let through either rated
    // matches or, if it is 1, matches of any kind.
    const int author_flag = author ? 1 : 0;
    json page{{"bot",
               {{"id", found->id},
                {"name", found->name},
                {"owner", found->owner},
                {"competition", comp ? json(comp->name) : json()},
                {"suspended", found->suspended ? json(*found->suspended) : json()},
                {"disabled", found->disabled},
                {"fault_streak", found->fault_streak},
                {"current_version", optional_int(found->current_version)}}},
              {"author", author}};
    json versions = json::array();
    {
        // Newest version first. The LEFT JOIN keeps versions that have no rating row yet.
        soci::rowset<soci::row> rows =
            (sql.prepare << "SELECT v.id, v.number, v.language, v.uploaded, v.state, v.size, "
                            "v.file_name, v.log, r.mu, r.sigma, r.matches FROM versions v LEFT "
                            "JOIN ratings r ON r.version_id = v.id WHERE v.bot_id = :b ORDER BY "
                            "v.number DESC",
             soci::use(b));
        for (const auto& row : rows) {
            json v{{"id", column_int(row, 0)},
                   {"number", column_int(row, 1)},
                   {"language", column_text(row, 2)},
                   {"uploaded", column_int(row, 3)},
                   {"state", column_text(row, 4)},
                   {"size", column_int(row, 5)},
                   {"matches", column_int(row, 10)}};
            // A version without a rating row has no rating, mu or sigma key at all, unlike the
            // nullable fields elsewhere, which are present as null.
            if (const auto mu = column_opt_double(row, 8)) {
                v.update(rating_json({*mu, column_double(row, 9)}));
            }
            // Other viewers don't get these two keys at all, rather than empty ones.
            if (author) {
                v["file_name"] = column_text(row, 6);
                v["log"] = column_text(row, 7);
            }
            versions.push_back(std::move(v));
        }
    }
    page["versions"] = versions;
    // The version that plays, by its number.
    page["bot"]["current_version"] = nullptr;
    // The bot row holds the version's id, while the page shows its number. The list just built has
    // both, so no further query is needed: if the current id is 57 and that row has number 3, the
    // page gets 3. Without a playing version the null set above stays.
    for (const auto& v : versions) {
        if (found->current_version && v["id"].get<long long>() == *found->current_version) {
            page["bot"]["current_version"] = v["number"];
        }
    }
    // The competition is needed as well, as its model decides the start rating. If either is
    // missing the page has no "rating" key.
    if (found->current_version && comp) {
        long long version = *found->current_version;
        double mu = 0, sigma = 0;
        int matches = 0, wins = 0, draws = 0, losses = 0;
        sql << "SELECT mu, sigma, matches, wins, draws, losses FROM ratings WHERE version_id = :v",
            soci::use(version), soci::into(mu), soci::into(sigma), soci::into(matches),
            soci::into(wins), soci::into(draws), soci::into(losses);
        // got_data() tells whether a rating row was found. If not, the four counters keep their
        // initial zeros and the rating is the one that the leaderboard would show for this version
        // too.
        const Rating rating =
            sql.got_data() ? Rating{mu, sigma} : start_rating(*this, sql, *comp, version);
        json r = rating_json(rating);
        r.update(json{{"matches", matches}, {"wins", wins}, {"draws", draws}, {"losses", losses}});
        page["rating"] = r;
    }
    // The rating after each rated match, the newest 400 at most.
    json history = json::array();
    {
        // The inner query picks the newest 400 by seq, and the outer one has to sort again because
        // a join gives no promise about order. Rows without a seq are left out, since they carry
        // no place in the rated sequence.
        soci::rowset<soci::row> rows =
            (sql.prepare << "SELECT h.seq, m.finished, h.mu_after, h.sigma_after, v.number FROM "
                            "(SELECT match_id, seq, mu_after, sigma_after, version_id FROM "
                            "match_players WHERE bot_id = :b AND seq IS NOT NULL ORDER BY seq "
                            "DESC LIMIT 400) h JOIN matches m ON m.id = h.match_id JOIN versions "
                            "v ON v.id = h.version_id ORDER BY h.seq DESC",
             soci::use(b));
        for (const auto& row : rows) {
            history.push_back(json{{"seq", column_int(row, 0)},
                                   {"at", column_int(row, 1)},
                                   {"mu", rounded(column_double(row, 2))},
                                   {"sigma", rounded(column_double(row, 3))},
                                   {"version", column_int(row, 4)}});
        }
    }
    // The query needs descending order for its limit to keep the newest rows; the page wants the
    // oldest first. With 1000 rated matches it gets the 601st to the 1000th in that order.
    std::reverse(history.begin(), history.end());
    page["history"] = history;
    // Recent matches: rated ones for everyone, test and check matches for the author too.
    std::vector<long long> recent;
    json matches = json::array();
    {
        // Matches that are still waiting or running are included too, so finished, started and
        // place may be null. The limit applies after the filter: other viewers get up to 20 rated
        // matches, however many tests lie between them.
        soci::rowset<soci::row> rows =
            (sql.prepare << "SELECT m.id, m.kind, m.state, m.map, m.finished, m.started, mp.place "
                            "FROM match_players mp JOIN matches m ON m.id = mp.match_id WHERE "
                            "mp.bot_id = :b AND (m.kind = 'rated' OR :author = 1) ORDER BY "
                            "mp.match_id DESC LIMIT 20",
             soci::use(b), soci::use(author_flag));
        for (const auto& row : rows) {
            recent.push_back(column_int(row, 0));
            matches.push_back(json{{"id", column_int(row, 0)},
                                   {"kind", column_text(row, 1)},
                                   {"state", column_text(row, 2)},
                                   {"map", map_label(column_text(row, 3))},
                                   {"finished", optional_int(column_opt_int(row, 4))},
                                   {"started", optional_int(column_opt_int(row, 5))},
                                   {"place", optional_int(column_opt_int(row, 6))}});
        }
    }
    // The ids in recent are the same as those in matches, so at() below finds each of them.
    const auto seats = seats_of(sql, recent);
    for (auto& m : matches) {
        m["players"] = seats.at(m["id"].get<long long>());
    }
    page["matches"] = matches;
    // How it fares against each opponent, with the 95 % interval of its win rate.
    json opponents = json::array();
    {
        // Pairs this bot's seat with each other seat of the same match, so a match of four adds
        // one meeting with each of three opponents. A lower place is better: 1 against 3 is a win.
        // If a place is null, neither comparison holds and the meeting is counted without a win or
        // a draw. The 100 most met opponents are kept.
        soci::rowset<soci::row> rows =
            (sql.prepare << "SELECT o.bot_id, ob.name, count(*), sum(CASE WHEN me.place < o.place "
                            "THEN 1 ELSE 0 END), sum(CASE WHEN me.place = o.place THEN 1 ELSE 0 "
                            "END) FROM match_players me JOIN match_players o ON o.match_id = "
                            "me.match_id AND o.seat <> me.seat JOIN bots ob ON ob.id = o.bot_id "
                            "WHERE me.bot_id = :b AND me.seq IS NOT NULL GROUP BY o.bot_id, "
                            "ob.name ORDER BY count(*) DESC, ob.name LIMIT 100",
             soci::use(b));
        for (const auto& row : rows) {
            const double met = column_double(row, 2);
            const double won = column_double(row, 3);
            const double drawn = column_double(row, 4);
            // Draws go in as half wins: 6 wins and 2 draws in 10 meetings are passed as 7 of 10.
            // The second argument is at least 1, because GROUP BY makes a row only where there was
            // a meeting.
            const auto rate = wilson_interval(won + 0.5 * drawn, met);
            opponents.push_back(json{{"bot", column_int(row, 0)},
                                     {"name", column_text(row, 1)},
                                     {"matches", column_int(row, 2)},
                                     {"wins", column_int(row, 3)},
                                     {"draws", column_int(row, 4)},
                                     {"win_rate", rounded(rate.estimate)},
                                     {"low", rounded(rate.low)},
                                     {"high", rounded(rate.high)}});
        }
    }
    page["opponents"] = opponents;
    json faults = json::array();
    {
        // Follows the same rule as the list of matches: faults from tests and checks reach only
        // the author. The version number is that of the version at fault, which need not be the
        // one playing now.
        soci::rowset<soci::row> rows =
            (sql.prepare << "SELECT f.match_id, f.bot_name, f.kind, f.turn, f.detail, v.number, "
                            "m.kind FROM faults f JOIN versions v ON v.id = f.version_id JOIN "
                            "matches m ON m.id = f.match_id WHERE f.bot_id = :b AND (m.kind = "
                            "'rated' OR :author = 1) ORDER BY f.match_id DESC LIMIT 50",
             soci::use(b), soci::use(author_flag));
        for (const auto& row : rows) {
            faults.push_back(json{{"match", column_int(row, 0)},
                                  {"bot", column_text(row, 1)},
                                  {"kind", column_text(row, 2)},
                                  {"turn", column_int(row, 3)},
                                  {"detail", column_text(row, 4)},
                                  {"version", column_int(row, 5)},
                                  {"match_kind", column_text(row, 6)}});
        }
    }
    page["faults"] = faults;
    {
        int crashed = 0, timeouts = 0, refused = 0, unreadable = 0;
        // sum() over no rows is NULL, not 0, as for a bot without a rated match. SOCI throws when
        // it fetches a null without an indicator, so each sum needs one.
        soci::indicator i1 = soci::i_ok, i2 = soci::i_ok, i3 = soci::i_ok, i4 = soci::i_ok;
        sql << "SELECT sum(crashed), sum(timeouts), sum(refused), sum(unreadable) FROM "
               "match_players WHERE bot_id = :b AND seq IS NOT NULL",
            soci::use(b), soci::into(crashed, i1), soci::into(timeouts, i2),
            soci::into(refused, i3), soci::into(unreadable, i4);
        page["fault_totals"] = json{{"crashed", crashed},
                                    {"timeouts", timeouts},
                                    {"refused", refused},
                                    {"unreadable", unreadable}};
    }
    return page;
}

// Has three outcomes: nothing if there is no such match, otherwise true or false. The checks run
// from the widest right to the narrowest, and the seats are only queried if the earlier ones
// didn't settle it.
std::optional<bool> Store::may_see_match(std::int64_t id, const std::optional<User>& viewer) {
    soci::session sql(db_.pool());
    const long long m = id;
    std::string kind;
    long long requested = 0;
    // requested_by can be null. The indicator is tested before the number is compared, so that the
    // initial 0 is never taken for a user's id.
    soci::indicator has_requested = soci::i_ok;
    sql << "SELECT kind, requested_by FROM matches WHERE id = :m", soci::use(m), soci::into(kind),
        soci::into(requested, has_requested);
    if (!sql.got_data()) {
        return std::nullopt;
    }
    if (kind == match_kind::rated) {
        return true;
    }
    if (!viewer) {
        return false;
    }
    if (viewer->admin || (has_requested == soci::i_ok && requested == viewer->id)) {
        return true;
    }
    // A check match is its version's author's.
    const long long u = viewer->id;
    // Counts the seats held by the viewer's bots. This opens check matches only: a test that
    // someone else requested stays hidden, even if one of the viewer's bots plays in it.
    int own = 0;
    sql << "SELECT count(*) FROM match_players mp JOIN bots b ON b.id = mp.bot_id WHERE "
           "mp.match_id = :m AND b.user_id = :u",
        soci::use(m), soci::use(u), soci::into(own);
    return kind == match_kind::check && own > 0;
}

// Gives the names of the viewer's bots in the match, or of all bots in it for an administrator. It
// doesn't ask whether the viewer may see the match; match_page settles that before it calls this.
std::vector<std::string> Store::own_bots_in_match(std::int64_t id, const User& viewer) {
    soci::session sql(db_.pool());
    const long long m = id;
    const long long u = viewer.id;
    const int admin = viewer.admin ? 1 : 0;
    std::vector<std::string> names;
    soci::rowset<soci::row> rows =
        (sql.prepare << "SELECT b.name FROM match_players mp JOIN bots b ON b.id = mp.bot_id "
                        "WHERE mp.match_id = :m AND (b.user_id = :u OR :a = 1)",
         soci::use(m), soci::use(u), soci::use(admin));
    for (const auto& row : rows) {
        names.push_back(column_text(row, 0));
    }
    return names;
}

// A match that doesn't exist and one that the viewer may not see give the same empty result, so
// the caller can't tell them apart from this alone.
std::optional<json> Store::match_page(std::int64_t id, const std::optional<User>& viewer) {
    const auto visible = may_see_match(id, viewer);
    if (!visible || !*visible) {
        return std::nullopt;
    }
    soci::session sql(db_.pool());
    const long long m = id;
    json page;
    {
        // The id picks one match, so the loop body runs for a single row. The last four times and
        // numbers that may be null are those a match gets only as it proceeds.
        soci::rowset<soci::row> rows =
            (sql.prepare << "SELECT m.id, m.kind, m.state, m.map, m.seed, m.turns, m.created, "
                            "m.started, m.finished, m.duration_ms, m.problem, m.rated_seq, c.name, "
                            "m.attempts FROM matches m JOIN competitions c ON c.id = "
                            "m.competition_id WHERE m.id = :m",
             soci::use(m));
        for (const auto& row : rows) {
            page = json{{"id", column_int(row, 0)},
                        {"kind", column_text(row, 1)},
                        {"state", column_text(row, 2)},
                        {"map", map_label(column_text(row, 3))},
                        {"seed", column_int(row, 4)},
                        {"turns", column_int(row, 5)},
                        {"created", column_int(row, 6)},
                        {"started", optional_int(column_opt_int(row, 7))},
                        {"finished", optional_int(column_opt_int(row, 8))},
                        {"duration_ms", optional_int(column_opt_int(row, 9))},
                        {"problem", column_opt_text(row, 10) ? json(column_text(row, 10)) : json()},
                        {"rated_seq", optional_int(column_opt_int(row, 11))},
                        {"competition", column_text(row, 12)},
                        {"attempts", column_int(row, 13)}};
        }
    }
    json players = json::array();
    {
        soci::rowset<soci::row> rows =
            (sql.prepare << "SELECT mp.seat, mp.bot_id, b.name, u.name, v.number, mp.score, "
                            "mp.place, mp.status, mp.crashed, mp.timeouts, mp.refused, "
                            "mp.unreadable, mp.mu_before, mp.sigma_before, mp.mu_after, "
                            "mp.sigma_after FROM match_players mp JOIN bots b ON b.id = mp.bot_id "
                            "JOIN users u ON u.id = b.user_id JOIN versions v ON v.id = "
                            "mp.version_id WHERE mp.match_id = :m ORDER BY mp.seat",
             soci::use(m));
        for (const auto& row : rows) {
            json p{{"seat", column_int(row, 0)},
                   {"bot", column_int(row, 1)},
                   {"name", column_text(row, 2)},
                   {"owner", column_text(row, 3)},
                   {"version", column_int(row, 4)},
                   {"score", optional_int(column_opt_int(row, 5))},
                   {"place", optional_int(column_opt_int(row, 6))},
                   {"status", column_opt_text(row, 7) ? json(column_text(row, 7)) : json()},
                   {"crashed", column_int(row, 8)},
                   {"timeouts", column_int(row, 9)},
                   {"refused", column_int(row, 10)},
                   {"unreadable", column_int(row, 11)}};
            // mu_before decides for all four columns: if it is set, the other three are read as
            // set too. Until then the player has neither a "before" nor an "after" key.
            if (const auto before = column_opt_double(row, 12)) {
                p["before"] = rating_json({*before, column_double(row, 13)});
                p["after"] = rating_json({column_double(row, 14), column_double(row, 15)});
            }
            players.push_back(std::move(p));
        }
    }
    page["players"] = players;
    json faults = json::array();
    {
        soci::rowset<soci::row> rows =
            (sql.prepare << "SELECT bot_name, kind, turn, detail FROM faults WHERE match_id = :m "
                            "ORDER BY turn",
             soci::use(m));
        for (const auto& row : rows) {
            faults.push_back(json{{"bot", column_text(row, 0)},
                                  {"kind", column_text(row, 1)},
                                  {"turn", column_int(row, 2)},
                                  {"detail", column_text(row, 3)}});
        }
    }
    page["faults"] = faults;
    // Someone without an account gets an empty array, so the key has the same type for every
    // reader.
    page["own_bots"] = viewer ? json(own_bots_in_match(id, *viewer)) : json::array();
    return page;
}

// Covers the rated matches of all competitions: those running now with their seats, and counts of
// those waiting and recently done. Tests and checks are left out of all three.
json Store::live_matches() {
    soci::session sql(db_.pool());
    json list = json::array();
    // Collected alongside the list, so that the seats can be fetched by one query after this
    // rowset is done.
    std::vector<long long> ids;
    {
        soci::rowset<soci::row> rows =
            (sql.prepare << "SELECT m.id, m.map, m.started, m.turns, c.name FROM matches m JOIN "
                            "competitions c ON c.id = m.competition_id WHERE m.state = 'running' "
                            "AND m.kind = 'rated' ORDER BY m.id");
        for (const auto& row : rows) {
            ids.push_back(column_int(row, 0));
            list.push_back(json{{"id", column_int(row, 0)},
                                {"map", map_label(column_text(row, 1))},
                                {"started", optional_int(column_opt_int(row, 2))},
                                {"turns", column_int(row, 3)},
                                {"competition", column_text(row, 4)}});
        }
    }
    const auto seats = seats_of(sql, ids);
    for (auto& m : list) {
        m["players"] = seats.at(m["id"].get<long long>());
    }
    long long queued = 0;
    sql << "SELECT count(*) FROM matches WHERE state = 'queued' AND kind = 'rated'",
        soci::into(queued);
    long long done_hour = 0;
    // The hour slides with the clock and includes its first second: at 10000 the limit is 6400,
    // and a match finished at exactly 6400 still counts.
    const long long since = unix_now() - 3600;
    sql << "SELECT count(*) FROM matches WHERE state = 'done' AND kind = 'rated' AND finished "
           ">= :t",
        soci::use(since), soci::into(done_hour);
    return json{{"matches", list},
                {"queued", queued},
                {"played_last_hour", done_hour},
                {"paused", settings().paused}};
}

// Everything that belongs to one user: bots, latest uploads, API tokens and tests, and also what
// they can choose from when they start something new, the competitions open to them and the sample
// bots.
json Store::my_page(const User& user) {
    soci::session sql(db_.pool());
    const long long u = user.id;
    json bots = json::array();
    {
        // The LEFT JOIN keeps bots that have no playing version, with a null current_version. The
        // newest version is the highest number of any state, so it can be ahead of the playing
        // one: newest 5 while 4 still plays.
        soci::rowset<soci::row> rows =
            (sql.prepare << "SELECT b.id, b.name, c.name, b.suspended, b.disabled, cv.number, "
                            "(SELECT max(number) FROM versions WHERE bot_id = b.id) FROM bots b "
                            "JOIN competitions c ON c.id = b.competition_id LEFT JOIN versions cv "
                            "ON cv.id = b.current_version WHERE b.user_id = :u ORDER BY b.name",
             soci::use(u));
        for (const auto& row : rows) {
            bots.push_back(json{{"id", column_int(row, 0)},
                                {"name", column_text(row, 1)},
                                {"competition", column_text(row, 2)},
                                {"suspended", column_opt_text(row, 3) ? json(column_text(row, 3))
                                                                       : json()},
                                {"disabled", column_int(row, 4) != 0},
                                {"current_version", optional_int(column_opt_int(row, 5))},
                                {"newest_version", optional_int(column_opt_int(row, 6))}});
        }
    }
    json versions = json::array();
    {
        // The 20 latest versions over all of the user's bots together, not 20 for each. Ids give
        // the order here, since numbers start over with every bot.
        soci::rowset<soci::row> rows =
            (sql.prepare << "SELECT v.id, b.name, v.number, v.state, v.uploaded, v.log, "
                            "v.file_name, b.id FROM versions v JOIN bots b ON b.id = v.bot_id "
                            "WHERE b.user_id = :u ORDER BY v.id DESC LIMIT 20",
             soci::use(u));
        for (const auto& row : rows) {
            versions.push_back(json{{"id", column_int(row, 0)},
                                    {"bot", column_text(row, 1)},
                                    {"number", column_int(row, 2)},
                                    {"state", column_text(row, 3)},
                                    {"uploaded", column_int(row, 4)},
                                    {"log", column_text(row, 5)},
                                    {"file_name", column_text(row, 6)},
                                    {"bot_id", column_int(row, 7)}});
        }
    }
    json tokens = json::array();
    {
        // Selects only what describes a token; a token that was never used has a null last_used.
        soci::rowset<soci::row> rows =
            (sql.prepare << "SELECT id, label, created, last_used FROM api_tokens WHERE user_id = "
                            ":u ORDER BY id",
             soci::use(u));
        for (const auto& row : rows) {
            tokens.push_back(json{{"id", column_int(row, 0)},
                                  {"label", column_text(row, 1)},
                                  {"created", column_int(row, 2)},
                                  {"last_used", optional_int(column_opt_int(row, 3))}});
        }
    }
    json tests = json::array();
    std::vector<long long> test_ids;
    {
        // Goes by who requested the test, not by whose bots play in it, so tests that others ran
        // against this user's bots don't show up.
        soci::rowset<soci::row> rows =
            (sql.prepare << "SELECT id, state, map, created, problem FROM matches WHERE kind = "
                            "'test' AND requested_by = :u ORDER BY id DESC LIMIT 20",
             soci::use(u));
        for (const auto& row : rows) {
            test_ids.push_back(column_int(row, 0));
            tests.push_back(json{{"id", column_int(row, 0)},
                                 {"state", column_text(row, 1)},
                                 {"map", map_label(column_text(row, 2))},
                                 {"created", column_int(row, 3)},
                                 {"problem", column_opt_text(row, 4) ? json(column_text(row, 4))
                                                                      : json()}});
        }
    }
    const auto seats = seats_of(sql, test_ids);
    for (auto& t : tests) {
        t["players"] = seats.at(t["id"].get<long long>());
    }
    json competitions_json = json::array();
    for (const auto& c : competitions()) {
        // Public competitions are listed for everyone, private ones for administrators and
        // members. The membership lookup comes last, so it runs only for a private competition and
        // a user who isn't an administrator.
        if (!c.is_private || user.admin || is_member(user.id, c.id)) {
            competitions_json.push_back(json{{"name", c.name}, {"title", c.title}});
        }
    }
    json samples = json::array();
    {
        // Sample bots are those of the user named "house". Renaming that account would empty the
        // list. Bots without a playing version are left out.
        soci::rowset<soci::row> rows =
            (sql.prepare << "SELECT b.name FROM bots b JOIN users u ON u.id = b.user_id WHERE "
                            "u.name = 'house' AND b.current_version IS NOT NULL ORDER BY b.name");
        for (const auto& row : rows) {
            samples.push_back(column_text(row, 0));
        }
    }
    return json{{"user", {{"id", user.id}, {"name", user.name}, {"admin", user.admin}}},
                {"bots", bots},
                {"versions", versions},
                {"tokens", tokens},
                {"tests", tests},
                {"competitions", competitions_json},
                {"samples", samples}};
}

// Takes no viewer and filters nothing, so deciding who may read the result is up to the caller.
json Store::admin_page() {
    soci::session sql(db_.pool());
    const auto s = settings();
    json users = json::array();
    {
        soci::rowset<soci::row> rows =
            (sql.prepare << "SELECT u.id, u.name, u.is_admin, u.disabled, u.created, (SELECT "
                            "count(*) FROM bots WHERE user_id = u.id) FROM users u ORDER BY u.id");
        for (const auto& row : rows) {
            users.push_back(json{{"id", column_int(row, 0)},
                                 {"name", column_text(row, 1)},
                                 {"admin", column_int(row, 2) != 0},
                                 {"disabled", column_int(row, 3) != 0},
                                 {"created", column_int(row, 4)},
                                 {"bots", column_int(row, 5)}});
        }
    }
    json bots = json::array();
    {
        soci::rowset<soci::row> rows =
            (sql.prepare << "SELECT b.id, b.name, u.name, c.name, b.disabled, b.suspended FROM bots "
                            "b JOIN users u ON u.id = b.user_id JOIN competitions c ON c.id = "
                            "b.competition_id ORDER BY b.id");
        for (const auto& row : rows) {
            bots.push_back(json{{"id", column_int(row, 0)},
                                {"name", column_text(row, 1)},
                                {"owner", column_text(row, 2)},
                                {"competition", column_text(row, 3)},
                                {"disabled", column_int(row, 4) != 0},
                                {"suspended", column_opt_text(row, 5) ? json(column_text(row, 5))
                                                                       : json()}});
        }
    }
    json invites = json::array();
    {
        // An invite need not name a competition. The LEFT JOIN keeps such invites, with a null
        // competition; an inner join would drop them.
        soci::rowset<soci::row> rows =
            (sql.prepare << "SELECT i.id, i.note, i.uses_left, c.name, i.created FROM invites i "
                            "LEFT JOIN competitions c ON c.id = i.competition_id ORDER BY i.id");
        for (const auto& row : rows) {
            invites.push_back(json{{"id", column_int(row, 0)},
                                   {"note", column_text(row, 1)},
                                   {"uses_left", column_int(row, 2)},
                                   {"competition", column_opt_text(row, 3) ? json(column_text(row, 3))
                                                                           : json()},
                                   {"created", column_int(row, 4)}});
        }
    }
    // "maps" here is the number of maps the competition uses, while the page's own "maps" key
    // lists files found on disk.
    json competitions_json = json::array();
    for (const auto& c : competitions()) {
        competitions_json.push_back(json{{"id", c.id},
                                         {"name", c.name},
                                         {"title", c.title},
                                         {"private", c.is_private},
                                         {"players", c.players},
                                         {"bots", c.bots},
                                         {"turns", c.turns},
                                         {"maps", c.maps.size()},
                                         {"limits", c.limits},
                                         {"tau", c.model.tau},
                                         {"new_versions", c.model.new_versions ==
                                                                  NewVersions::Fresh
                                                              ? "fresh"
                                                              : "inherit"}});
    }
    json maps = json::array();
    {
        // Gathers the directories that hold the competitions' maps, each once thanks to the set,
        // and lists the bitmap files in them. A file that no competition uses yet therefore shows
        // up as well, but a directory that no competition refers to isn't searched.
        std::set<std::string> names;
        for (const auto& c : competitions()) {
            for (const auto& m : c.maps) {
                names.insert(std::filesystem::path(m).parent_path().string());
            }
        }
        for (const auto& dir : names) {
            // With an error code the iterator's constructor doesn't throw for a directory that is
            // missing or can't be opened: it yields an end iterator, and the loop adds nothing.
            // One lost directory thus doesn't take down the whole page.
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
                // The comparison is exact, so a file ending in ".BMP" isn't listed.
                if (entry.path().extension() == ".bmp") {
                    maps.push_back(entry.path().filename().string());
                }
            }
        }
        // Directory iteration has no defined order, and the names may come from several
        // directories, so the whole array is sorted at the end.
        std::sort(maps.begin(), maps.end());
    }
    return json{{"maps", maps},
                {"settings",
                 {{"name", s.name},
                  {"invite_only", s.invite_only},
                  {"paused", s.paused},
                  {"suspend_after", s.suspend_after},
                  {"min_per_hour", s.min_per_hour}}},
                {"users", users},
                {"bots", bots},
                {"invites", invites},
                {"competitions", competitions_json}};
}

// Takes ratings and counts from the leaderboard as they are, already rounded, and adds the mean
// score with one query per bot.
json Store::leaderboard_export(const Competition& competition) {
    // The tournament's leaderboard.json, one entrant per bot (its playing version).
    const json board = leaderboard(competition);
    json entrants = json::array();
    soci::session sql(db_.pool());
    // Ranked bots come first, then resting ones, each in leaderboard order; the rank itself isn't
    // exported. The board is const, and [] on a const JSON object must not be given a missing key,
    // so each key read here has to be one that leaderboard writes.
    for (const auto* list : {&board["bots"], &board["resting"]}) {
        for (const auto& bot : *list) {
            const long long id = bot["bot"].get<long long>();
            double score_sum = 0;
            long long counted = 0;
            // The sum is NULL when no row matches, hence the indicator. The number is then left
            // unused, because counted is 0 and the mean is set to 0.0.
            soci::indicator has_sum = soci::i_ok;
            // Limited to the bot's current version, like the counts from the leaderboard, and to
            // matches that have a place in the rated sequence. A sum of 450 over 4 such matches
            // gives a mean of 112.5.
            sql << "SELECT sum(mp.score), count(*) FROM match_players mp JOIN bots b ON b.id = "
                   "mp.bot_id JOIN matches m ON m.id = mp.match_id WHERE mp.bot_id = :b AND "
                   "mp.version_id = b.current_version AND m.rated_seq IS NOT NULL",
                soci::use(id), soci::into(score_sum, has_sum), soci::into(counted);
            entrants.push_back(json{{"name", bot["name"]},
                                    {"rating", bot["rating"]},
                                    {"mu", bot["mu"]},
                                    {"sigma", bot["sigma"]},
                                    {"matches", bot["matches"]},
                                    {"wins", bot["wins"]},
                                    {"draws", bot["draws"]},
                                    {"losses", bot["losses"]},
                                    {"mean_score", counted == 0 ? 0.0
                                                                : rounded(score_sum /
                                                                          static_cast<double>(
                                                                              counted))}});
        }
    }
    return json{{"entrants", entrants}};
}

// Builds a TournamentSpec from the database and hands it to matches_csv together with the matches,
// one piece at a time. Matches refer to bots and maps by index into the spec, so the spec and its
// two lookup maps live for the whole export and only grow.
std::string Store::matches_export(const Competition& competition) {
    soci::session sql(db_.pool());
    const long long c = competition.id;
    // The tournament's matches.csv, written by its own writer: the bots are its entrants and
    // the competition's maps its maps.
    TournamentSpec spec;
    // Maps a bot's id to its index in spec.entrants. With bots 7 and 12, id 7 gets 0 and id 12
    // gets 1. All bots of the competition are entered, including those without a playing version,
    // as they may have played earlier matches.
    std::map<long long, std::size_t> entrant_of;
    {
        soci::rowset<soci::row> rows =
            (sql.prepare << "SELECT id, name FROM bots WHERE competition_id = :c ORDER BY id",
             soci::use(c));
        for (const auto& row : rows) {
            entrant_of[column_int(row, 0)] = spec.entrants.size();
            spec.entrants.push_back(Entrant{column_text(row, 1), {}});
        }
    }
    std::map<std::string, std::size_t> map_of;
    // Gives a map's index and adds it to the spec when it is first met. The full path is the key,
    // so equal file names in different directories stay separate maps. An index, once given, stays
    // the same in later pieces.
    const auto map_index = [&](const std::string& path) {
        const auto it = map_of.find(path);
        if (it != map_of.end()) {
            return it->second;
        }
        map_of[path] = spec.maps.size();
        spec.maps.push_back(TournamentMap{map_label(path), path});
        return spec.maps.size() - 1;
    };
    std::string out;
    long long after = 0;
    // In pieces of matches, so that a ladder of a million never holds them all at once.
    constexpr long long piece = 5000;
    // Each round covers a range of ids, not a number of rows: first 1 to 5000, then 5001 to 10000.
    // Cutting by match id also means that the seats of one match never fall into two pieces.
    for (;;) {
        std::vector<MatchRow> rows_out;
        long long last = after;
        soci::rowset<soci::row> rows =
            (sql.prepare << "SELECT m.id, m.map, m.seed, m.state, m.problem, mp.bot_id, mp.score, "
                            "mp.place, mp.status FROM matches m JOIN match_players mp ON "
                            "mp.match_id = m.id WHERE m.competition_id = :c AND m.kind = 'rated' "
                            "AND m.id > :after AND m.id <= :until ORDER BY m.id, mp.seat",
             soci::use(c), soci::use(after), soci::use(after + piece));
        bool any = false;
        for (const auto& row : rows) {
            any = true;
            const long long id = column_int(row, 0);
            // There is one row per seat, and the order by match id puts a match's rows next to
            // each other. A changed id therefore starts a new match, and the fields that belong to
            // the match are read from its first row only.
            if (rows_out.empty() || rows_out.back().match.id != id) {
                MatchRow r;
                r.match.id = static_cast<int>(id);
                r.match.map = map_index(column_text(row, 1));
                r.match.seed = static_cast<std::int32_t>(column_int(row, 2));
                r.folder = fmt::format("matches/{}", id);
                const std::string state = column_text(row, 3);
                // The presence of placings marks a finished match, and the code below goes by it.
                // A failed match carries its problem text instead, and one in any other state gets
                // neither.
                if (state == "done") {
                    r.placings.emplace();
                } else if (state == "failed") {
                    r.problem = column_text(row, 4);
                }
                rows_out.push_back(std::move(r));
            }
            auto& r = rows_out.back();
            // Seats and placings are appended from the same row, so for a finished match both
            // lists run in seat order and match index by index.
            r.match.seats.push_back(entrant_of[column_int(row, 5)]);
            // Score, place and status are read only for finished matches; in others they may be
            // null. Fault counts aren't part of the query, so each placing gets a default Faults.
            if (r.placings) {
                r.placings->push_back(Placing{spec.entrants[entrant_of[column_int(row, 5)]].name,
                                              column_int(row, 6),
                                              static_cast<int>(column_int(row, 7)),
                                              column_text(row, 8), Faults{}});
            }
            last = id;
        }
        std::string text = matches_csv(spec, rows_out);
        // The writer puts its header on every piece. Everything up to and including the first line
        // break is cut from a piece once there is earlier text to append it to.
        if (!out.empty()) {
            text.erase(0, text.find('\n') + 1); // the header once
        }
        out += text;
        // Counts what lies beyond this range. The count takes matches of any kind, so it may be
        // above zero when only tests remain; that costs further rounds but loses nothing.
        long long more = 0;
        const long long until = after + piece;
        sql << "SELECT count(*) FROM matches WHERE competition_id = :c AND id > :a", soci::use(c),
            soci::use(until), soci::into(more);
        // An empty range alone doesn't end the export, because other competitions and tests use up
        // ids as well: a range may hold nothing of this competition while later ones do. It ends
        // once a range is empty and nothing follows it.
        if (!any && more == 0) {
            break;
        }
        // The query keeps last at or below until, so the step is always the full piece. The next
        // range starts right after this one, since its lower bound is exclusive and its upper one
        // inclusive.
        after = std::max(last, until);
    }
    return out;
}

} // namespace gridarena::ladder
