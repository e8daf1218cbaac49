#include "ladder/database.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <fcntl.h>
#include <fmt/ranges.h>
#include <optional>
#include <fmt/format.h>
#include <soci/connection-pool.h>
#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>
#include <unistd.h>

namespace gridarena::ladder {

namespace fs = std::filesystem;

namespace {

// How long a connection waits for another's write lock before giving up.
constexpr int sqlite_lock_wait_seconds = 30;

// Query keys of a PostgreSQL URL passed on to the client library; any other is refused, so a
// typo does not silently connect some other way.
constexpr std::array<std::string_view, 7> postgres_query_keys = {
    "sslmode", "sslrootcert", "sslcert", "sslkey", "connect_timeout", "host", "application_name"};

std::expected<std::string, std::string> percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            return std::unexpected("a % not followed by two hexadecimal digits");
        }
        out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
        i += 2;
    }
    if (out.find('\0') != std::string::npos) {
        return std::unexpected("a NUL character");
    }
    return out;
}

// A value of libpq's keyword form: quoted, with quotes and backslashes escaped.
std::string keyword_value(std::string_view value) {
    std::string out = "'";
    for (const char c : value) {
        if (c == '\'' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "'";
}

std::expected<DbLocation, std::string> parse_postgres(std::string_view url) {
    const auto bad = [&](std::string_view why) {
        return std::unexpected(fmt::format(
            "--db: {} in the PostgreSQL URL (expected "
            "postgresql://USER[:PASSWORD]@HOST[:PORT]/DATABASE[?sslmode=...])",
            why));
    };
    std::string_view rest = url.substr(url.find("://") + 3);
    std::string_view query;
    if (const auto q = rest.find('?'); q != std::string_view::npos) {
        query = rest.substr(q + 1);
        rest = rest.substr(0, q);
    }
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos || slash + 1 == rest.size()) {
        return bad("no database name");
    }
    std::string_view authority = rest.substr(0, slash);
    const auto database = percent_decoded(rest.substr(slash + 1));
    if (!database) {
        return bad(database.error());
    }
    std::vector<std::pair<std::string, std::string>> keys;
    std::string password;
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view user_info = authority.substr(0, at);
        authority = authority.substr(at + 1);
        std::string_view user = user_info;
        if (const auto colon = user_info.find(':'); colon != std::string_view::npos) {
            user = user_info.substr(0, colon);
            auto decoded = percent_decoded(user_info.substr(colon + 1));
            if (!decoded) {
                return bad(decoded.error());
            }
            password = *decoded;
        }
        auto decoded_user = percent_decoded(user);
        if (!decoded_user) {
            return bad(decoded_user.error());
        }
        if (!decoded_user->empty()) {
            keys.emplace_back("user", *decoded_user);
        }
    }
    std::string_view host = authority;
    std::string port;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos) {
            return bad("an unclosed [ in the host");
        }
        if (close + 1 < host.size()) {
            if (host[close + 1] != ':') {
                return bad("text after the host");
            }
            port = host.substr(close + 2);
        }
        host = host.substr(1, close - 1);
    } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
    }
    if (!port.empty() && (port.size() > 5 || port.find_first_not_of("0123456789") !=
                                                 std::string::npos)) {
        return bad(fmt::format("the port \"{}\" is not a number", port));
    }
    if (!host.empty()) {
        keys.emplace_back("host", std::string(host));
    }
    if (!port.empty()) {
        keys.emplace_back("port", port);
    }
    keys.emplace_back("dbname", *database);
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        const auto eq = pair.find('=');
        const std::string key(pair.substr(0, eq));
        if (std::ranges::find(postgres_query_keys, key) == postgres_query_keys.end()) {
            return bad(fmt::format("the unknown parameter \"{}\" (known: {})", key,
                                   fmt::join(postgres_query_keys, ", ")));
        }
        auto value = percent_decoded(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
        if (!value) {
            return bad(value.error());
        }
        keys.emplace_back(key, *value);
    }
    DbLocation location;
    location.kind = DbKind::Postgres;
    for (const auto& [key, value] : keys) {
        location.connect += fmt::format("{}{}={}", location.connect.empty() ? "" : " ", key,
                                        keyword_value(value));
    }
    if (!password.empty()) {
        location.connect += " password=" + keyword_value(password);
    }
    // The URL as given, its password replaced.
    location.shown = std::string(url);
    if (!password.empty()) {
        const auto scheme_end = location.shown.find("://") + 3;
        const auto at = location.shown.find('@', scheme_end);
        const auto colon = location.shown.find(':', scheme_end);
        if (at != std::string::npos && colon < at) {
            location.shown.replace(colon + 1, at - colon - 1, "***");
        }
    }
    return location;
}

} // namespace

