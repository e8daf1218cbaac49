/*
 * Stores competitions, bots and their uploaded versions, and leads a version from upload to play.
 * add_version creates the bot on its first upload, files the folder and queues the version;
 * claim_version hands the oldest queued one to a builder; set_version_state notes what came of it;
 * make_current marks it ready and decides whether the bot now plays with it. Rows are read by
 * position, so each column list and its read function have to change together.
 */
#include "ladder/store.hpp"

#include "ladder/db_row.hpp"

#include <fmt/format.h>
#include <soci/soci.h>

namespace gridarena::ladder {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// read_competition picks these columns by index, from id at 0 to new_versions at 10. A column
// added in the middle shifts every later index there.
constexpr std::string_view competition_columns =
    "id, name, title, maps, turns, players_per_match, bots_per_player, limits, private, tau, "
    "new_versions";

Competition read_competition(const soci::row& row) {
    Competition c;
    c.id = column_int(row, 0);
    c.name = column_text(row, 1);
    c.title = column_text(row, 2);
    // Maps and limits share one try, so damaged limits also discard maps that had already parsed.
    try {
        c.maps = json::parse(column_text(row, 3)).get<std::vector<std::string>>();
        c.limits = json::parse(column_text(row, 7));
    } catch (const json::exception&) {
        // Written by the ladder itself; damaged by hand, it holds no map: no match is made.
        c.maps.clear();
    }
    c.turns = static_cast<int>(column_int(row, 4));
    c.players = static_cast<int>(column_int(row, 5));
    c.bots = static_cast<int>(column_int(row, 6));
    c.is_private = column_int(row, 8) != 0;
    c.model.tau = column_double(row, 9);
    // Any text other than "fresh" counts as Inherit, which matches the two words
    // create_competition writes. model_of in the match store reads the column by the same rule.
    c.model.new_versions =
        column_text(row, 10) == "fresh" ? NewVersions::Fresh : NewVersions::Inherit;
    return c;
}

// The prefixes bind the queries: each one that uses this list has to call bots b and join users as
// u. The user's name is there to fill Bot::owner.
constexpr std::string_view bot_columns =
    "b.id, b.name, b.user_id, u.name, b.competition_id, b.disabled, b.suspended, b.fault_streak, "
    "b.current_version";

// Two columns may be NULL and keep that meaning as empty optionals: no suspension reason means not
// suspended, and no current version means that none has been put in play yet.
Bot read_bot(const soci::row& row) {
    Bot b;
    b.id = column_int(row, 0);
    b.name = column_text(row, 1);
    b.user = column_int(row, 2);
    b.owner = column_text(row, 3);
    b.competition = column_int(row, 4);
    b.disabled = column_int(row, 5) != 0;
    b.suspended = column_opt_text(row, 6);
    b.fault_streak = static_cast<int>(column_int(row, 7));
    b.current_version = column_opt_int(row, 8);
    return b;
}

// The order is fixed by the indexes in read_version. The names carry no table prefix, so the list
// suits queries on versions alone.
constexpr std::string_view version_columns =
    "id, bot_id, number, language, command, folder, file_name, size, uploaded, state, log, trial";

Version read_version(const soci::row& row) {
    Version v;
    v.id = column_int(row, 0);
    v.bot = column_int(row, 1);
    v.number = static_cast<int>(column_int(row, 2));
    v.language = column_text(row, 3);
    // Only the command is lost when its JSON is damaged; the try covers nothing else, and the
    // remaining fields are read as usual.
    try {
        v.command = json::parse(column_text(row, 4)).get<std::vector<std::string>>();
    } catch (const json::exception&) {
        v.command.clear(); // damaged by hand: its launcher still says what starts it
    }
    v.folder = column_text(row, 5);
    v.file_name = column_text(row, 6);
    v.size = column_int(row, 7);
    v.uploaded = column_int(row, 8);
    v.state = column_text(row, 9);
    v.log = column_text(row, 10);
    v.trial = column_int(row, 11) != 0;
    return v;
}

} // namespace

