#pragma once

#include "ladder/database.hpp"
#include "ladder/ladder_rating.hpp"
#include "ladder/matchmaking.hpp"
#include "tournament/match_record.hpp"

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace gridarena::ladder {

/// An account.
struct User {
    std::int64_t id = 0;
    std::string name;
    bool admin = false;
    bool disabled = false;
};

/// A signed-in browser: its account and the token its forms must carry.
struct SessionInfo {
    User user;
    std::string csrf;
};

/// A new session: the cookie's value (shown once, stored hashed) and its form token.
struct NewSession {
    std::string token;
    std::string csrf;
};

/// One competition of the ladder: its maps, turns, seats and rating model.
struct Competition {
    std::int64_t id = 0;
    std::string name; // in URLs and files
    std::string title;
    std::vector<std::string> maps; // absolute paths
    int turns = 300;
    int players = 2;
    int bots = 1; // per player
    nlohmann::json limits = nlohmann::json::object();
    bool is_private = false;
    LadderModel model;
};

/// A bot and its owner.
struct Bot {
    std::int64_t id = 0;
    std::string name;
    std::int64_t user = 0;
    std::string owner;
    std::int64_t competition = 0;
    bool disabled = false;
    std::optional<std::string> suspended;
    int fault_streak = 0;
    std::optional<std::int64_t> current_version;
};

/// What a version is doing on its way to the matches.
namespace version_state {
constexpr std::string_view queued = "queued";     // waiting for its build or check
constexpr std::string_view building = "building"; // C++ being compiled
constexpr std::string_view checking = "checking"; // playing its check match
constexpr std::string_view ready = "ready";       // plays
constexpr std::string_view failed = "failed";     // did not build
constexpr std::string_view broken = "broken";     // did not start, or crashed at INIT
} // namespace version_state

struct Version {
    std::int64_t id = 0;
    std::int64_t bot = 0;
    int number = 0;
    std::string language;
    std::vector<std::string> command; // run in the version's src folder
    std::string folder;               // relative to the ladder's folder
    std::string file_name;
    std::int64_t size = 0;
    std::int64_t uploaded = 0;
    std::string state;
    std::string log;
    bool trial = false; // tried in test matches only; never plays rated ones
};

/// One seat of a match to play.
struct Seat {
    std::int64_t version = 0;
    std::int64_t bot = 0;
    std::string name;   // the bot's name: the player's name in the match
    std::string folder; // the version's folder, relative to the ladder's
};

namespace match_kind {
constexpr std::string_view rated = "rated";
constexpr std::string_view test = "test";   // asked for by an author, shown to them only
constexpr std::string_view check = "check"; // a new version against the ladder's checker
} // namespace match_kind

struct MatchToPlay {
    std::int64_t id = 0;
    std::int64_t competition = 0;
    std::string kind;
    std::string map;
    std::int32_t seed = 0;
    int turns = 0;
    int attempts = 0;
    std::vector<Seat> seats;
};

/// A fault of one bot in a match, with the turn where it shows.
struct Fault {
    std::size_t seat = 0;
    std::string bot_name; // the runner's name, e.g. alice_2
    std::string kind;     // crashed, timeout, refused, unreadable
    int turn = 0;
    std::string detail;
};

/// What went wrong for one seat's bots in a match, added up over its bots.
struct SeatFaults {
    int crashed = 0;    // bots that crashed, were killed, closed their input or were lost at INIT
    int timeouts = 0;   // answers that came too late
    int refused = 0;    // answers refused for their size
    int unreadable = 0; // answer lines the server could not read
};

/// What a match gave.
struct MatchOutcomeRecord {
    std::vector<Placing> placings;  // in seat order
    std::vector<SeatFaults> counts; // in seat order
    std::vector<Fault> faults;
    std::int64_t duration_ms = 0;
};

/// The ladder's rules that are settings of the organiser.
struct LadderSettings {
    std::string name = "Gridarena ladder";
    bool invite_only = false;
    bool paused = false;
    int suspend_after = 5; // matches in a row with a crash or a timeout
    int min_per_hour = 6;
    int check_turns = 20;
};

/// Everything the ladder keeps in its database, as operations on it. Errors of the database
/// itself come as soci::soci_error exceptions; refusals a user can act on come as values.
class Store {
public:
    explicit Store(Database& db) : db_(db) {}
    [[nodiscard]] Database& database() { return db_; }

    // Settings and the organiser's switches.
    [[nodiscard]] LadderSettings settings();
    void set_setting(std::string_view key, std::string_view value);

    // Accounts, sessions and tokens.
    [[nodiscard]] std::expected<User, std::string>
    sign_up(const std::string& name, const std::string& password_hash, bool admin,
            const std::optional<std::string>& invite_code, bool invite_required);
    /// The account and its password hash, by name (any case).
    [[nodiscard]] std::optional<std::pair<User, std::string>> find_login(const std::string& name);
    [[nodiscard]] std::optional<User> user_by_id(std::int64_t id);
    [[nodiscard]] std::optional<User> user_by_name(const std::string& name);
    void set_user_disabled(std::int64_t id, bool disabled);
    [[nodiscard]] NewSession create_session(std::int64_t user, std::int64_t lifetime_seconds);
    [[nodiscard]] std::optional<SessionInfo> session(const std::string& token);
    void end_session(const std::string& token);
    [[nodiscard]] std::string create_api_token(std::int64_t user, const std::string& label);
    [[nodiscard]] std::optional<User> token_user(const std::string& token);
    [[nodiscard]] bool delete_api_token(std::int64_t user, std::int64_t id);
    /// A code that lets `uses` people sign up (and join a private competition, if given).
    [[nodiscard]] std::string create_invite(std::optional<std::int64_t> competition, int uses,
                                            const std::string& note);
    [[nodiscard]] std::expected<void, std::string> join_with_invite(std::int64_t user,
                                                                    const std::string& code);
    [[nodiscard]] bool is_member(std::int64_t user, std::int64_t competition);
    void add_member(std::int64_t user, std::int64_t competition);

    // Competitions, bots and versions.
    [[nodiscard]] std::int64_t create_competition(const Competition& competition);
    [[nodiscard]] std::vector<Competition> competitions();
    [[nodiscard]] std::optional<Competition> competition(std::int64_t id);
    [[nodiscard]] std::optional<Competition> competition_by_name(const std::string& name);
    [[nodiscard]] std::optional<Bot> bot(std::int64_t id);
    [[nodiscard]] std::optional<Bot> bot_by_name(const std::string& name);
    [[nodiscard]] std::optional<Version> version(std::int64_t id);
    void set_bot_disabled(std::int64_t id, bool disabled);

    /// Records a new version whose files are ready in `staged` (a folder inside the ladder's):
    /// makes the bot when it is new, takes the next number, and moves the folder into place in
    /// the same transaction, so that the version is either there whole or not at all.
    struct NewVersion {
        std::string bot_name;
        std::int64_t user = 0;
        std::int64_t competition = 0;
        std::string language;
        std::vector<std::string> command;
        std::string file_name;
        std::int64_t size = 0;
        bool trial = false;
    };
    [[nodiscard]] std::expected<Version, std::string>
    add_version(const NewVersion& request, const std::filesystem::path& ladder_dir,
                const std::filesystem::path& staged);

    /// Takes the oldest version waiting for its build or check and marks it `building`.
    [[nodiscard]] std::optional<Version> claim_version();
    void set_version_state(std::int64_t id, std::string_view state, const std::string& log);
    /// A version that built and started: it plays from now on, and its bot is no longer
    /// suspended.
    void make_current(std::int64_t version);

    // Matches.
    [[nodiscard]] std::int64_t enqueue_match(std::int64_t competition, std::string_view kind,
                                             const std::string& map, std::int32_t seed, int turns,
                                             std::optional<std::int64_t> requested_by,
                                             const std::vector<Seat>& seats);
    /// A match the loop plays at once: recorded as running, in one transaction.
    [[nodiscard]] MatchToPlay start_match_now(std::int64_t competition, std::string_view kind,
                                              const std::string& map, std::int32_t seed, int turns,
                                              const std::vector<Seat>& seats);
    /// Takes the next queued match (checks first, then test matches, then rated ones).
    [[nodiscard]] std::optional<MatchToPlay> claim_match();
    /// Records a played match with its result in one transaction: places, faults, ratings (for a
    /// rated match), the bots' fault streaks and suspensions.
    void record_match(std::int64_t id, const MatchOutcomeRecord& outcome, int suspend_after);
    /// A match that could not be played for a reason none of its bots caused: queued again
    /// once, then given up on.
    void fail_attempt(std::int64_t id, const std::string& problem);
    /// Matches left running by a ladder that stopped are played again; returns their ids.
    [[nodiscard]] std::vector<std::int64_t> requeue_interrupted();
    [[nodiscard]] std::size_t queued_matches(std::string_view kind);
    /// Test matches of the user's bot (its newest version that passed its check) against the
    /// named bots, or the ladder's samples when none are named: unrated, shown to the user only.
    [[nodiscard]] std::expected<std::vector<std::int64_t>, std::string>
    request_test_matches(const User& user, const std::string& bot,
                         const std::vector<std::string>& opponents, int count, std::uint64_t seed);

    /// The bots that may play rated matches in a competition, best first.
    [[nodiscard]] std::vector<Candidate> candidates(const Competition& competition,
                                                    std::int64_t now);
    [[nodiscard]] std::vector<Meeting> meetings(const std::vector<std::int64_t>& bots);

    // Ratings.
    /// The ratings of every version, built again from the match table in recorded order.
    [[nodiscard]] std::map<std::int64_t, VersionRating> recompute_ratings(std::int64_t competition);
    [[nodiscard]] std::map<std::int64_t, VersionRating> stored_ratings(std::int64_t competition);
    /// Replaces the stored ratings (and each seat's before and after) with a recomputation.
    void rerate(std::int64_t competition);
    /// Every match's state, how many are rated and the last number the rated ones got.
    struct RecordSummary {
        std::vector<std::pair<std::int64_t, std::string>> matches;
        std::int64_t rated = 0;
        std::int64_t last_seq = 0;
        std::int64_t done = 0;
    };
    [[nodiscard]] RecordSummary match_record_summary();
    /// Every version and its folder.
    [[nodiscard]] std::vector<std::pair<std::int64_t, std::string>> version_folders();

    // What the pages show.
    [[nodiscard]] nlohmann::json leaderboard(const Competition& competition);
    [[nodiscard]] std::optional<nlohmann::json> bot_page(std::int64_t bot,
                                                         const std::optional<User>& viewer);
    [[nodiscard]] std::optional<nlohmann::json> match_page(std::int64_t match,
                                                           const std::optional<User>& viewer);
    /// Who may see a match: anyone for rated matches; the author and admins for test and
    /// check matches. Nothing for a match that does not exist.
    [[nodiscard]] std::optional<bool> may_see_match(std::int64_t match,
                                                    const std::optional<User>& viewer);
    /// The bots of a match that belong to the viewer (or all, for an admin).
    [[nodiscard]] std::vector<std::string> own_bots_in_match(std::int64_t match, const User& viewer);
    [[nodiscard]] nlohmann::json live_matches();
    [[nodiscard]] nlohmann::json my_page(const User& user);
    [[nodiscard]] nlohmann::json admin_page();
    [[nodiscard]] nlohmann::json leaderboard_export(const Competition& competition);
    [[nodiscard]] std::string matches_export(const Competition& competition);

private:
    Database& db_;
};

/// The player name of a seat's bot in a check match's opponent.
constexpr std::string_view checker_name = "checker";

} // namespace gridarena::ladder