std::expected<DbLocation, std::string> parse_database_url(std::string_view url,
                                                          const fs::path& dir) {
    if (url.empty()) {
        const fs::path file = fs::absolute(dir / default_database_file).lexically_normal();
        return DbLocation{DbKind::Sqlite, file.string(), file.string()};
    }
    if (url.starts_with("postgresql://") || url.starts_with("postgres://")) {
        return parse_postgres(url);
    }
    if (url.starts_with("sqlite:")) {
        std::string_view path = url.substr(7);
        if (path.starts_with("//")) {
            path.remove_prefix(2);
        }
        if (path.empty()) {
            return std::unexpected("--db: sqlite: names no file (sqlite:PATH)");
        }
        const fs::path file = fs::absolute(dir / fs::path(path)).lexically_normal();
        return DbLocation{DbKind::Sqlite, file.string(), file.string()};
    }
    return std::unexpected(fmt::format(
        "--db: \"{}\" is neither postgresql://... nor sqlite:PATH", url.substr(0, 40)));
}

const std::vector<std::string_view>& ladder_tables() {
    static const std::vector<std::string_view> tables = {
        "settings", "users",   "sessions", "api_tokens",    "competitions", "members",
        "invites",  "bots",    "versions", "matches",       "match_players", "faults",
        "ratings"};
    return tables;
}

std::expected<std::size_t, std::string> copy_ladder(Database& from, Database& to) {
    std::size_t copied = 0;
    try {
        soci::session source(from.pool());
        soci::session target(to.pool());
        long long users = 0;
        target << "SELECT count(*) FROM users", soci::into(users);
        if (users != 0) {
            return std::unexpected(fmt::format("{} holds a ladder already", to.location().shown));
        }
        WriteTransaction transaction(target, to.kind());
        for (const auto table : ladder_tables()) {
            // Every value travels as text: both databases turn it back into its column's type,
            // and a double's 17 significant digits bring back the very same number.
            soci::rowset<soci::row> rows =
                (source.prepare << fmt::format("SELECT * FROM {}", table));
            std::optional<soci::statement> insert;
            std::vector<std::string> values;
            std::vector<soci::indicator> present;
            for (const auto& row : rows) {
                if (!insert) {
                    std::string columns, marks;
                    for (std::size_t i = 0; i < row.size(); ++i) {
                        columns += (i == 0 ? "" : ", ") + row.get_properties(i).get_name();
                        marks += fmt::format("{}:v{}", i == 0 ? "" : ", ", i);
                    }
                    values.resize(row.size());
                    present.resize(row.size());
                    insert.emplace(target);
                    insert->alloc();
                    insert->prepare(
                        fmt::format("INSERT INTO {} ({}) VALUES ({})", table, columns, marks));
                    for (std::size_t i = 0; i < row.size(); ++i) {
                        insert->exchange(soci::use(values[i], present[i]));
                    }
                    insert->define_and_bind();
                }
                for (std::size_t i = 0; i < row.size(); ++i) {
                    present[i] = row.get_indicator(i) == soci::i_null ? soci::i_null : soci::i_ok;
                    if (present[i] == soci::i_null) {
                        values[i].clear();
                        continue;
                    }
                    switch (row.get_properties(i).get_data_type()) {
                    case soci::dt_string:
                        values[i] = row.get<std::string>(i);
                        break;
                    case soci::dt_double:
                        values[i] = fmt::format("{:.17g}", row.get<double>(i));
                        break;
                    case soci::dt_integer:
                        values[i] = std::to_string(row.get<int>(i));
                        break;
                    case soci::dt_long_long:
                        values[i] = std::to_string(row.get<long long>(i));
                        break;
                    case soci::dt_unsigned_long_long:
                        values[i] = std::to_string(row.get<unsigned long long>(i));
                        break;
                    default:
                        return std::unexpected(fmt::format(
                            "{}.{}: a value of a kind the ladder never writes", table,
                            row.get_properties(i).get_name()));
                    }
                }
                insert->execute(true);
                ++copied;
            }
        }
        if (to.kind() == DbKind::Postgres) {
            // The identity columns go on after the ids copied.
            for (const auto table : {"users", "sessions", "api_tokens", "competitions", "invites",
                                     "bots", "versions", "matches"}) {
                target << fmt::format("SELECT setval(pg_get_serial_sequence('{0}', 'id'), "
                                      "COALESCE((SELECT max(id) FROM {0}), 0) + 1, false)",
                                      table);
            }
        }
        transaction.commit();
    } catch (const soci::soci_error& e) {
        return std::unexpected(fmt::format("copying the ladder failed: {}", e.get_error_message()));
    }
    return copied;
}

std::string dialect_statement(std::string_view statement, DbKind kind) {
    std::string out(statement);
    constexpr std::string_view id = "{id}";
    const std::string_view replacement =
        kind == DbKind::Sqlite ? "INTEGER PRIMARY KEY AUTOINCREMENT"
                               : "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY";
    for (auto at = out.find(id); at != std::string::npos; at = out.find(id, at)) {
        out.replace(at, id.size(), replacement);
        at += replacement.size();
    }
    return out;
}

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Database::Database(DbLocation location, std::unique_ptr<soci::connection_pool> pool)
    : location_(std::move(location)), pool_(std::move(pool)) {}

Database::~Database() = default;

