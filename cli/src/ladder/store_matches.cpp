/*
 * Carries matches from queue to result and keeps the ratings that follow from them. A match enters
 * through enqueue_match, or already running through start_match_now; claim_match starts a queued
 * one, and record_match, fail_attempt or requeue_interrupted ends the attempt. Each rated result
 * gets the next rated_seq, and that order lets recompute_ratings and rerate replay the history
 * through LadderRatings. candidates and meetings gather the figures for pairing bots, and
 * request_test_matches queues unrated games on demand.
 */
#include "ladder/store.hpp"

#include "ladder/db_row.hpp"

#include <fmt/format.h>
#include <set>
#include <soci/soci.h>

namespace gridarena::ladder {

using json = nlohmann::json;

namespace {

// The versions of a competition as the ratings know them: their bot and number.
std::map<std::int64_t, VersionKey> version_keys(soci::session& sql, long long competition) {
    // The query filters by competition alone, so versions that are queued, failed or trials are in
    // the map as well.
    std::map<std::int64_t, VersionKey> keys;
    soci::rowset<soci::row> rows =
        (sql.prepare << "SELECT v.id, v.bot_id, v.number FROM versions v JOIN bots b ON b.id = "
                        "v.bot_id WHERE b.competition_id = :c",
         soci::use(competition));
    for (const auto& row : rows) {
        keys[column_int(row, 0)] =
            VersionKey{column_int(row, 1), static_cast<int>(column_int(row, 2))};
    }
    return keys;
}

// Holds the versions that have a row in ratings. One that has not played a rated match may be
// missing, and callers have to allow for that.
std::map<std::int64_t, VersionRating> ratings_of(soci::session& sql, long long competition) {
    std::map<std::int64_t, VersionRating> out;
    soci::rowset<soci::row> rows =
        (sql.prepare << "SELECT version_id, mu, sigma, matches, wins, draws, losses, last_seq "
                        "FROM ratings WHERE competition_id = :c",
         soci::use(competition));
    for (const auto& row : rows) {
        VersionRating r;
        r.rating = {column_double(row, 1), column_double(row, 2)};
        r.matches = static_cast<int>(column_int(row, 3));
        r.wins = static_cast<int>(column_int(row, 4));
        r.draws = static_cast<int>(column_int(row, 5));
        r.losses = static_cast<int>(column_int(row, 6));
        r.last_seq = column_int(row, 7);
        out[column_int(row, 0)] = r;
    }
    return out;
}

// Reads just the two columns the rating model needs. As in read_competition, any mode other than
// "fresh" means Inherit.
LadderModel model_of(soci::session& sql, long long competition) {
    LadderModel model;
    double tau = 0;
    std::string mode;
    sql << "SELECT tau, new_versions FROM competitions WHERE id = :c", soci::use(competition),
        soci::into(tau), soci::into(mode);
    model.tau = tau;
    model.new_versions = mode == "fresh" ? NewVersions::Fresh : NewVersions::Inherit;
    return model;
}

// Inserts a version's first rating or overwrites its figures. Competition and bot are left alone
// on a conflict, since a version keeps both for good.
void write_rating(soci::session& sql, long long competition, long long bot, long long version,
                  const VersionRating& r) {
    sql << "INSERT INTO ratings (version_id, competition_id, bot_id, mu, sigma, matches, wins, "
           "draws, losses, last_seq) VALUES (:v, :c, :b, :mu, :sigma, :m, :w, :d, :l, :s) ON "
           "CONFLICT (version_id) DO UPDATE SET mu = excluded.mu, sigma = excluded.sigma, matches "
           "= excluded.matches, wins = excluded.wins, draws = excluded.draws, losses = "
           "excluded.losses, last_seq = excluded.last_seq",
        soci::use(version), soci::use(competition), soci::use(bot), soci::use(r.rating.mu),
        soci::use(r.rating.sigma), soci::use(r.matches), soci::use(r.wins), soci::use(r.draws),
        soci::use(r.losses), soci::use(r.last_seq);
}

// Refused and unreadable orders are recorded per seat but do not count towards a suspension; a
// crash or a timeout does.
bool counts_as_fault(const SeatFaults& f) {
    return f.crashed > 0 || f.timeouts > 0;
}

} // namespace

// Stores the match and its players in one transaction, so claim_match cannot pick up a match whose
// seats are still missing. Only version and bot are taken from each Seat; name and folder may be
// empty, as request_test_matches leaves them.
std::int64_t Store::enqueue_match(std::int64_t competition, std::string_view kind,
                                  const std::string& map, std::int32_t seed, int turns,
                                  std::optional<std::int64_t> requested_by,
                                  const std::vector<Seat>& seats) {
    soci::session sql(db_.pool());
    WriteTransaction transaction(sql, db_.kind());
    const long long c = competition;
    const std::string k(kind);
    const long long s = seed;
    const long long now = unix_now();
    // For a match nobody asked for, the indicator makes requested_by NULL and the 0 is not stored.
    long long by = requested_by.value_or(0);
    soci::indicator has_by = requested_by ? soci::i_ok : soci::i_null;
    long long id = 0;
    sql << "INSERT INTO matches (competition_id, kind, state, map, seed, turns, requested_by, "
           "created) VALUES (:c, :k, 'queued', :m, :s, :t, :by, :now) RETURNING id",
        soci::use(c), soci::use(k), soci::use(map), soci::use(s), soci::use(turns),
        soci::use(by, has_by), soci::use(now), soci::into(id);
    // The position in the vector becomes the seat number, starting at 0. Results are later matched
    // to players by this number.
    for (std::size_t i = 0; i < seats.size(); ++i) {
        const int seat = static_cast<int>(i);
        const long long v = seats[i].version;
        const long long b = seats[i].bot;
        sql << "INSERT INTO match_players (match_id, seat, version_id, bot_id) VALUES (:m, :s, "
               ":v, :b)",
            soci::use(id), soci::use(seat), soci::use(v), soci::use(b);
    }
    transaction.commit();
    return id;
}

// Creates the match already running, so claim_match does not hand it to another worker and the
// caller has to play it. Its outcome goes through record_match or fail_attempt like that of any
// other match.
MatchToPlay Store::start_match_now(std::int64_t competition, std::string_view kind,
                                   const std::string& map, std::int32_t seed, int turns,
                                   const std::vector<Seat>& seats) {
    soci::session sql(db_.pool());
    WriteTransaction transaction(sql, db_.kind());
    const long long c = competition;
    const std::string k(kind);
    const long long s = seed;
    const long long now = unix_now();
    long long id = 0;
    // attempts starts at 1 because this is the first attempt, which claim_match would otherwise
    // have counted. If it fails, fail_attempt queues the match for a second one.
    sql << "INSERT INTO matches (competition_id, kind, state, map, seed, turns, created, started, "
           "attempts) VALUES (:c, :k, 'running', :m, :s, :t, :now, :now2, 1) RETURNING id",
        soci::use(c), soci::use(k), soci::use(map), soci::use(s), soci::use(turns),
        soci::use(now), soci::use(now), soci::into(id);
    MatchToPlay match{id, competition, k, map, seed, turns, 1, {}};
    for (std::size_t i = 0; i < seats.size(); ++i) {
        const int seat = static_cast<int>(i);
        const long long v = seats[i].version;
        const long long b = seats[i].bot;
        sql << "INSERT INTO match_players (match_id, seat, version_id, bot_id) VALUES (:m, :s, "
               ":v, :b)",
            soci::use(id), soci::use(seat), soci::use(v), soci::use(b);
        // Name and folder come from the database, whatever the caller's Seat holds, so the
        // returned match is complete for playing.
        std::string name, folder;
        sql << "SELECT b.name, v.folder FROM bots b JOIN versions v ON v.bot_id = b.id WHERE v.id "
               "= :v",
            soci::use(v), soci::into(name), soci::into(folder);
        match.seats.push_back(Seat{v, b, name, folder});
    }
    transaction.commit();
    return match;
}

// Picks the next queued match, loads its seats and marks it running in one write transaction, so
// that two workers cannot play the same match.
std::optional<MatchToPlay> Store::claim_match() {
    soci::session sql(db_.pool());
    // Looked for before the write lock is taken: most of the time there is nothing to claim.
    long long waiting = 0;
    sql << "SELECT count(*) FROM matches WHERE state = 'queued'", soci::into(waiting);
    if (waiting == 0) {
        return std::nullopt;
    }
    WriteTransaction transaction(sql, db_.kind());
    MatchToPlay match;
    long long id = 0;
    long long competition = 0;
    long long seed = 0;
    // Checks come first, then tests, then all other kinds, and within a kind the lowest id. With
    // rated match 5, test 8 and check 9 waiting, the order is 9, 8, 5.
    sql << "SELECT id, competition_id, kind, map, seed, turns, attempts FROM matches WHERE state "
           "= 'queued' ORDER BY CASE kind WHEN 'check' THEN 0 WHEN 'test' THEN 1 ELSE 2 END, id "
           "LIMIT 1",
        soci::into(id), soci::into(competition), soci::into(match.kind), soci::into(match.map),
        soci::into(seed), soci::into(match.turns), soci::into(match.attempts);
    // Another worker took the last match between the count above and the lock.
    if (!sql.got_data()) {
        return std::nullopt;
    }
    match.id = id;
    match.competition = competition;
    match.seed = static_cast<std::int32_t>(seed);
    {
        // Sorting by seat makes the index in match.seats equal to the seat number, on which the
        // placings passed to record_match depend. The block closes the cursor before the update
        // below.
        soci::rowset<soci::row> rows =
            (sql.prepare << "SELECT mp.version_id, mp.bot_id, b.name, v.folder FROM "
                            "match_players mp JOIN bots b ON b.id = mp.bot_id JOIN versions v ON "
                            "v.id = mp.version_id WHERE mp.match_id = :m ORDER BY mp.seat",
             soci::use(id));
        for (const auto& row : rows) {
            match.seats.push_back(Seat{column_int(row, 0), column_int(row, 1),
                                       column_text(row, 2), column_text(row, 3)});
        }
    }
    const long long now = unix_now();
    sql << "UPDATE matches SET state = 'running', started = :t, attempts = attempts + 1 WHERE id "
           "= :id",
        soci::use(now), soci::use(id);
    transaction.commit();
    // The attempts value was read before the update, so it is raised here to agree with the row:
    // the first claim reports 1.
    ++match.attempts;
    return match;
}

// Stores one finished attempt: seat results, faults, ratings and the bots' fault streaks, all in
// one transaction, so a rating cannot move without the match that moved it. Placings and fault
// counts are taken by seat index, and suspend_after is the length of streak at which a bot is
// suspended.
void Store::record_match(std::int64_t id, const MatchOutcomeRecord& outcome, int suspend_after) {
    soci::session sql(db_.pool());
    WriteTransaction transaction(sql, db_.kind());
    const long long match = id;
    long long competition = 0;
    std::string kind;
    std::string state;
    sql << "SELECT competition_id, kind, state FROM matches WHERE id = :id", soci::use(match),
        soci::into(competition), soci::into(kind), soci::into(state);
    // Because only a running match is accepted, a second report of the same match changes nothing
    // and cannot rate it twice.
    if (!sql.got_data() || state != "running") {
        return; // recorded already, or taken back by the organiser
    }
    std::vector<std::pair<long long, long long>> seats; // version, bot
    {
        soci::rowset<soci::row> rows =
            (sql.prepare << "SELECT version_id, bot_id FROM match_players WHERE match_id = :m "
                            "ORDER BY seat",
             soci::use(match));
        for (const auto& row : rows) {
            seats.emplace_back(column_int(row, 0), column_int(row, 1));
        }
    }
    // Ratings need a placing for every seat. A rated match with 4 seats and 3 placings is still
    // stored as done, but gets no rated_seq and moves no rating.
    const bool rated = kind == match_kind::rated && outcome.placings.size() == seats.size();
    std::vector<SeatChange> changes;
    long long seq = 0;
    if (rated) {
        soci::indicator has_seq = soci::i_ok;
        // The maximum is taken over all competitions, so the numbers form one sequence for the
        // whole ladder: after 41 comes 42, whichever competition played. The write transaction
        // keeps two results from taking the same number, and the first rated match, where max() is
        // NULL, gets 1.
        sql << "SELECT max(rated_seq) FROM matches", soci::into(seq, has_seq);
        seq = has_seq == soci::i_ok ? seq + 1 : 1;
        // The stored ratings have to be loaded before apply, which computes the changes from them.
        // Reading them inside the transaction means that the result of another match cannot slip
        // in between.
        LadderRatings ratings(model_of(sql, competition), version_keys(sql, competition));
        for (const auto& [version, rating] : ratings_of(sql, competition)) {
            ratings.set(version, rating);
        }
        std::vector<RatedSeat> rated_seats;
        rated_seats.reserve(seats.size());
        for (std::size_t i = 0; i < seats.size(); ++i) {
            rated_seats.push_back({seats[i].first, outcome.placings[i].rank});
        }
        changes = ratings.apply(seq, rated_seats);
        // Only the versions that played are written back; the other ratings were loaded for the
        // calculation and have not changed.
        for (const auto& [version, bot] : seats) {
            write_rating(sql, competition, bot, version, ratings.ratings().at(version));
        }
    }
    // Stops at the shorter of the two lists: seats without a placing keep their row as it was, and
    // a seat without fault counts is stored with zeros.
    for (std::size_t i = 0; i < seats.size() && i < outcome.placings.size(); ++i) {
        const auto& p = outcome.placings[i];
        const SeatFaults f = i < outcome.counts.size() ? outcome.counts[i] : SeatFaults{};
        const int seat = static_cast<int>(i);
        const long long score = p.score;
        double mu_before = 0, sigma_before = 0, mu_after = 0, sigma_after = 0;
        long long seat_seq = seq;
        // Stays i_null for an unrated result, so seq and the four rating columns become NULL
        // instead of a misleading 0.
        soci::indicator has_rating = soci::i_null;
        if (rated) {
            // `changes` holds one entry per seat in the order of rated_seats, so the seat index
            // fits both.
            mu_before = changes[i].before.mu;
            sigma_before = changes[i].before.sigma;
            mu_after = changes[i].after.mu;
            sigma_after = changes[i].after.sigma;
            has_rating = soci::i_ok;
        }
        sql << "UPDATE match_players SET score = :score, place = :place, status = :status, "
               "crashed = :c, timeouts = :t, refused = :r, unreadable = :u, seq = :seq, "
               "mu_before = :mb, sigma_before = :sb, mu_after = :ma, sigma_after = :sa WHERE "
               "match_id = :m AND seat = :seat",
            soci::use(score), soci::use(p.rank), soci::use(p.status), soci::use(f.crashed),
            soci::use(f.timeouts), soci::use(f.refused), soci::use(f.unreadable),
            soci::use(seat_seq, has_rating), soci::use(mu_before, has_rating), soci::use(sigma_before, has_rating),
            soci::use(mu_after, has_rating), soci::use(sigma_after, has_rating), soci::use(match),
            soci::use(seat);
    }
    for (const auto& fault : outcome.faults) {
        // A fault that names a seat outside this match is skipped, because the seat indexes the
        // vector below.
        if (fault.seat >= seats.size()) {
            continue;
        }
        sql << "INSERT INTO faults (match_id, bot_id, version_id, bot_name, kind, turn, detail) "
               "VALUES (:m, :b, :v, :n, :k, :t, :d)",
            soci::use(match), soci::use(seats[fault.seat].second),
            soci::use(seats[fault.seat].first), soci::use(fault.bot_name), soci::use(fault.kind),
            soci::use(fault.turn), soci::use(fault.detail);
    }
    const long long now = unix_now();
    const long long duration = outcome.duration_ms;
    long long seq_value = seq;
    // An unrated match keeps rated_seq at NULL, which is what leaves it out of recompute_ratings
    // and rerate. The update also clears the problem text a failed earlier attempt may have left.
    soci::indicator has_seq = rated ? soci::i_ok : soci::i_null;
    sql << "UPDATE matches SET state = 'done', finished = :t, duration_ms = :d, rated_seq = :s, "
           "problem = NULL WHERE id = :id",
        soci::use(now), soci::use(duration), soci::use(seq_value, has_seq), soci::use(match);
    // The test is on the kind, not on `rated`: a rated match with incomplete placings still moves
    // the fault streaks. Check and test matches leave them alone, so trying out a bot cannot get
    // it suspended.
    if (kind == match_kind::rated) {
        for (std::size_t i = 0; i < seats.size(); ++i) {
            const long long bot = seats[i].second;
            const SeatFaults f = i < outcome.counts.size() ? outcome.counts[i] : SeatFaults{};
            // One match without a crash or timeout sets the streak back to 0, so only faults in
            // consecutive rated matches add up.
            if (!counts_as_fault(f)) {
                sql << "UPDATE bots SET fault_streak = 0, last_active = :t WHERE id = :b",
                    soci::use(now), soci::use(bot);
                continue;
            }
            int streak = 0;
            sql << "SELECT fault_streak FROM bots WHERE id = :b", soci::use(bot),
                soci::into(streak);
            ++streak;
            // With suspend_after at 3, a bot whose streak stands at 2 is suspended by its next
            // faulty match. A limit of 1 or less suspends at the first fault, since the streak is
            // at least 1 here.
            if (streak >= suspend_after) {
                // If both happened in the last match, the text names the crash. A non-NULL reason
                // is itself the suspension: candidates() leaves such bots out, and make_current
                // sets it back to NULL.
                const std::string why = fmt::format(
                    "suspended after {} matches in a row with a {} (the last: match {}); upload a "
                    "new version to play again",
                    streak, f.crashed > 0 ? "crash" : "timeout", match);
                sql << "UPDATE bots SET fault_streak = :s, suspended = :why, last_active = :t "
                       "WHERE id = :b",
                    soci::use(streak), soci::use(why), soci::use(now), soci::use(bot);
            } else {
                sql << "UPDATE bots SET fault_streak = :s, last_active = :t WHERE id = :b",
                    soci::use(streak), soci::use(now), soci::use(bot);
            }
        }
    }
    transaction.commit();
}

// The attempt was counted when the match started, so the first failure finds 1 and queues it
// again, and the second finds 2 and ends it as failed. Both CASE expressions see the row as it was
// before the update, so state and finish time agree. A match that is no longer running is left
// alone.
void Store::fail_attempt(std::int64_t id, const std::string& problem) {
    soci::session sql(db_.pool());
    const long long match = id;
    const long long now = unix_now();
    sql << "UPDATE matches SET state = CASE WHEN attempts >= 2 THEN 'failed' ELSE 'queued' END, "
           "problem = :p, finished = CASE WHEN attempts >= 2 THEN :t ELSE NULL END WHERE id = :id "
           "AND state = 'running'",
        soci::use(problem), soci::use(now), soci::use(match);
}

// Puts back whatever was under way when the ladder stopped and returns the ids of those matches.
// It takes every running match and every building version, so call it before any worker has
// started; otherwise work in progress would be handed out twice.
std::vector<std::int64_t> Store::requeue_interrupted() {
    soci::session sql(db_.pool());
    WriteTransaction transaction(sql, db_.kind());
    std::vector<std::int64_t> ids;
    {
        // The ids have to be read before the update: afterwards these matches look like any other
        // queued one.
        soci::rowset<soci::row> rows =
            (sql.prepare << "SELECT id FROM matches WHERE state = 'running'");
        for (const auto& row : rows) {
            ids.push_back(column_int(row, 0));
        }
    }
    // An interrupted attempt is not the match's fault: it does not count as one.
    sql << "UPDATE matches SET state = 'queued', attempts = attempts - 1 WHERE state = 'running'";
    // Versions have no count of attempts, so returning them to the queue is enough for
    // claim_version to find them again.
    sql << "UPDATE versions SET state = 'queued' WHERE state = 'building'";
    transaction.commit();
    return ids;
}

// Counts waiting matches of one kind over all competitions; running ones are not included.
std::size_t Store::queued_matches(std::string_view kind) {
    soci::session sql(db_.pool());
    const std::string k(kind);
    long long count = 0;
    sql << "SELECT count(*) FROM matches WHERE state = 'queued' AND kind = :k", soci::use(k),
        soci::into(count);
    return static_cast<std::size_t>(count);
}

// Queues up to `count` unrated matches of one bot against named opponents, or against the house
// bots when none are named. All checks come before the first match is queued, so a refusal leaves
// nothing behind. Each enqueue_match commits by itself and takes a session of its own while `sql`
// is still held, so the pool has to offer more than one.
std::expected<std::vector<std::int64_t>, std::string>
Store::request_test_matches(const User& user, const std::string& bot_name,
                            const std::vector<std::string>& opponents, int count,
                            std::uint64_t seed) {
    const auto own = bot_by_name(bot_name);
    // An admin may test anybody's bot. For others, a bot that does not exist and one that belongs
    // to someone else get the same answer.
    if (!own || (own->user != user.id && !user.admin)) {
        return std::unexpected(fmt::format("you have no bot named {}", bot_name));
    }
    const auto competition_row = competition(own->competition);
    if (!competition_row || competition_row->maps.empty()) {
        return std::unexpected("the bot's competition has no map");
    }
    soci::session sql(db_.pool());
    const long long owner = user.id;
    long long waiting = 0;
    // The limit is per requesting user over all bots and competitions, and running matches count
    // as well. With 8 waiting, a request for 2 reaches 10 and passes, while one for 3 is refused.
    sql << "SELECT count(*) FROM matches WHERE kind = 'test' AND requested_by = :u AND state IN "
           "('queued', 'running')",
        soci::use(owner), soci::into(waiting);
    constexpr int most_waiting = 10;
    if (waiting + count > most_waiting) {
        return std::unexpected(fmt::format(
            "at most {} test matches wait at once; {} of yours are waiting", most_waiting, waiting));
    }
    // The newest version that passed its check, trial or not.
    long long version = 0;
    const long long b = own->id;
    // This may differ from the bot's current version: a trial is never made current, yet it is
    // chosen here if it has the highest number.
    sql << "SELECT id FROM versions WHERE bot_id = :b AND state = 'ready' ORDER BY number DESC "
           "LIMIT 1",
        soci::use(b), soci::into(version);
    if (!sql.got_data()) {
        return std::unexpected(fmt::format(
            "{} has no version that built and passed its check yet", own->name));
    }
    std::vector<Bot> others;
    std::vector<std::string> names = opponents;
    // House bots without a current version are left out here, because they have nothing to play
    // with.
    if (names.empty()) {
        soci::rowset<soci::row> rows =
            (sql.prepare << "SELECT b.name FROM bots b JOIN users u ON u.id = b.user_id WHERE "
                            "u.name = 'house' AND b.competition_id = :c AND b.current_version IS "
                            "NOT NULL ORDER BY b.name",
             soci::use(own->competition));
        for (const auto& row : rows) {
            names.push_back(column_text(row, 0));
        }
        if (names.empty()) {
            return std::unexpected("this ladder has no sample bots: name the opponents");
        }
    }
    // One unsuitable opponent refuses the whole request. House bots pass through the same test, so
    // a disabled one is refused like a named one. The name in the message is cut to 64 characters,
    // since it comes from the user.
    for (const auto& name : names) {
        const auto other = bot_by_name(name);
        if (!other || other->competition != own->competition || !other->current_version ||
            other->disabled) {
            return std::unexpected(
                fmt::format("there is no bot named {} playing in {}", name.substr(0, 64),
                            competition_row->name));
        }
        // Compares ids, so the bot's own name in other letter case is caught too.
        if (other->id == own->id) {
            return std::unexpected("a bot cannot play itself");
        }
        others.push_back(*other);
    }
    const auto players = static_cast<std::size_t>(competition_row->players);
    // The tested bot fills one seat, so a match of 4 needs at least 3 opponents. More are welcome;
    // the loop below rotates through them.
    if (others.size() + 1 < players) {
        return std::unexpected(fmt::format("a match in {} has {} players: name {} opponents",
                                           competition_row->name, players, players - 1));
    }
    // The one source of chance here: for each match it draws first the map and then the seed of
    // the match.
    ScheduleRandom random(seed);
    std::vector<std::int64_t> ids;
    for (int i = 0; i < count; ++i) {
        std::vector<Seat> seats{{version, own->id, own->name, ""}};
        for (std::size_t k = 0; seats.size() < players; ++k) {
            // Each match starts players - 1 places further on, so the opponents take turns. With 3
            // players and 5 opponents, match 0 seats numbers 0 and 1, match 1 seats 2 and 3, and
            // match 2 seats 4 and then 0.
            const auto& o = others[(static_cast<std::size_t>(i) * (players - 1) + k) % others.size()];
            if (o.current_version &&
                std::ranges::none_of(seats, [&](const Seat& s) { return s.bot == o.id; })) {
                seats.push_back({*o.current_version, o.id, o.name, ""});
            }
            // A name listed twice is seated once, so there may be fewer different bots than seats.
            // This bound ends the search in that case, which would otherwise run for ever.
            if (k > others.size() * players) {
                break;
            }
        }
        const auto& map = competition_row->maps[random.below(competition_row->maps.size())];
        // The limit of 1U << 31 keeps the drawn seed within the non-negative range of int32.
        ids.push_back(enqueue_match(own->competition, match_kind::test, map,
                                    static_cast<std::int32_t>(random.below(1U << 31)),
                                    competition_row->turns, user.id, seats));
    }
    return ids;
}

// Collects every bot that may play in the competition, with its rating and recent load, strongest
// first. The first query decides who is in the list; the two that follow only add figures to bots
// already there, found through `index`.
std::vector<Candidate> Store::candidates(const Competition& competition, std::int64_t now) {
    soci::session sql(db_.pool());
    const long long c = competition.id;
    LadderRatings ratings(competition.model, version_keys(sql, c));
    const auto stored = ratings_of(sql, c);
    // The stored ratings have to be set before current() is asked, or each version would be valued
    // as if it had not played.
    for (const auto& [version, rating] : stored) {
        ratings.set(version, rating);
    }
    std::vector<Candidate> out;
    {
        // The inner join on current_version drops bots that have no version in play. Suspended
        // bots, disabled bots and bots of disabled owners are filtered out as well.
        soci::rowset<soci::row> rows =
            (sql.prepare << "SELECT b.id, b.current_version, v.ready FROM bots b JOIN users u ON "
                            "u.id = b.user_id JOIN versions v ON v.id = b.current_version WHERE "
                            "b.competition_id = :c AND b.disabled = 0 AND b.suspended IS NULL "
                            "AND u.disabled = 0",
             soci::use(c));
        for (const auto& row : rows) {
            Candidate candidate;
            candidate.bot = column_int(row, 0);
            candidate.version = column_int(row, 1);
            candidate.waiting_since = column_int(row, 2);
            // Asked of LadderRatings and not of `stored`, because a version without a row there
            // still needs a rating; its match count is then 0.
            candidate.rating = ratings.current(candidate.version);
            const auto it = stored.find(candidate.version);
            candidate.version_matches = it == stored.end() ? 0 : it->second.matches;
            out.push_back(candidate);
        }
    }
    // Maps a bot to its position in `out`. The positions hold only while the order does, which is
    // why the sort comes last.
    std::map<std::int64_t, std::size_t> index;
    for (std::size_t i = 0; i < out.size(); ++i) {
        index[out[i].bot] = i;
    }
    // Times are in seconds, so this is the hour before `now`: for now at 10000 it begins at 6400.
    const long long since = now - 3600;
    const long long now_value = now;
    {
        // A match without a recorded duration counts with the time since its start: one begun 90
        // seconds ago adds 90000 ms. The rows are grouped by bot, so matches of its older versions
        // count too.
        soci::rowset<soci::row> rows =
            (sql.prepare << "SELECT mp.bot_id, count(*), sum(CASE WHEN m.duration_ms IS NULL "
                            "THEN (:now - m.started) * 1000 ELSE m.duration_ms END), "
                            "max(m.started) FROM match_players mp JOIN matches m ON m.id = "
                            "mp.match_id WHERE m.competition_id = :c AND m.kind = 'rated' AND "
                            "m.started >= :since GROUP BY mp.bot_id",
             soci::use(now_value), soci::use(c), soci::use(since));
        for (const auto& row : rows) {
            const auto it = index.find(column_int(row, 0));
            // Bots that played within the hour but are no longer eligible have no entry and are
            // skipped; the loop below does the same.
            if (it == index.end()) {
                continue;
            }
            auto& candidate = out[it->second];
            candidate.matches_last_hour = static_cast<int>(column_int(row, 1));
            candidate.seconds_last_hour = column_double(row, 2) / 1000.0;
            candidate.last_match = column_int(row, 3);
        }
    }
    {
        // Grouped by version so that two totals can be filled: `running` counts all of the bot's
        // open matches, `version_running` those of its current version. With 2 open on an old
        // version and 1 on the current, they become 3 and 1. Queued matches count as open.
        soci::rowset<soci::row> rows =
            (sql.prepare << "SELECT mp.bot_id, mp.version_id, count(*) FROM match_players mp "
                            "JOIN matches m ON m.id = mp.match_id WHERE m.competition_id = :c AND "
                            "m.kind = 'rated' AND m.state IN ('queued', 'running') GROUP BY "
                            "mp.bot_id, mp.version_id",
             soci::use(c));
        for (const auto& row : rows) {
            const auto it = index.find(column_int(row, 0));
            if (it != index.end()) {
                auto& candidate = out[it->second];
                const int count = static_cast<int>(column_int(row, 2));
                candidate.running += count;
                if (column_int(row, 1) == candidate.version) {
                    candidate.version_running += count;
                }
            }
        }
    }
    // Highest conservative rating first; equal ratings are ordered by bot id, so the same data
    // gives the same order.
    std::ranges::sort(out, [](const Candidate& a, const Candidate& b) {
        return a.rating.conservative() > b.rating.conservative() ||
               (a.rating.conservative() == b.rating.conservative() && a.bot < b.bot);
    });
    return out;
}

// For each pair of the given bots, finds the highest match id in which both sat, of whatever kind
// or state. Pairs that have not met are left out, so the result may be shorter than the number of
// pairs.
std::vector<Meeting> Store::meetings(const std::vector<std::int64_t>& bots) {
    std::vector<Meeting> out;
    // Fewer than two bots make no pair, so no session is taken from the pool.
    if (bots.size() < 2) {
        return out;
    }
    soci::session sql(db_.pool());
    // One query per pair keeps every statement's parameters fixed; the top is a few bots.
    for (std::size_t i = 0; i < bots.size(); ++i) {
        // Starting at i + 1 visits each pair once: 5 bots make 10 queries, and the number grows
        // with the square of the list.
        for (std::size_t j = i + 1; j < bots.size(); ++j) {
            const long long a = bots[i];
            const long long b = bots[j];
            long long when = 0;
            soci::indicator has = soci::i_ok;
            sql << "SELECT max(pa.match_id) FROM match_players pa JOIN match_players pb ON "
                   "pb.match_id = pa.match_id WHERE pa.bot_id = :a AND pb.bot_id = :b",
                soci::use(a), soci::use(b), soci::into(when, has);
            // max() over no common match returns a row with NULL, so the indicator, not got_data,
            // tells whether the two have met.
            if (has == soci::i_ok) {
                out.push_back({a, b, when});
            }
        }
    }
    return out;
}

// Works out the ratings afresh from the recorded places, in the order the matches were rated, and
// writes nothing. The result can be set against stored_ratings to see whether the two agree;
// rerate is the variant that stores it.
std::map<std::int64_t, VersionRating> Store::recompute_ratings(std::int64_t competition) {
    soci::session sql(db_.pool());
    const long long c = competition;
    LadderRatings ratings(model_of(sql, c), version_keys(sql, c));
    // Each match has its own rated_seq, so this order puts its seats next to each other and the
    // loop can group them in one pass.
    soci::rowset<soci::row> rows =
        (sql.prepare << "SELECT m.rated_seq, mp.version_id, mp.place FROM matches m JOIN "
                        "match_players mp ON mp.match_id = m.id WHERE m.competition_id = :c AND "
                        "m.rated_seq IS NOT NULL ORDER BY m.rated_seq, mp.seat",
         soci::use(c));
    long long current = -1;
    std::vector<RatedSeat> seats;
    for (const auto& row : rows) {
        const long long seq = column_int(row, 0);
        // A new number closes the match before it. For rows numbered 7, 7, 8, 8 the third row
        // triggers apply for 7; the empty check keeps the first row from applying the initial -1.
        if (seq != current && !seats.empty()) {
            ratings.apply(current, seats);
            seats.clear();
        }
        current = seq;
        seats.push_back({column_int(row, 1), static_cast<int>(column_int(row, 2))});
    }
    // The last match has no row after it to close it, so it is applied here.
    if (!seats.empty()) {
        ratings.apply(current, seats);
    }
    return ratings.ratings();
}

// Reads all matches of all competitions once for the list of states and the totals. record_match
// numbers rated matches from 1 without gaps, so last_seq equals `rated` as long as no rated match
// has been removed.
Store::RecordSummary Store::match_record_summary() {
    soci::session sql(db_.pool());
    RecordSummary summary;
    soci::rowset<soci::row> rows =
        (sql.prepare << "SELECT id, state, rated_seq FROM matches ORDER BY id");
    for (const auto& row : rows) {
        summary.matches.emplace_back(column_int(row, 0), column_text(row, 1));
        summary.done += summary.matches.back().second == "done" ? 1 : 0;
        // An empty value marks a match that was not rated; it counts towards `done` if finished,
        // but not here.
        if (const auto seq = column_opt_int(row, 2)) {
            ++summary.rated;
            summary.last_seq = std::max<std::int64_t>(summary.last_seq, *seq);
        }
    }
    return summary;
}

// Returns the ratings as record_match or rerate last wrote them, without computing anything.
std::map<std::int64_t, VersionRating> Store::stored_ratings(std::int64_t competition) {
    soci::session sql(db_.pool());
    return ratings_of(sql, competition);
}

// Replays the rated matches under the competition's present model and replaces both the ratings
// and the before and after values kept with each seat. Places and rated_seq are input and stay
// unchanged. The write transaction covers reading and writing, so a match recorded meanwhile
// cannot be lost from the new ratings.
void Store::rerate(std::int64_t competition) {
    soci::session sql(db_.pool());
    WriteTransaction transaction(sql, db_.kind());
    const long long c = competition;
    LadderRatings ratings(model_of(sql, c), version_keys(sql, c));
    struct SeatRow {
        long long match;
        long long seq;
        int seat;
        RatedSeat rated;
    };
    // All rows are read into memory and the cursor is closed before the updates, since these
    // change the table the query reads.
    std::vector<SeatRow> all;
    {
        soci::rowset<soci::row> rows =
            (sql.prepare << "SELECT m.id, m.rated_seq, mp.seat, mp.version_id, mp.place FROM "
                            "matches m JOIN match_players mp ON mp.match_id = m.id WHERE "
                            "m.competition_id = :c AND m.rated_seq IS NOT NULL ORDER BY "
                            "m.rated_seq, mp.seat",
             soci::use(c));
        for (const auto& row : rows) {
            all.push_back({column_int(row, 0), column_int(row, 1),
                           static_cast<int>(column_int(row, 2)),
                           {column_int(row, 3), static_cast<int>(column_int(row, 4))}});
        }
    }
    std::size_t at = 0;
    while (at < all.size()) {
        std::size_t end = at;
        std::vector<RatedSeat> seats;
        // Gathers the rows of one match as the half-open range from `at` to `end`. The sort by
        // rated_seq and seat has placed them side by side.
        while (end < all.size() && all[end].match == all[at].match) {
            seats.push_back(all[end].rated);
            ++end;
        }
        const auto changes = ratings.apply(all[at].seq, seats);
        for (std::size_t i = at; i < end; ++i) {
            // `changes` counts from 0 within the match while `i` counts over all rows: for a match
            // in rows 4 and 5, `at` is 4 and the entries are 0 and 1.
            const auto& change = changes[i - at];
            sql << "UPDATE match_players SET mu_before = :mb, sigma_before = :sb, mu_after = :ma, "
                   "sigma_after = :sa WHERE match_id = :m AND seat = :s",
                soci::use(change.before.mu), soci::use(change.before.sigma),
                soci::use(change.after.mu), soci::use(change.after.sigma),
                soci::use(all[i].match), soci::use(all[i].seat);
        }
        at = end;
    }
    // write_rating only inserts or overwrites, so the old rows are deleted first; otherwise a
    // version that no longer appears in the replay would keep its former rating.
    sql << "DELETE FROM ratings WHERE competition_id = :c", soci::use(c);
    // LadderRatings returns its results by version, but each rating row also stores the bot. This
    // query has the same filter as version_keys, so it covers the versions known to the replay.
    std::map<long long, long long> bot_of;
    {
        soci::rowset<soci::row> rows =
            (sql.prepare << "SELECT v.id, v.bot_id FROM versions v JOIN bots b ON b.id = v.bot_id "
                            "WHERE b.competition_id = :c",
             soci::use(c));
        for (const auto& row : rows) {
            bot_of[column_int(row, 0)] = column_int(row, 1);
        }
    }
    for (const auto& [version, rating] : ratings.ratings()) {
        write_rating(sql, c, bot_of[version], version, rating);
    }
    // Until this commit the old ratings remain what other sessions read; they do not see the table
    // emptied by the delete.
    transaction.commit();
}

} // namespace gridarena::ladder
