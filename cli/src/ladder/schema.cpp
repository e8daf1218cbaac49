#include "ladder/database.hpp"

namespace gridarena::ladder {

// Times are seconds since the epoch; lists and limits are JSON text; flags are 0 or 1. A
// migration is never edited once released: a change of the schema is a new one at the end.
const std::vector<Migration>& ladder_migrations() {
    // Each statement is written over several lines, its pieces joined by the compiler.
    // NOLINTBEGIN(bugprone-suspicious-missing-comma)
    static const std::vector<Migration> migrations = {
        {1,
         {
             "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
             "CREATE TABLE users ("
             " id {id},"
             " name TEXT NOT NULL UNIQUE,"
             " password_hash TEXT NOT NULL,"
             " is_admin INTEGER NOT NULL DEFAULT 0,"
             " disabled INTEGER NOT NULL DEFAULT 0,"
             " created BIGINT NOT NULL)",
             // Names differ in more than case, so that no one passes for another.
             "CREATE UNIQUE INDEX users_name ON users (lower(name))",
             "CREATE TABLE sessions ("
             " id {id},"
             " token_hash TEXT NOT NULL UNIQUE,"
             " user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
             " csrf TEXT NOT NULL,"
             " created BIGINT NOT NULL,"
             " expires BIGINT NOT NULL)",
             "CREATE TABLE api_tokens ("
             " id {id},"
             " token_hash TEXT NOT NULL UNIQUE,"
             " user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
             " label TEXT NOT NULL,"
             " created BIGINT NOT NULL,"
             " last_used BIGINT)",
             "CREATE TABLE competitions ("
             " id {id},"
             " name TEXT NOT NULL UNIQUE,"
             " title TEXT NOT NULL,"
             " maps TEXT NOT NULL,"
             " turns INTEGER NOT NULL,"
             " players_per_match INTEGER NOT NULL,"
             " bots_per_player INTEGER NOT NULL,"
             " limits TEXT NOT NULL,"
             " private INTEGER NOT NULL DEFAULT 0,"
             " tau DOUBLE PRECISION NOT NULL,"
             " new_versions TEXT NOT NULL,"
             " created BIGINT NOT NULL)",
             "CREATE TABLE members ("
             " competition_id BIGINT NOT NULL REFERENCES competitions(id) ON DELETE CASCADE,"
             " user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
             " PRIMARY KEY (competition_id, user_id))",
             "CREATE TABLE invites ("
             " id {id},"
             " code_hash TEXT NOT NULL UNIQUE,"
             " competition_id BIGINT REFERENCES competitions(id) ON DELETE CASCADE,"
             " uses_left INTEGER NOT NULL,"
             " note TEXT NOT NULL,"
             " created BIGINT NOT NULL)",
             "CREATE TABLE bots ("
             " id {id},"
             " name TEXT NOT NULL UNIQUE,"
             " user_id BIGINT NOT NULL REFERENCES users(id),"
             " competition_id BIGINT NOT NULL REFERENCES competitions(id),"
             " created BIGINT NOT NULL,"
             " disabled INTEGER NOT NULL DEFAULT 0,"
             " suspended TEXT,"
             " fault_streak INTEGER NOT NULL DEFAULT 0,"
             " current_version BIGINT,"
             " last_active BIGINT)",
             "CREATE UNIQUE INDEX bots_name ON bots (lower(name))",
             "CREATE INDEX bots_user ON bots (user_id)",
             "CREATE TABLE versions ("
             " id {id},"
             " bot_id BIGINT NOT NULL REFERENCES bots(id),"
             " number INTEGER NOT NULL,"
             " language TEXT NOT NULL,"
             " command TEXT NOT NULL,"
             " folder TEXT NOT NULL,"
             " file_name TEXT NOT NULL,"
             " size BIGINT NOT NULL,"
             " uploaded BIGINT NOT NULL,"
             " state TEXT NOT NULL,"
             " log TEXT NOT NULL DEFAULT '',"
             " ready BIGINT,"
             " trial INTEGER NOT NULL DEFAULT 0,"
             " UNIQUE (bot_id, number))",
             "CREATE INDEX versions_state ON versions (state, id)",
             "CREATE TABLE matches ("
             " id {id},"
             " competition_id BIGINT NOT NULL REFERENCES competitions(id),"
             " kind TEXT NOT NULL,"
             " state TEXT NOT NULL,"
             " map TEXT NOT NULL,"
             " seed BIGINT NOT NULL,"
             " turns INTEGER NOT NULL,"
             " requested_by BIGINT REFERENCES users(id),"
             " created BIGINT NOT NULL,"
             " started BIGINT,"
             " finished BIGINT,"
             " attempts INTEGER NOT NULL DEFAULT 0,"
             " problem TEXT,"
             " rated_seq BIGINT UNIQUE,"
             " duration_ms BIGINT)",
             "CREATE INDEX matches_state ON matches (state, id)",
             "CREATE INDEX matches_rated ON matches (competition_id, rated_seq)",
             "CREATE INDEX matches_started ON matches (started)",
             "CREATE INDEX matches_finished ON matches (finished)",
             "CREATE TABLE match_players ("
             " match_id BIGINT NOT NULL REFERENCES matches(id) ON DELETE CASCADE,"
             " seat INTEGER NOT NULL,"
             " version_id BIGINT NOT NULL REFERENCES versions(id),"
             " bot_id BIGINT NOT NULL REFERENCES bots(id),"
             " score BIGINT,"
             " place INTEGER,"
             " status TEXT,"
             " crashed INTEGER NOT NULL DEFAULT 0,"
             " timeouts INTEGER NOT NULL DEFAULT 0,"
             " refused INTEGER NOT NULL DEFAULT 0,"
             " unreadable INTEGER NOT NULL DEFAULT 0,"
             // The match's place in the rated order, kept beside its seats too: a bot's pages
             // read their rated matches from this table alone.
             " seq BIGINT,"
             " mu_before DOUBLE PRECISION,"
             " sigma_before DOUBLE PRECISION,"
             " mu_after DOUBLE PRECISION,"
             " sigma_after DOUBLE PRECISION,"
             " PRIMARY KEY (match_id, seat))",
             "CREATE INDEX match_players_bot ON match_players (bot_id, match_id)",
             "CREATE INDEX match_players_rated ON match_players (bot_id, seq)",
             "CREATE INDEX match_players_version ON match_players (version_id, match_id)",
             "CREATE TABLE faults ("
             " match_id BIGINT NOT NULL REFERENCES matches(id) ON DELETE CASCADE,"
             " bot_id BIGINT NOT NULL REFERENCES bots(id),"
             " version_id BIGINT NOT NULL REFERENCES versions(id),"
             " bot_name TEXT NOT NULL,"
             " kind TEXT NOT NULL,"
             " turn INTEGER NOT NULL,"
             " detail TEXT NOT NULL)",
             "CREATE INDEX faults_bot ON faults (bot_id, match_id)",
             "CREATE TABLE ratings ("
             " version_id BIGINT PRIMARY KEY REFERENCES versions(id),"
             " competition_id BIGINT NOT NULL REFERENCES competitions(id),"
             " bot_id BIGINT NOT NULL REFERENCES bots(id),"
             " mu DOUBLE PRECISION NOT NULL,"
             " sigma DOUBLE PRECISION NOT NULL,"
             " matches INTEGER NOT NULL,"
             " wins INTEGER NOT NULL,"
             " draws INTEGER NOT NULL,"
             " losses INTEGER NOT NULL,"
             " last_seq BIGINT NOT NULL)",
             "CREATE INDEX ratings_competition ON ratings (competition_id)",
         }},
        // A bot's page reads its rated seats and its opponents' seats in the same matches from
        // these indexes alone, without a visit to the table for each of its matches.
        {2,
         {
             "CREATE INDEX match_players_rated_places ON match_players "
             "(bot_id, seq, match_id, seat, place)",
             "DROP INDEX match_players_rated",
             "CREATE INDEX match_players_places ON match_players (match_id, seat, bot_id, place)",
         }},
    };
    // NOLINTEND(bugprone-suspicious-missing-comma)
    return migrations;
}

} // namespace gridarena::ladder