// Writes the form read_competition takes apart again: maps and limits as JSON text, the private
// flag as 0 or 1 and the rating mode as a word. The id in `c` is ignored; the database assigns one
// and it is returned.
std::int64_t Store::create_competition(const Competition& c) {
    soci::session sql(db_.pool());
    const std::string maps = json(c.maps).dump();
    const std::string limits = c.limits.dump();
    const int is_private = c.is_private ? 1 : 0;
    const std::string mode = c.model.new_versions == NewVersions::Fresh ? "fresh" : "inherit";
    const long long now = unix_now();
    long long id = 0;
    sql << "INSERT INTO competitions (name, title, maps, turns, players_per_match, "
           "bots_per_player, limits, private, tau, new_versions, created) VALUES (:n, :t, :m, "
           ":turns, :p, :b, :l, :priv, :tau, :mode, :now) RETURNING id",
        soci::use(c.name), soci::use(c.title), soci::use(maps), soci::use(c.turns),
        soci::use(c.players), soci::use(c.bots), soci::use(limits), soci::use(is_private),
        soci::use(c.model.tau), soci::use(mode), soci::use(now), soci::into(id);
    return id;
}

// Ordered by id, so the list keeps the same order from call to call.
std::vector<Competition> Store::competitions() {
    soci::session sql(db_.pool());
    std::vector<Competition> out;
    soci::rowset<soci::row> rows =
        (sql.prepare << fmt::format("SELECT {} FROM competitions ORDER BY id", competition_columns));
    for (const auto& row : rows) {
        out.push_back(read_competition(row));
    }
    return out;
}

// Only the constant column list is formatted into the text of the statement; the id travels as a
// bound parameter. The other lookups here keep the same split, so no caller's value becomes part
// of the SQL.
std::optional<Competition> Store::competition(std::int64_t id) {
    soci::session sql(db_.pool());
    const long long key = id;
    soci::rowset<soci::row> rows =
        (sql.prepare << fmt::format("SELECT {} FROM competitions WHERE id = :id",
                                    competition_columns),
         soci::use(key));
    for (const auto& row : rows) {
        return read_competition(row);
    }
    return std::nullopt;
}

// Matches the name exactly, letter case included, unlike bot_by_name.
std::optional<Competition> Store::competition_by_name(const std::string& name) {
    soci::session sql(db_.pool());
    soci::rowset<soci::row> rows =
        (sql.prepare << fmt::format("SELECT {} FROM competitions WHERE name = :n",
                                    competition_columns),
         soci::use(name));
    for (const auto& row : rows) {
        return read_competition(row);
    }
    return std::nullopt;
}

// The join with users supplies the owner's name. Disabled and suspended bots are returned too, so
// a caller that needs a playing bot has to check those fields.
std::optional<Bot> Store::bot(std::int64_t id) {
    soci::session sql(db_.pool());
    const long long key = id;
    soci::rowset<soci::row> rows =
        (sql.prepare << fmt::format(
             "SELECT {} FROM bots b JOIN users u ON u.id = b.user_id WHERE b.id = :id",
             bot_columns),
         soci::use(key));
    for (const auto& row : rows) {
        return read_bot(row);
    }
    return std::nullopt;
}

// Ignores letter case, as the lookup in add_version does, so both agree on which bot a name means.
std::optional<Bot> Store::bot_by_name(const std::string& name) {
    soci::session sql(db_.pool());
    soci::rowset<soci::row> rows =
        (sql.prepare << fmt::format("SELECT {} FROM bots b JOIN users u ON u.id = b.user_id "
                                    "WHERE lower(b.name) = lower(:n)",
                                    bot_columns),
         soci::use(name));
    for (const auto& row : rows) {
        return read_bot(row);
    }
    return std::nullopt;
}

std::optional<Version> Store::version(std::int64_t id) {
    soci::session sql(db_.pool());
    const long long key = id;
    soci::rowset<soci::row> rows =
        (sql.prepare << fmt::format("SELECT {} FROM versions WHERE id = :id", version_columns),
         soci::use(key));
    for (const auto& row : rows) {
        return read_version(row);
    }
    return std::nullopt;
}

// Changes this one flag. Suspension, fault streak and current version stay as they are, so
// enabling a bot does not lift a suspension.
void Store::set_bot_disabled(std::int64_t id, bool disabled) {
    soci::session sql(db_.pool());
    const long long key = id;
    const int flag = disabled ? 1 : 0;
    sql << "UPDATE bots SET disabled = :d WHERE id = :id", soci::use(flag), soci::use(key);
}

