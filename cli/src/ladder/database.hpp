#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace soci {
class connection_pool; // NOLINT(readability-identifier-naming): the library's own name
class session;         // NOLINT(readability-identifier-naming): the library's own name
} // namespace soci

namespace gridarena::ladder {

enum class DbKind { Sqlite, Postgres };

/// Where a ladder's data lives: the database and how to reach it.
struct DbLocation {
    DbKind kind = DbKind::Sqlite;
    std::string connect; // what the database library is given (may hold a password)
    std::string shown;   // the same without any password, for messages and logs
};

/// The ladder's file in DIR when no URL is given.
constexpr std::string_view default_database_file = "ladder.db";

/// "" (DIR/ladder.db), "sqlite:PATH", "sqlite:///ABSOLUTE" or
/// "postgresql://[USER[:PASSWORD]@]HOST[:PORT]/DATABASE[?sslmode=...]".
[[nodiscard]] std::expected<DbLocation, std::string> parse_database_url(std::string_view url,
                                                                      const std::filesystem::path& dir);

/// One migration of the schema: its number and its statements, written once for both databases
/// with `{id}` for an automatically numbered primary key.
struct Migration {
    int version = 0;
    std::vector<std::string_view> statements;
};

/// The ladder's schema, every migration in order.
[[nodiscard]] const std::vector<Migration>& ladder_migrations();

/// A pool of connections to the ladder's database. Every query of the ladder goes through a
/// session taken from it with bound parameters; text is never pasted into a statement.
class Database {
public:
    /// Connects `connections` times; SQLite gets WAL, foreign keys and a wait for locks.
    [[nodiscard]] static std::expected<std::unique_ptr<Database>, std::string>
    open(const DbLocation& location, std::size_t connections);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    [[nodiscard]] DbKind kind() const { return location_.kind; }
    [[nodiscard]] const DbLocation& location() const { return location_; }
    [[nodiscard]] soci::connection_pool& pool() { return *pool_; }

    /// Applies the migrations the database does not have yet, each in a transaction of its
    /// own, and returns the schema version. Refuses a database newer than this program.
    [[nodiscard]] std::expected<int, std::string>
    migrate(const std::vector<Migration>& migrations = ladder_migrations());
    /// The version recorded in the database, 0 for an empty one.
    [[nodiscard]] std::expected<int, std::string> schema_version();

private:
    Database(DbLocation location, std::unique_ptr<soci::connection_pool> pool);

    DbLocation location_;
    std::unique_ptr<soci::connection_pool> pool_;
};

/// A transaction that writes: on SQLite it takes the write lock at its start (BEGIN IMMEDIATE),
/// on PostgreSQL a lock of the database, so that two writers (in one process or several) wait
/// for each other instead of one failing half way or losing what the other wrote. Rolled back
/// unless committed.
class WriteTransaction {
public:
    WriteTransaction(soci::session& session, DbKind kind);
    ~WriteTransaction();
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;
    void commit();

private:
    void roll_back() noexcept;

    soci::session& session_;
    bool open_ = true;
};

/// The ladder's tables in an order that keeps every reference valid as they are filled.
[[nodiscard]] const std::vector<std::string_view>& ladder_tables();

/// Copies every row of every ladder table from one database into another whose schema is
/// up to date and that holds no ladder yet, in one transaction; returns the rows copied.
[[nodiscard]] std::expected<std::size_t, std::string> copy_ladder(Database& from, Database& to);

/// The statement with the dialect's words in place of `{id}`.
[[nodiscard]] std::string dialect_statement(std::string_view statement, DbKind kind);

/// Seconds since the epoch: every time the ladder stores.
[[nodiscard]] std::int64_t unix_now();

} // namespace gridarena::ladder