std::expected<std::unique_ptr<Database>, std::string> Database::open(const DbLocation& location,
                                                                     std::size_t connections) {
    if (location.kind == DbKind::Sqlite) {
        // The accounts' password hashes live in it: a new database is its owner's alone, and
        // SQLite gives its log and shared-memory files the mode of the database.
        const int fd = ::open(location.connect.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
        }
    }
    auto pool = std::make_unique<soci::connection_pool>(connections);
    try {
        for (std::size_t i = 0; i < connections; ++i) {
            soci::session& session = pool->at(i);
            if (location.kind == DbKind::Sqlite) {
                session.open(*soci::factory_sqlite3(),
                             fmt::format("db=\"{}\" timeout={} shared_cache=false",
                                         location.connect, sqlite_lock_wait_seconds));
                session << "PRAGMA foreign_keys = ON";
                // In WAL mode a commit is in the log once written, and survives the ladder's
                // end however it comes; only the machine's own crash may take back the last
                // few, and a match taken back is simply played again.
                session << "PRAGMA synchronous = NORMAL";
                std::string mode;
                session << "PRAGMA journal_mode = WAL", soci::into(mode);
                if (mode != "wal") {
                    return std::unexpected(fmt::format(
                        "{}: SQLite cannot keep a write-ahead log here (journal mode {}); put the "
                        "ladder's folder on a local file system",
                        location.shown, mode));
                }
            } else {
                session.open(*soci::factory_postgresql(), location.connect);
                // Notices ("table does not exist, skipping") are not the ladder's output.
                session << "SET client_min_messages = warning";
            }
        }
    } catch (const soci::soci_error& e) {
        std::string why = e.get_error_message();
        while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) {
            why.pop_back();
        }
        return std::unexpected(fmt::format("cannot open the database {}: {}", location.shown, why));
    }
    return std::unique_ptr<Database>(new Database(location, std::move(pool)));
}

std::expected<int, std::string> Database::schema_version() {
    try {
        soci::session session(*pool_);
        int exists = 0;
        if (kind() == DbKind::Sqlite) {
            session << "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = "
                       "'schema_migrations'",
                soci::into(exists);
        } else {
            session << "SELECT count(*) FROM information_schema.tables WHERE table_schema = "
                       "current_schema() AND table_name = 'schema_migrations'",
                soci::into(exists);
        }
        if (exists == 0) {
            return 0;
        }
        int version = 0;
        soci::indicator present = soci::i_ok;
        session << "SELECT max(version) FROM schema_migrations", soci::into(version, present);
        return present == soci::i_ok ? version : 0;
    } catch (const soci::soci_error& e) {
        return std::unexpected(fmt::format("{}: {}", location_.shown, e.get_error_message()));
    }
}

std::expected<int, std::string> Database::migrate(const std::vector<Migration>& migrations) {
    const int known = migrations.empty() ? 0 : migrations.back().version;
    auto before = schema_version();
    if (!before) {
        return before;
    }
    if (*before > known) {
        return std::unexpected(fmt::format(
            "{} holds schema version {}, newer than this gridarena knows ({}); run a newer "
            "gridarena",
            location_.shown, *before, known));
    }
    try {
        soci::session session(*pool_);
        session << "CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, "
                   "applied BIGINT NOT NULL)";
        for (const auto& migration : migrations) {
            // Two ladders started at once on one database take turns here.
            WriteTransaction transaction(session, kind());
            int applied = 0;
            session << "SELECT count(*) FROM schema_migrations WHERE version = :v",
                soci::use(migration.version), soci::into(applied);
            if (applied != 0) {
                continue;
            }
            for (const auto statement : migration.statements) {
                session << dialect_statement(statement, kind());
            }
            const std::int64_t now = unix_now();
            session << "INSERT INTO schema_migrations (version, applied) VALUES (:v, :t)",
                soci::use(migration.version), soci::use(now);
            transaction.commit();
        }
    } catch (const soci::soci_error& e) {
        return std::unexpected(
            fmt::format("{}: migrating the schema failed: {}", location_.shown,
                        e.get_error_message()));
    }
    return schema_version();
}

WriteTransaction::WriteTransaction(soci::session& session, DbKind kind) : session_(session) {
    session_ << (kind == DbKind::Sqlite ? "BEGIN IMMEDIATE" : "BEGIN");
    if (kind == DbKind::Postgres) {
        // PostgreSQL lets writers run side by side, each reading what was committed before it
        // wrote: a match recorded while another one (or a re-rating, from another process) reads
        // the same ratings would lose one of the two updates. Writers take turns on a lock of
        // the database, held to the transaction's end, as SQLite's write lock makes them do.
        try {
            session_ << "SELECT pg_advisory_xact_lock(7405)";
        } catch (const soci::soci_error&) {
            // No destructor runs for an object whose constructor throws.
            roll_back();
            throw;
        }
    }
}

WriteTransaction::~WriteTransaction() {
    roll_back();
}

void WriteTransaction::roll_back() noexcept {
    if (!open_) {
        return;
    }
    open_ = false;
    try {
        session_ << "ROLLBACK";
    } catch (const soci::soci_error&) {
        // The connection is gone; the server rolls the transaction back itself.
        return;
    }
}

void WriteTransaction::commit() {
    session_ << "COMMIT";
    open_ = false;
}

} // namespace gridarena::ladder