// Writes the rows, moves the staged folder, then commits, in that order, so no committed version
// lacks its folder. When a name or competition is refused, `staged` has not been touched and
// remains the caller's; after the rename it no longer exists. `staged` and ladder_dir have to be
// on one file system, because a rename cannot cross to another.
std::expected<Version, std::string> Store::add_version(const NewVersion& request,
                                                       const fs::path& ladder_dir,
                                                       const fs::path& staged) {
    soci::session sql(db_.pool());
    WriteTransaction transaction(sql, db_.kind());
    long long bot_id = 0;
    long long owner = 0;
    long long competition = 0;
    sql << "SELECT id, user_id, competition_id FROM bots WHERE lower(name) = lower(:n)",
        soci::use(request.bot_name), soci::into(bot_id), soci::into(owner),
        soci::into(competition);
    const long long now = unix_now();
    // No bot has this name yet, so the upload creates it for the requesting user. For an existing
    // bot both the owner and the competition have to match.
    if (!sql.got_data()) {
        const long long user = request.user;
        const long long comp = request.competition;
        sql << "INSERT INTO bots (name, user_id, competition_id, created) VALUES (:n, :u, :c, :t) "
               "RETURNING id",
            soci::use(request.bot_name), soci::use(user), soci::use(comp), soci::use(now),
            soci::into(bot_id);
    } else if (owner != request.user) {
        return std::unexpected(
            fmt::format("the bot {} belongs to someone else; choose another name",
                        request.bot_name));
    } else if (competition != request.competition) {
        return std::unexpected(fmt::format(
            "the bot {} plays in another competition; a bot stays in the one it started in",
            request.bot_name));
    }
    int number = 0;
    soci::indicator has_number = soci::i_ok;
    sql << "SELECT max(number) FROM versions WHERE bot_id = :b", soci::use(bot_id),
        soci::into(number, has_number);
    // max() over no rows yields one row holding NULL, hence the indicator: a new bot starts at 1,
    // and a bot whose highest version is 3 gets 4. The write transaction keeps two uploads from
    // computing the same number.
    number = has_number == soci::i_ok ? number + 1 : 1;
    // Relative to the ladder's folder, for example bots/7/4 for version 4 of bot 7. The same text
    // is stored in the row and returned by version_folders.
    const std::string folder = fmt::format("bots/{}/{}", bot_id, number);
    const std::string command = json(request.command).dump();
    const long long size = request.size;
    const int trial = request.trial ? 1 : 0;
    long long id = 0;
    // The state 'queued' is what claim_version searches for, but other sessions see the row only
    // after the commit, when the folder is in place.
    sql << "INSERT INTO versions (bot_id, number, language, command, folder, file_name, size, "
           "uploaded, state, trial) VALUES (:b, :n, :l, :c, :f, :file, :s, :t, 'queued', :trial) "
           "RETURNING id",
        soci::use(bot_id), soci::use(number), soci::use(request.language), soci::use(command),
        soci::use(folder), soci::use(request.file_name), soci::use(size), soci::use(now),
        soci::use(trial), soci::into(id);
    sql << "UPDATE bots SET last_active = :t WHERE id = :b", soci::use(now), soci::use(bot_id);
    // A folder under this name can only be what an upload left when the ladder stopped before
    // its transaction ended: it was never a version.
    const fs::path target = ladder_dir / folder;
    // Each call overwrites ec, so the test below judges the rename. A parent folder that could not
    // be created shows up there too, because the rename then fails.
    std::error_code ec;
    fs::remove_all(target, ec);
    fs::create_directories(target.parent_path(), ec);
    fs::rename(staged, target, ec);
    if (ec) {
        return std::unexpected(
            fmt::format("cannot move the upload into place: {}", ec.message()));
    }
    // When the commit fails the number is not taken, so the folder moved under it is removed
    // before the exception goes on to the caller.
    try {
        transaction.commit();
    } catch (const soci::soci_error&) {
        fs::remove_all(target, ec);
        throw;
    }
    // Filled from the values just inserted instead of a second query, so a column added to the
    // insert needs its counterpart here.
    Version v;
    v.id = id;
    v.bot = bot_id;
    v.number = number;
    v.language = request.language;
    v.command = request.command;
    v.folder = folder;
    v.file_name = request.file_name;
    v.size = request.size;
    v.uploaded = now;
    v.state = version_state::queued;
    v.trial = request.trial;
    return v;
}

