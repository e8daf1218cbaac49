/*
 * Keeps the ladder's settings and the records that decide who may do what: accounts, login
 * sessions, API tokens, invites and competition memberships. Each method takes its own session
 * from the pool, so one call hands state to the next through the database alone. Session tokens,
 * API tokens and invite codes go to the caller in clear once and are stored as hashes, so a lookup
 * hashes what it is given and compares hashes. Where several writes belong together they run under
 * a WriteTransaction, and a return before its commit leaves them uncommitted.
 */
#include "ladder/store.hpp"

#include "ladder/credentials.hpp"
#include "ladder/db_row.hpp"

#include <soci/soci.h>

namespace gridarena::ladder {

namespace {

// Expects id, name, is_admin and disabled in four neighbouring columns starting at `at`, so every
// SELECT that feeds it has to keep that order. Callers may append columns of their own, as the
// password hash and the csrf value are at position 4.
User read_user(const soci::row& row, std::size_t at = 0) {
    User user;
    user.id = column_int(row, at);
    user.name = column_text(row, at + 1);
    user.admin = column_int(row, at + 2) != 0;
    user.disabled = column_int(row, at + 3) != 0;
    return user;
}

// std::stoi reads a leading number and ignores what follows, so "12x" gives 12. Text without a
// leading number, or one too large for int, throws and yields the fallback.
int to_int(const std::string& text, int fallback) {
    try {
        return std::stoi(text);
    } catch (const std::exception&) {
        return fallback;
    }
}

} // namespace

// Starts from the defaults of LadderSettings and overwrites them row by row. A setting without a
// row keeps its default, and a key not listed here is ignored.
LadderSettings Store::settings() {
    soci::session sql(db_.pool());
    LadderSettings settings;
    soci::rowset<soci::row> rows = (sql.prepare << "SELECT key, value FROM settings");
    for (const auto& row : rows) {
        const auto key = column_text(row, 0);
        const auto value = column_text(row, 1);
        if (key == "name") {
            settings.name = value;
        } else if (key == "signup") {
            // Only the exact text "invite" restricts sign-up; any other value leaves it open.
            settings.invite_only = value == "invite";
        } else if (key == "paused") {
            settings.paused = value == "1";
        } else if (key == "suspend_after") {
            // Passing the present value as the fallback means that an unreadable number leaves the
            // default in force instead of turning into 0.
            settings.suspend_after = to_int(value, settings.suspend_after);
        } else if (key == "min_per_hour") {
            settings.min_per_hour = to_int(value, settings.min_per_hour);
        } else if (key == "check_turns") {
            settings.check_turns = to_int(value, settings.check_turns);
        }
    }
    return settings;
}

// Inserts the key or replaces its value, so the caller need not know whether it was set before.
// Neither key nor value is checked: a misspelt key is stored without complaint and then ignored by
// settings().
void Store::set_setting(std::string_view key, std::string_view value) {
    soci::session sql(db_.pool());
    // soci binds std::string and keeps a reference to it, so the views are copied into locals that
    // live until the statement has run.
    const std::string k(key);
    const std::string v(value);
    sql << "INSERT INTO settings (key, value) VALUES (:k, :v) ON CONFLICT (key) DO UPDATE SET "
           "value = excluded.value",
        soci::use(k), soci::use(v);
}

// Checks the name, spends the invite, creates the account and adds the membership in one write
// transaction, so that two sign-ups cannot both take the last use of a code or the same name. A
// code that is given must be valid even when invite_required is false.
std::expected<User, std::string> Store::sign_up(const std::string& name,
                                                const std::string& password_hash, bool admin,
                                                const std::optional<std::string>& invite_code,
                                                bool invite_required) {
    soci::session sql(db_.pool());
    WriteTransaction transaction(sql, db_.kind());
    int taken = 0;
    // Both sides are lowered, so "Anna" is refused once "anna" exists. find_login compares in the
    // same way and relies on names being distinct without regard to case.
    sql << "SELECT count(*) FROM users WHERE lower(name) = lower(:n)", soci::use(name),
        soci::into(taken);
    if (taken != 0) {
        return std::unexpected("that name is taken");
    }
    // Stays empty for an invite that belongs to no competition; the account is then created
    // without a membership.
    std::optional<long long> invite_competition;
    long long invite_id = 0;
    if (invite_code && !invite_code->empty()) {
        const std::string hash = secret_hash(*invite_code);
        int uses = 0;
        long long competition = 0;
        // competition_id may be NULL, and soci throws on a NULL fetched without an indicator.
        soci::indicator has_competition = soci::i_ok;
        sql << "SELECT id, uses_left, competition_id FROM invites WHERE code_hash = :h",
            soci::use(hash), soci::into(invite_id), soci::into(uses),
            soci::into(competition, has_competition);
        if (!sql.got_data() || uses <= 0) {
            return std::unexpected("that invite code is not valid (or used up)");
        }
        if (has_competition == soci::i_ok) {
            invite_competition = competition;
        }
        // A code with one use left passes the check above and drops to 0 here, so the next caller
        // is refused. The change becomes final with the commit below, together with the account it
        // paid for.
        sql << "UPDATE invites SET uses_left = uses_left - 1 WHERE id = :id", soci::use(invite_id);
    } else if (invite_required) {
        return std::unexpected("this ladder takes new accounts with an invite code only");
    }
    const int is_admin = admin ? 1 : 0;
    const long long now = unix_now();
    long long id = 0;
    sql << "INSERT INTO users (name, password_hash, is_admin, created) VALUES (:n, :h, :a, :t) "
           "RETURNING id",
        soci::use(name), soci::use(password_hash), soci::use(is_admin), soci::use(now),
        soci::into(id);
    if (invite_competition) {
        sql << "INSERT INTO members (competition_id, user_id) VALUES (:c, :u)",
            soci::use(*invite_competition), soci::use(id);
    }
    transaction.commit();
    // The result is built from the arguments, not read back. The insert does not mention disabled,
    // so the false here relies on the column's default.
    return User{id, name, admin, false};
}

// Returns the account with its stored password hash and decides nothing: the caller has to compare
// the password and look at user.disabled, because disabled accounts are found as well.
std::optional<std::pair<User, std::string>> Store::find_login(const std::string& name) {
    soci::session sql(db_.pool());
    soci::rowset<soci::row> rows =
        (sql.prepare << "SELECT id, name, is_admin, disabled, password_hash FROM users WHERE "
                        "lower(name) = lower(:n)",
         soci::use(name));
    // The loop returns on the first row; an empty result falls through to nullopt. The other
    // single-row lookups work the same way.
    for (const auto& row : rows) {
        return std::pair{read_user(row), column_text(row, 4)};
    }
    return std::nullopt;
}

// Finds disabled accounts too, with the flag set in the result.
std::optional<User> Store::user_by_id(std::int64_t id) {
    soci::session sql(db_.pool());
    const long long key = id;
    soci::rowset<soci::row> rows =
        (sql.prepare << "SELECT id, name, is_admin, disabled FROM users WHERE id = :id",
         soci::use(key));
    for (const auto& row : rows) {
        return read_user(row);
    }
    return std::nullopt;
}

// Goes through find_login, so it shares the case-insensitive match, and drops the password hash
// before the user reaches the caller.
std::optional<User> Store::user_by_name(const std::string& name) {
    auto found = find_login(name);
    if (!found) {
        return std::nullopt;
    }
    return found->first;
}

// The flag and the removal of sessions are committed together. API tokens are left in place:
// token_user refuses them while the flag is set, and they work again once the account is enabled,
// whereas sessions have to be created anew.
void Store::set_user_disabled(std::int64_t id, bool disabled) {
    soci::session sql(db_.pool());
    WriteTransaction transaction(sql, db_.kind());
    const long long key = id;
    const int flag = disabled ? 1 : 0;
    sql << "UPDATE users SET disabled = :d WHERE id = :id", soci::use(flag), soci::use(key);
    if (disabled) {
        // A disabled account is signed out everywhere.
        sql << "DELETE FROM sessions WHERE user_id = :id", soci::use(key);
    }
    transaction.commit();
}

// The returned token is the only clear copy, since the row holds its hash. The csrf value is
// stored as it is because session() has to hand it back.
NewSession Store::create_session(std::int64_t user, std::int64_t lifetime_seconds) {
    NewSession session{random_secret(), random_secret(16)};
    soci::session sql(db_.pool());
    const std::string hash = secret_hash(session.token);
    const long long id = user;
    const long long now = unix_now();
    // Times are in seconds. With now at 1000 and a lifetime of 3600 the session expires at 4600;
    // session() demands a later expiry than the present, so 4599 is the last second it works.
    const long long expires = now + lifetime_seconds;
    sql << "INSERT INTO sessions (token_hash, user_id, csrf, created, expires) VALUES (:h, :u, "
           ":c, :t, :e)",
        soci::use(hash), soci::use(id), soci::use(session.csrf), soci::use(now),
        soci::use(expires);
    // Expired sessions go as new ones come.
    sql << "DELETE FROM sessions WHERE expires < :t", soci::use(now);
    return session;
}

// Joins the account on each call, so a changed name or admin flag shows at the next lookup. An
// unknown, expired or disabled case gives the same nullopt.
std::optional<SessionInfo> Store::session(const std::string& token) {
    if (token.empty()) {
        return std::nullopt;
    }
    soci::session sql(db_.pool());
    const std::string hash = secret_hash(token);
    const long long now = unix_now();
    soci::rowset<soci::row> rows =
        (sql.prepare << "SELECT u.id, u.name, u.is_admin, u.disabled, s.csrf FROM sessions s JOIN "
                        "users u ON u.id = s.user_id WHERE s.token_hash = :h AND s.expires > :t "
                        "AND u.disabled = 0",
         soci::use(hash), soci::use(now));
    for (const auto& row : rows) {
        return SessionInfo{read_user(row), column_text(row, 4)};
    }
    return std::nullopt;
}

// Deleting by hash needs no prior lookup; an unknown or already ended token deletes no row and is
// no error.
void Store::end_session(const std::string& token) {
    soci::session sql(db_.pool());
    const std::string hash = secret_hash(token);
    sql << "DELETE FROM sessions WHERE token_hash = :h", soci::use(hash);
}

std::string Store::create_api_token(std::int64_t user, const std::string& label) {
    // The prefix tells a leaked token for what it is in a search of a repository.
    const std::string token = "gat_" + random_secret();
    soci::session sql(db_.pool());
    const std::string hash = secret_hash(token);
    const long long id = user;
    const long long now = unix_now();
    sql << "INSERT INTO api_tokens (token_hash, user_id, label, created) VALUES (:h, :u, :l, :t)",
        soci::use(hash), soci::use(id), soci::use(label), soci::use(now);
    return token;
}

// Works like session(), but tokens carry no expiry: one stays valid until delete_api_token removes
// it or its owner is disabled.
std::optional<User> Store::token_user(const std::string& token) {
    if (token.empty()) {
        return std::nullopt;
    }
    soci::session sql(db_.pool());
    const std::string hash = secret_hash(token);
    soci::rowset<soci::row> rows =
        (sql.prepare << "SELECT u.id, u.name, u.is_admin, u.disabled FROM api_tokens t JOIN users "
                        "u ON u.id = t.user_id WHERE t.token_hash = :h AND u.disabled = 0",
         soci::use(hash));
    // The user is copied out instead of returned from the loop, because the time of use still has
    // to be written. A refused token leaves last_used untouched.
    std::optional<User> user;
    for (const auto& row : rows) {
        user = read_user(row);
    }
    if (user) {
        const long long now = unix_now();
        sql << "UPDATE api_tokens SET last_used = :t WHERE token_hash = :h", soci::use(now),
            soci::use(hash);
    }
    return user;
}

// The owner is part of the condition, so the id of somebody else's token deletes nothing and
// returns false, just as an unknown id does.
bool Store::delete_api_token(std::int64_t user, std::int64_t id) {
    soci::session sql(db_.pool());
    const long long u = user;
    const long long t = id;
    soci::statement st = (sql.prepare << "DELETE FROM api_tokens WHERE id = :t AND user_id = :u",
                          soci::use(t), soci::use(u));
    st.execute(true);
    return st.get_affected_rows() > 0;
}

// Without a competition the code serves for sign_up alone, because join_with_invite refuses it.
// The uses are stored as given; with 0 the code is refused from the start.
std::string Store::create_invite(std::optional<std::int64_t> competition, int uses,
                                 const std::string& note) {
    const std::string code = random_secret(12);
    soci::session sql(db_.pool());
    const std::string hash = secret_hash(code);
    const long long now = unix_now();
    // The 0 never reaches the table: with the indicator set to i_null, soci writes NULL.
    long long c = competition.value_or(0);
    soci::indicator has = competition ? soci::i_ok : soci::i_null;
    sql << "INSERT INTO invites (code_hash, competition_id, uses_left, note, created) VALUES (:h, "
           ":c, :u, :n, :t)",
        soci::use(hash), soci::use(c, has), soci::use(uses), soci::use(note), soci::use(now);
    return code;
}

// Adds an existing account to the invite's competition. The lookup, the spent use and the
// membership share one write transaction, so parallel calls cannot take a code below zero.
std::expected<void, std::string> Store::join_with_invite(std::int64_t user,
                                                         const std::string& code) {
    soci::session sql(db_.pool());
    WriteTransaction transaction(sql, db_.kind());
    const std::string hash = secret_hash(code);
    long long id = 0;
    int uses = 0;
    long long competition = 0;
    soci::indicator has_competition = soci::i_ok;
    sql << "SELECT id, uses_left, competition_id FROM invites WHERE code_hash = :h",
        soci::use(hash), soci::into(id), soci::into(uses), soci::into(competition, has_competition);
    // Unknown, used up and bound to no competition share one message, so the answer does not tell
    // which it was.
    if (!sql.got_data() || uses <= 0 || has_competition != soci::i_ok) {
        return std::unexpected("that invite code does not open a competition (or is used up)");
    }
    const long long u = user;
    int already = 0;
    sql << "SELECT count(*) FROM members WHERE competition_id = :c AND user_id = :u",
        soci::use(competition), soci::use(u), soci::into(already);
    // A member who enters a code again succeeds without spending a use: with 3 uses left the first
    // call leaves 2, and a second call by the same user still leaves 2.
    if (already == 0) {
        sql << "UPDATE invites SET uses_left = uses_left - 1 WHERE id = :id", soci::use(id);
        sql << "INSERT INTO members (competition_id, user_id) VALUES (:c, :u)",
            soci::use(competition), soci::use(u);
    }
    transaction.commit();
    return {};
}

bool Store::is_member(std::int64_t user, std::int64_t competition) {
    soci::session sql(db_.pool());
    const long long u = user;
    const long long c = competition;
    int count = 0;
    sql << "SELECT count(*) FROM members WHERE competition_id = :c AND user_id = :u",
        soci::use(c), soci::use(u), soci::into(count);
    return count != 0;
}

// Adds the membership directly, without an invite. A repeated call is harmless, because the
// conflict clause turns the second insert into nothing.
void Store::add_member(std::int64_t user, std::int64_t competition) {
    soci::session sql(db_.pool());
    const long long u = user;
    const long long c = competition;
    sql << "INSERT INTO members (competition_id, user_id) VALUES (:c, :u) ON CONFLICT DO NOTHING",
        soci::use(c), soci::use(u);
}

} // namespace gridarena::ladder