// Lists every version whatever its state, trials included, with folders relative to the ladder's
// folder.
std::vector<std::pair<std::int64_t, std::string>> Store::version_folders() {
    soci::session sql(db_.pool());
    std::vector<std::pair<std::int64_t, std::string>> out;
    soci::rowset<soci::row> rows = (sql.prepare << "SELECT id, folder FROM versions ORDER BY id");
    for (const auto& row : rows) {
        out.emplace_back(column_int(row, 0), column_text(row, 1));
    }
    return out;
}

// Moves the oldest queued version to 'building' and returns it, or nullopt when there is none.
// Search and update share one write transaction, so two builders cannot get the same version.
std::optional<Version> Store::claim_version() {
    soci::session sql(db_.pool());
    // Looked for before the write lock is taken: most of the time there is nothing to claim.
    long long waiting = 0;
    // This count is a hint only. Another builder may take the last version before the lock is
    // held, so the search is repeated inside the transaction and may still find nothing.
    sql << "SELECT count(*) FROM versions WHERE state = 'queued'", soci::into(waiting);
    if (waiting == 0) {
        return std::nullopt;
    }
    WriteTransaction transaction(sql, db_.kind());
    std::optional<Version> found;
    {
        // The inner block ends the rowset, and with it the open cursor, before the same session
        // runs the update.
        soci::rowset<soci::row> rows =
            (sql.prepare << fmt::format(
                 "SELECT {} FROM versions WHERE state = 'queued' ORDER BY id LIMIT 1",
                 version_columns));
        for (const auto& row : rows) {
            found = read_version(row);
        }
    }
    if (!found) {
        return std::nullopt;
    }
    const long long id = found->id;
    sql << "UPDATE versions SET state = 'building' WHERE id = :id", soci::use(id);
    transaction.commit();
    // The row was read before the update and still says queued, so the copy is brought into line
    // by hand.
    found->state = version_state::building;
    return found;
}

// Replaces state and log without looking at the old state; an unknown id changes nothing. A
// version that passed goes through make_current instead, which also stamps the time it became
// ready.
void Store::set_version_state(std::int64_t id, std::string_view state, const std::string& log) {
    soci::session sql(db_.pool());
    const long long key = id;
    const std::string s(state);
    sql << "UPDATE versions SET state = :s, log = :l WHERE id = :id", soci::use(s), soci::use(log),
        soci::use(key);
}

// Marks the version ready and, unless it is a trial or a newer one already plays, makes it the
// bot's current version. Both steps share a transaction, so two versions finishing together cannot
// each decide on an outdated current version.
void Store::make_current(std::int64_t version) {
    soci::session sql(db_.pool());
    WriteTransaction transaction(sql, db_.kind());
    const long long key = version;
    const long long now = unix_now();
    long long bot = 0;
    int number = 0;
    sql << "SELECT bot_id, number FROM versions WHERE id = :id", soci::use(key), soci::into(bot),
        soci::into(number);
    int trial = 0;
    sql << "SELECT trial FROM versions WHERE id = :id", soci::use(key), soci::into(trial);
    // The ready time is what candidates() later reports as waiting_since.
    sql << "UPDATE versions SET state = 'ready', ready = :t WHERE id = :id", soci::use(now),
        soci::use(key);
    // A trial version ends here: it is ready, so request_test_matches can pick it, but it does not
    // become current.
    if (trial != 0) {
        transaction.commit();
        return;
    }
    // The newest version that is ready plays; an older one that passes its check later does not
    // take its place.
    long long current = 0;
    soci::indicator has_current = soci::i_ok;
    int current_number = 0;
    soci::indicator has_current_number = soci::i_ok;
    // The LEFT JOIN keeps the bot's row even without a current version; the columns are then NULL
    // and the indicators say so.
    sql << "SELECT b.current_version, v.number FROM bots b LEFT JOIN versions v ON v.id = "
           "b.current_version WHERE b.id = :b",
        soci::use(bot), soci::into(current, has_current),
        soci::into(current_number, has_current_number);
    // If version 3 plays and 5 becomes ready, 5 takes over; if 5 plays and 3 finishes late,
    // nothing changes. Taking over also clears the suspension and the streak, which is how a new
    // upload brings a suspended bot back. The disabled flag is not touched.
    if (has_current != soci::i_ok || current_number < number) {
        sql << "UPDATE bots SET current_version = :v, suspended = NULL, fault_streak = 0 WHERE "
               "id = :b",
            soci::use(key), soci::use(bot);
    }
    transaction.commit();
}

} // namespace gridarena::ladder
