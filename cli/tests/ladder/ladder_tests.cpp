#include "ladder/credentials.hpp"
#include "ladder/database.hpp"
#include "ladder/ladder_rating.hpp"
#include "ladder/match_files.hpp"
#include "ladder/matchmaking.hpp"
#include "ladder/store.hpp"
#include "ladder/upload.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <soci/soci.h>
#include <sstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace gridarena::ladder {
namespace {

namespace fs = std::filesystem;

// The folders the tests made, removed when the test program ends, so that runs of the suite
// leave nothing in the temporary folder.
class TempDirs {
public:
    TempDirs() = default;
    TempDirs(const TempDirs&) = delete;
    TempDirs& operator=(const TempDirs&) = delete;
    ~TempDirs() {
        for (const auto& dir : made_) {
            std::error_code ignored;
            fs::remove_all(dir, ignored);
        }
    }
    void add(fs::path dir) { made_.push_back(std::move(dir)); }

private:
    std::vector<fs::path> made_;
};

fs::path temp_dir(const std::string& name) {
    static TempDirs made;
    const fs::path dir = fs::temp_directory_path() /
                         ("gridarena-ladder-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    made.add(dir);
    return dir;
}

// -- the database --------------------------------------------------------------------------

std::unique_ptr<Database> open_sqlite(const fs::path& dir) {
    auto location = parse_database_url("", dir);
    EXPECT_TRUE(location.has_value());
    auto db = Database::open(*location, 2);
    EXPECT_TRUE(db.has_value()) << (db ? "" : db.error());
    return std::move(*db);
}

TEST(LadderDatabase, MigratesOnceAndRefusesANewerSchema) {
    const auto dir = temp_dir("migrate");
    auto db = open_sqlite(dir);
    const int latest = ladder_migrations().back().version;
    EXPECT_EQ(db->schema_version().value(), 0);
    EXPECT_EQ(db->migrate().value(), latest);
    EXPECT_EQ(db->migrate().value(), latest); // again: nothing to do
    // The database and its log hold the accounts' secrets' hashes: the owner's alone.
    for (const auto* file : {"ladder.db", "ladder.db-wal"}) {
        const auto perms = fs::status(dir / file).permissions();
        EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none) << file;
    }
    {
        soci::session sql(db->pool());
        std::string mode;
        sql << "PRAGMA journal_mode", soci::into(mode);
        EXPECT_EQ(mode, "wal");
        // Foreign keys hold: a bot of an account that does not exist is refused.
        EXPECT_THROW(sql << "INSERT INTO bots (name, user_id, competition_id, created) VALUES "
                            "('x', 999, 999, 0)",
                     soci::soci_error);
        sql << "INSERT INTO schema_migrations (version, applied) VALUES (:v, 0)",
            soci::use(latest + 1);
    }
    auto refused = db->migrate();
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().find("newer than this gridarena knows"), std::string::npos)
        << refused.error();
}

TEST(LadderDatabase, MigrationsApplyStepByStep) {
    // A database made by the first migration alone takes the later ones in place.
    const auto dir = temp_dir("steps");
    auto db = open_sqlite(dir);
    const auto& all = ladder_migrations();
    ASSERT_TRUE(db->migrate({all.front()}).has_value());
    EXPECT_EQ(db->schema_version().value(), all.front().version);
    EXPECT_EQ(db->migrate().value(), all.back().version);
}

TEST(LadderDatabase, ParsesDatabaseUrls) {
    struct Case {
        std::string url;
        bool ok;
        DbKind kind;
        std::string connect_has; // a part of the connection string, or of the error
        std::string shown_has;
    };
    const std::vector<Case> cases = {
        {"", true, DbKind::Sqlite, "/srv/ladder/ladder.db", "ladder.db"},
        {"sqlite:other.db", true, DbKind::Sqlite, "/srv/ladder/other.db", "other.db"},
        {"sqlite:///tmp/x.db", true, DbKind::Sqlite, "/tmp/x.db", "/tmp/x.db"},
        {"postgresql://ladder:s3cr%40t@db.example:5433/games?sslmode=require", true,
         DbKind::Postgres, "password='s3cr@t'", "postgresql://ladder:***@db.example:5433/games"},
        {"postgresql://me@[::1]/l", true, DbKind::Postgres, "host='::1'", "me@[::1]"},
        {"postgresql://u@h/d?host=/run/postgresql", true, DbKind::Postgres,
         "host='/run/postgresql'", ""},
        {"postgresql://u@h/it's", true, DbKind::Postgres, "dbname='it\\'s'", ""},
        {"postgresql://u@h", false, DbKind::Postgres, "no database name", ""},
        {"postgresql://u@h:port/d", false, DbKind::Postgres, "not a number", ""},
        {"postgresql://u@h/d?options=-c%20x", false, DbKind::Postgres, "unknown parameter", ""},
        {"mysql://x/y", false, DbKind::Sqlite, "neither", ""},
    };
    for (const auto& c : cases) {
        const auto got = parse_database_url(c.url, "/srv/ladder");
        ASSERT_EQ(got.has_value(), c.ok) << c.url;
        if (!c.ok) {
            EXPECT_NE(got.error().find(c.connect_has), std::string::npos) << got.error();
            continue;
        }
        EXPECT_EQ(got->kind, c.kind) << c.url;
        EXPECT_NE(got->connect.find(c.connect_has), std::string::npos) << got->connect;
        EXPECT_NE(got->shown.find(c.shown_has), std::string::npos) << got->shown;
        // A password never reaches what is shown.
        EXPECT_EQ(got->shown.find("s3cr"), std::string::npos) << got->shown;
    }
}

// -- credentials ---------------------------------------------------------------------------

TEST(LadderCredentials, PasswordsAreArgon2idAndVerified) {
    ASSERT_TRUE(start_sodium());
    const auto hash = hash_password("correct horse");
    ASSERT_TRUE(hash.has_value());
    EXPECT_TRUE(hash->starts_with("$argon2id$")) << *hash;
    EXPECT_TRUE(password_matches(*hash, "correct horse"));
    EXPECT_FALSE(password_matches(*hash, "correct horsf"));
    EXPECT_FALSE(password_matches("not a hash", "correct horse"));
    // The same password twice gives two hashes: each has its own salt.
    EXPECT_NE(*hash, hash_password("correct horse").value());
}

TEST(LadderCredentials, SecretsAreRandomAndStoredHashed) {
    ASSERT_TRUE(start_sodium());
    const auto a = random_secret();
    const auto b = random_secret();
    EXPECT_EQ(a.size(), 64U);
    EXPECT_NE(a, b);
    EXPECT_EQ(secret_hash(a), secret_hash(a));
    EXPECT_NE(secret_hash(a), secret_hash(b));
    EXPECT_EQ(secret_hash(a).find(a), std::string::npos);
    EXPECT_TRUE(same_secret(a, a));
    EXPECT_FALSE(same_secret(a, b));
    EXPECT_FALSE(same_secret(a, a.substr(1)));
}

TEST(LadderCredentials, NamesAndPasswords) {
    struct Case {
        std::string name;
        bool ok;
    };
    for (const auto& c : std::vector<Case>{{"alice", true},
                                           {"bob_2.v-1", true},
                                           {"", false},
                                           {std::string(65, 'a'), false},
                                           {"<script>", false},
                                           {"a b", false},
                                           {"..", false},
                                           {"é", false}}) {
        EXPECT_EQ(!name_problem(c.name).has_value(), c.ok) << c.name;
    }
    EXPECT_TRUE(password_problem("short").has_value());
    EXPECT_FALSE(password_problem("long enough").has_value());
    EXPECT_TRUE(password_problem(std::string(300, 'x')).has_value());
}

TEST(LadderCredentials, LoginLimiterHoldsBackRepeatedFailures) {
    using namespace std::chrono_literals;
    LoginLimiter limiter(3, 60s);
    const auto t0 = LoginLimiter::Clock::time_point{} + 1000s;
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(limiter.held_back("alice", t0 + std::chrono::seconds(i)));
        limiter.failed("alice", t0 + std::chrono::seconds(i));
    }
    const auto wait = limiter.held_back("alice", t0 + 10s);
    ASSERT_TRUE(wait.has_value());
    EXPECT_EQ(*wait, 50s); // until the first failure leaves the window
    EXPECT_FALSE(limiter.held_back("bob", t0 + 10s));
    EXPECT_FALSE(limiter.held_back("alice", t0 + 61s));
    limiter.failed("carol", t0);
    limiter.succeeded("carol");
    EXPECT_FALSE(limiter.held_back("carol", t0));
}

// -- uploads -------------------------------------------------------------------------------

struct ArchiveEntry {
    ArchiveEntry(std::string p, std::string c = "", unsigned t = AE_IFREG, std::string l = "")
        : path(std::move(p)), content(std::move(c)), type(t), link(std::move(l)) {}
    std::string path;
    std::string content;
    unsigned type;
    std::string link; // the target of a link
};

std::string make_archive(const std::vector<ArchiveEntry>& entries, bool zip) {
    archive* out = archive_write_new();
    if (zip) {
        archive_write_set_format_zip(out);
    } else {
        archive_write_set_format_pax_restricted(out);
        archive_write_add_filter_gzip(out);
    }
    std::vector<char> buffer(std::size_t{64} << 20);
    std::size_t used = 0;
    archive_write_open_memory(out, buffer.data(), buffer.size(), &used);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, 0644);
        if (e.type == AE_IFLNK) {
            archive_entry_set_symlink(entry, e.link.c_str());
        } else if (!e.link.empty()) {
            archive_entry_set_hardlink(entry, e.link.c_str());
        }
        archive_entry_set_size(entry, e.type == AE_IFREG ? static_cast<la_int64_t>(e.content.size())
                                                         : 0);
        archive_write_header(out, entry);
        if (e.type == AE_IFREG) {
            archive_write_data(out, e.content.data(), e.content.size());
        }
        archive_entry_free(entry);
    }
    archive_write_close(out);
    archive_write_free(out);
    return std::string(buffer.data(), used);
}

TEST(LadderUpload, AcceptsSourceFilesAndArchives) {
    const auto dir = temp_dir("upload-ok");
    struct Case {
        std::string name;
        std::string file;
        std::string bytes;
        Language language;
        std::vector<std::string> command;
        std::vector<std::string> sources;
    };
    const std::string manifest = R"({"language": "python", "main": "src/run.py"})";
    const std::vector<Case> cases = {
        {"python file", "my_bot.py", "print(1)\n", Language::Python, {"python3", "my_bot.py"}, {}},
        {"js file", "b.js", "1;\n", Language::JavaScript, {"node", "b.js"}, {}},
        {"cpp file", "bot.cpp", "int main(){}\n", Language::Cpp, {}, {"bot.cpp"}},
        {"zip with manifest", "bot.zip",
         make_archive({{"gridarena.json", manifest}, {"src/run.py", "x"}}, true), Language::Python,
         {"python3", "src/run.py"}, {}},
        {"tar.gz of one folder", "bot.tar.gz",
         make_archive({{"mybot/", "", AE_IFDIR}, {"mybot/main.js", "1"}}, false),
         Language::JavaScript, {"node", "main.js"}, {}},
        {"cpp archive", "c.zip",
         make_archive({{"gridarena.json", R"({"language": "cpp"})"}, {"a.cpp", ""}, {"lib/b.cpp", ""}},
                      true),
         Language::Cpp, {}, {"a.cpp", "lib/b.cpp"}},
        {"command", "c.tgz",
         make_archive({{"gridarena.json", R"({"command": ["sh", "run.sh"]})"}, {"run.sh", ""}},
                      false),
         Language::Command, {"sh", "run.sh"}, {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path folder = dir / std::to_string(++n);
        const auto got = unpack_upload(c.file, c.bytes, folder);
        ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
        EXPECT_EQ(got->language, c.language) << c.name;
        EXPECT_EQ(got->command, c.command) << c.name;
        EXPECT_EQ(got->sources, c.sources) << c.name;
        ASSERT_TRUE(add_kit(*got, folder).has_value());
    }
    EXPECT_TRUE(fs::is_regular_file(dir / "1" / "gridarena" / "__init__.py"));
    EXPECT_TRUE(fs::is_regular_file(dir / "2" / "gridarena.js"));
    EXPECT_TRUE(fs::is_regular_file(dir / "3" / "gridarena" / "kit.hpp"));
    EXPECT_TRUE(fs::is_regular_file(dir / "4" / "src" / "run.py"));
    EXPECT_TRUE(fs::is_regular_file(dir / "5" / "main.js")); // the single folder is its content
}

TEST(LadderUpload, RefusesHostileAndMalformedUploads) {
    const auto dir = temp_dir("upload-bad");
    UploadLimits limits;
    limits.files = 20;
    limits.unpacked_bytes = std::size_t{2} << 20;
    std::vector<ArchiveEntry> many;
    many.reserve(21);
    for (int i = 0; i < 21; ++i) {
        many.push_back({"f" + std::to_string(i) + ".py", "x"});
    }
    struct Case {
        std::string name;
        std::string file;
        std::string bytes;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"path leaving the folder", "b.zip", make_archive({{"../evil.py", "x"}}, true),
         "leaves the bot's folder"},
        {"nested escape", "b.tar.gz", make_archive({{"a/../../evil.py", "x"}}, false),
         "leaves the bot's folder"},
        {"absolute path", "b.tar.gz", make_archive({{"/etc/evil", "x"}}, false), "absolute path"},
        {"symbolic link", "b.tar.gz",
         make_archive({{"main.py", "x"}, {"secret", "", AE_IFLNK, "/etc/shadow"}}, false),
         "links are not accepted"},
        {"hard link", "b.tar.gz",
         make_archive({{"main.py", "x"}, {"other.py", "", AE_IFREG, "main.py"}}, false),
         "links are not accepted"},
        {"device", "b.tar.gz", make_archive({{"main.py", "x"}, {"dev", "", AE_IFCHR}}, false),
         "device, pipe or socket"},
        {"fifo", "b.tar.gz", make_archive({{"main.py", "x"}, {"p", "", AE_IFIFO}}, false),
         "device, pipe or socket"},
        {"too many files", "b.zip", make_archive(many, true), "more than 20 files"},
        {"bomb", "b.tar.gz", make_archive({{"main.py", std::string(std::size_t{6} << 20, 'a')}}, false),
         "archive bomb"},
        {"too large unpacked", "b.tar.gz",
         make_archive({{"main.py", random_secret(std::size_t{3} << 19)}}, false), "more than 2 MiB"},
        {"too large upload", "b.py", std::string(std::size_t{5} << 20, '#'), "larger than 4 MiB"},
        {"not an archive", "b.zip", "PK not really", "not a readable .zip"},
        {"gzip that is not tar", "b.tar.gz", "\x1f\x8b garbage", "not a readable .tar.gz"},
        {"unknown kind", "b.rb", "puts 1", "upload one source file"},
        {"odd file name", "my bot.py", "x", "may hold only letters"},
        {"script in file name", "<img src=x>.py", "x", "may hold only letters"},
        {"no way to start", "b.zip", make_archive({{"notes.txt", "x"}}, true),
         "does not say how to start"},
        {"bad manifest", "b.zip", make_archive({{"gridarena.json", "{"}, {"a.py", ""}}, true),
         "not valid JSON"},
        {"unknown language", "b.zip",
         make_archive({{"gridarena.json", R"({"language": "rust"})"}, {"a.py", ""}}, true),
         "must be python, js or cpp"},
        {"missing main", "b.zip",
         make_archive({{"gridarena.json", R"({"language": "python", "main": "x.py"})"}}, true),
         "not in the archive"},
        {"duplicate entry", "b.tar.gz", make_archive({{"main.py", "a"}, {"main.py", "b"}}, false),
         "appears twice"},
        {"empty archive", "b.zip", make_archive({{"d/", "", AE_IFDIR}}, true), "holds no file"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path folder = dir / std::to_string(++n);
        const auto got = unpack_upload(c.file, c.bytes, folder, limits);
        ASSERT_FALSE(got.has_value()) << c.name;
        EXPECT_NE(got.error().find(c.says), std::string::npos) << c.name << ": " << got.error();
        // Nothing is left of a refused upload.
        EXPECT_FALSE(fs::exists(folder)) << c.name;
    }
    EXPECT_FALSE(fs::exists(dir.parent_path() / "evil.py"));
}

// -- the store -----------------------------------------------------------------------------

struct StoreFixture {
    fs::path dir;
    std::unique_ptr<Database> db;
    std::unique_ptr<Store> store;
    std::int64_t competition = 0;

    explicit StoreFixture(const std::string& name) : dir(temp_dir(name)) {
        EXPECT_TRUE(start_sodium());
        db = open_sqlite(dir);
        EXPECT_TRUE(db->migrate().has_value());
        store = std::make_unique<Store>(*db);
        Competition c;
        c.name = "main";
        c.title = "Main";
        c.maps = {"/maps/duel.bmp"};
        competition = store->create_competition(c);
    }

    User user(const std::string& name) {
        auto made = store->sign_up(name, "hash", false, std::nullopt, false);
        EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
        return *made;
    }

    Version upload(const User& owner, const std::string& bot) {
        const fs::path staged = dir / "uploads" / random_secret(4);
        fs::create_directories(staged / "src");
        auto v = store->add_version({bot, owner.id, competition, "python", {"python3", "m.py"},
                                     "m.py", 1},
                                    dir, staged);
        EXPECT_TRUE(v.has_value()) << (v ? "" : v.error());
        store->make_current(v->id);
        return *v;
    }
};

TEST(LadderStore, AccountsSessionsTokensAndInvites) {
    StoreFixture f("accounts");
    const auto alice = f.user("alice");
    EXPECT_FALSE(f.store->sign_up("ALICE", "h", false, std::nullopt, false).has_value());
    const auto refused = f.store->sign_up("bob", "h", false, std::nullopt, true);
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().find("invite code"), std::string::npos);
    const auto code = f.store->create_invite(f.competition, 1, "class");
    ASSERT_TRUE(f.store->sign_up("bob", "h", false, code, true).has_value());
    EXPECT_FALSE(f.store->sign_up("carol", "h", false, code, true).has_value()); // used up
    EXPECT_TRUE(f.store->is_member(f.store->user_by_name("bob")->id, f.competition));

    const auto session = f.store->create_session(alice.id, 3600);
    const auto found = f.store->session(session.token);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->user.name, "alice");
    EXPECT_EQ(found->csrf, session.csrf);
    EXPECT_FALSE(f.store->session(session.token + "0").has_value());
    f.store->set_user_disabled(alice.id, true);
    EXPECT_FALSE(f.store->session(session.token).has_value());
    f.store->set_user_disabled(alice.id, false);

    const auto token = f.store->create_api_token(alice.id, "ci");
    EXPECT_EQ(f.store->token_user(token)->id, alice.id);
    {
        // Only a hash of the token is kept.
        soci::session sql(f.db->pool());
        int clear = 0;
        sql << "SELECT count(*) FROM api_tokens WHERE token_hash = :t", soci::use(token),
            soci::into(clear);
        EXPECT_EQ(clear, 0);
    }
    const auto bob = f.store->user_by_name("bob").value();
    const long long token_id = 1;
    EXPECT_FALSE(f.store->delete_api_token(bob.id, token_id)); // not his
    EXPECT_TRUE(f.store->delete_api_token(alice.id, token_id));
    EXPECT_FALSE(f.store->token_user(token).has_value());
}

TEST(LadderStore, VersionsComeWholeAndBotsBelongToTheirOwner) {
    StoreFixture f("versions");
    const auto alice = f.user("alice");
    const auto bob = f.user("bob");
    const auto v1 = f.upload(alice, "zapper");
    EXPECT_EQ(v1.number, 1);
    EXPECT_TRUE(fs::is_directory(f.dir / v1.folder / "src"));
    const auto v2 = f.upload(alice, "Zapper");
    EXPECT_EQ(v2.number, 2);
    EXPECT_EQ(f.store->bot(v1.bot)->current_version, v2.id);
    const fs::path staged = f.dir / "uploads" / "stolen";
    fs::create_directories(staged);
    const auto theft = f.store->add_version({"zapper", bob.id, f.competition, "python", {}, "x", 1},
                                            f.dir, staged);
    ASSERT_FALSE(theft.has_value());
    EXPECT_NE(theft.error().find("belongs to someone else"), std::string::npos);
    // An older version that passes its check later does not replace the newer one.
    f.store->make_current(v1.id);
    EXPECT_EQ(f.store->bot(v1.bot)->current_version, v2.id);
}

TEST(LadderStore, StoredRatingsEqualARecomputationFromTheMatchTable) {
    StoreFixture f("ratings");
    const auto owner = f.user("owner");
    std::vector<Version> versions;
    for (const auto* name : {"a", "b", "c", "d"}) {
        versions.push_back(f.upload(owner, name));
    }
    ScheduleRandom random(5);
    for (int i = 0; i < 60; ++i) {
        if (i == 30) {
            versions[0] = f.upload(owner, "a"); // a new version, inheriting
        }
        const auto x = random.below(4);
        const auto y = (x + 1 + random.below(3)) % 4;
        const auto id = f.store->enqueue_match(
            f.competition, match_kind::rated, "/maps/duel.bmp", i, 10, std::nullopt,
            {{versions[x].id, versions[x].bot, "", ""}, {versions[y].id, versions[y].bot, "", ""}});
        const auto claimed = f.store->claim_match();
        ASSERT_TRUE(claimed.has_value());
        ASSERT_EQ(claimed->id, id);
        MatchOutcomeRecord outcome;
        const int first = static_cast<int>(random.below(3)); // 0, 1 or a draw
        outcome.placings = {Placing{"x", 1, first == 1 ? 2 : 1, "ok", {}},
                            Placing{"y", 1, first == 0 ? 2 : 1, "ok", {}}};
        outcome.counts = {SeatFaults{}, SeatFaults{}};
        f.store->record_match(id, outcome, 5);
        // Recording twice counts once.
        f.store->record_match(id, outcome, 5);
    }
    const auto stored = f.store->stored_ratings(f.competition);
    EXPECT_EQ(stored, f.store->recompute_ratings(f.competition));
    int matches = 0;
    for (const auto& [version, rating] : stored) {
        matches += rating.matches;
    }
    EXPECT_EQ(matches, 120);
    f.store->rerate(f.competition);
    EXPECT_EQ(f.store->stored_ratings(f.competition), stored);
}

TEST(LadderStore, ABotThatKeepsCrashingIsSuspendedUntilANewVersion) {
    StoreFixture f("suspend");
    const auto owner = f.user("owner");
    const auto good = f.upload(owner, "good");
    auto bad = f.upload(owner, "bad");
    for (int i = 0; i < 3; ++i) {
        const auto id = f.store->enqueue_match(f.competition, match_kind::rated, "/m", i, 10,
                                               std::nullopt,
                                               {{good.id, good.bot, "", ""}, {bad.id, bad.bot, "", ""}});
        ASSERT_TRUE(f.store->claim_match().has_value());
        MatchOutcomeRecord outcome;
        outcome.placings = {Placing{"good", 5, 1, "ok", {}}, Placing{"bad", 0, 2, "crashed", {.crashed = 1}}};
        outcome.counts = {SeatFaults{}, SeatFaults{1, 0, 0, 0}};
        outcome.faults = {Fault{1, "bad_1", "crashed", 4, "exited: status 1"}};
        f.store->record_match(id, outcome, 3);
    }
    const auto suspended = f.store->bot(bad.bot).value();
    ASSERT_TRUE(suspended.suspended.has_value());
    EXPECT_NE(suspended.suspended->find("3 matches in a row with a crash"), std::string::npos);
    EXPECT_EQ(f.store->candidates(*f.store->competition(f.competition), unix_now()).size(), 1U);
    const auto page = f.store->bot_page(bad.bot, std::nullopt).value();
    EXPECT_EQ(page["faults"].size(), 3U);
    EXPECT_EQ(page["faults"][0]["turn"], 4);
    bad = f.upload(owner, "bad");
    EXPECT_FALSE(f.store->bot(bad.bot)->suspended.has_value());
}

TEST(LadderStore, InterruptedMatchesArePlayedAgain) {
    StoreFixture f("requeue");
    const auto owner = f.user("owner");
    const auto a = f.upload(owner, "a");
    const auto b = f.upload(owner, "b");
    const auto id = f.store->enqueue_match(f.competition, match_kind::rated, "/m", 1, 10,
                                           std::nullopt, {{a.id, a.bot, "", ""}, {b.id, b.bot, "", ""}});
    ASSERT_TRUE(f.store->claim_match().has_value());
    EXPECT_FALSE(f.store->claim_match().has_value());
    EXPECT_EQ(f.store->requeue_interrupted(), std::vector<std::int64_t>{id});
    const auto again = f.store->claim_match();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->attempts, 1); // the interrupted attempt did not count
    f.store->fail_attempt(id, "the server crashed");
    ASSERT_TRUE(f.store->claim_match().has_value());
    f.store->fail_attempt(id, "the server crashed again");
    EXPECT_FALSE(f.store->claim_match().has_value()); // given up on after two
}

// -- ratings -------------------------------------------------------------------------------

TEST(LadderRating, TauWidensEveryMatchAndZeroTauIsTheTournamentModel) {
    LadderModel model;
    model.tau = 0;
    LadderRatings plain(model, {});
    const auto changes = plain.apply(1, {{1, 1}, {2, 2}});
    const auto expected = rate_match({model.model.initial(), model.model.initial()}, {1, 2},
                                     model.model);
    EXPECT_EQ(changes[0].after.mu, expected[0].mu);
    EXPECT_EQ(changes[1].after.sigma, expected[1].sigma);

    model.tau = 1.0;
    LadderRatings moving(model, {});
    const auto widened = moving.apply(1, {{1, 1}, {2, 2}});
    // A larger sigma going in moves the mean further.
    EXPECT_GT(widened[0].after.mu, changes[0].after.mu);
    EXPECT_GT(widened[0].after.sigma, changes[0].after.sigma);
    EXPECT_EQ(moving.ratings().at(1).wins, 1);
    EXPECT_EQ(moving.ratings().at(2).losses, 1);
}

TEST(LadderRating, NewVersionsInheritWidenedOrStartFresh) {
    // Bot 7 has versions 10 (number 1) and 11 (number 2).
    const std::map<std::int64_t, VersionKey> versions = {{10, {7, 1}}, {11, {7, 2}}, {20, {8, 1}}};
    for (const auto mode : {NewVersions::Inherit, NewVersions::Fresh}) {
        LadderModel model;
        model.new_versions = mode;
        LadderRatings ratings(model, versions);
        for (int i = 0; i < 20; ++i) {
            ratings.apply(i + 1, {{10, 1}, {20, 2}});
        }
        const Rating old = ratings.current(10);
        const Rating start = ratings.current(11);
        if (mode == NewVersions::Inherit) {
            EXPECT_EQ(start.mu, old.mu);
            EXPECT_GT(start.sigma, old.sigma);
            EXPECT_LE(start.sigma, model.model.sigma);
        } else {
            EXPECT_EQ(start.mu, model.model.mu);
            EXPECT_EQ(start.sigma, model.model.sigma);
        }
    }
}

TEST(LadderRating, MatchQualityFavoursCloseCertainPlayers) {
    const RatingModel model;
    const double equal = match_quality({25, 1}, {25, 1}, model);
    EXPECT_GT(equal, match_quality({25, 1}, {35, 1}, model));
    EXPECT_GT(equal, match_quality({25, 8}, {25, 8}, model));
    EXPECT_LE(equal, 1.0);
}

// -- matchmaking ---------------------------------------------------------------------------

Candidate candidate(std::int64_t bot, double mu, double sigma, int version_matches,
                    int last_hour, double seconds = 0, int running = 0) {
    Candidate c;
    c.bot = bot;
    c.version = bot * 10;
    c.rating = {mu, sigma};
    c.version_matches = version_matches;
    c.matches_last_hour = last_hour;
    c.seconds_last_hour = seconds;
    c.running = running;
    c.waiting_since = bot;
    return c;
}

bool has_bot(const MatchPlan& plan, const std::vector<Candidate>& candidates, std::int64_t bot) {
    return std::ranges::any_of(plan.seats, [&](auto s) { return candidates[s].bot == bot; });
}

TEST(LadderMatchmaking, PicksWhoNeedsAMatchMost) {
    MatchmakingRules rules;
    rules.workers = 2;
    rules.top_every = 0;
    struct Case {
        std::string name;
        std::vector<Candidate> candidates;
        std::int64_t must_play; // 0: no match at all
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"a new version plays first",
         {candidate(1, 30, 2, 50, 10), candidate(2, 29, 2, 50, 10), candidate(3, 25, 8, 0, 0)}, 3,
         "first matches of a new version"},
        {"then the bot furthest behind this hour",
         {candidate(1, 30, 2, 50, 10), candidate(2, 29, 2, 50, 2), candidate(3, 25, 3, 9, 9)}, 2,
         "fewest matches this hour"},
        {"a slow bot over its share of time waits",
         {candidate(1, 30, 2, 50, 10, 20000), candidate(2, 29, 2, 50, 10, 10),
          candidate(3, 28, 2, 50, 10, 10)},
         2, "most to learn"},
        {"a bot already at its cap of running matches waits",
         {candidate(1, 30, 2, 50, 0, 0, 1), candidate(2, 29, 2, 50, 10),
          candidate(3, 28, 2, 50, 10), candidate(4, 27, 2, 50, 10), candidate(5, 26, 2, 50, 10)},
         -1, "most to learn"},
        {"too few bots", {candidate(1, 30, 2, 50, 10)}, 0, ""},
    };
    for (const auto& c : cases) {
        ScheduleRandom random(7);
        const auto plan = next_match(c.candidates, {}, rules, 1, random);
        if (c.must_play == 0) {
            EXPECT_FALSE(plan.has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(plan.has_value()) << c.name;
        EXPECT_EQ(plan->seats.size(), 2U) << c.name;
        EXPECT_EQ(plan->reason, c.reason) << c.name;
        if (c.must_play > 0) {
            EXPECT_TRUE(has_bot(*plan, c.candidates, c.must_play)) << c.name;
        } else {
            EXPECT_FALSE(has_bot(*plan, c.candidates, -c.must_play)) << c.name;
        }
        EXPECT_NE(plan->seats[0], plan->seats[1]) << c.name;
    }
}

TEST(LadderMatchmaking, TheTopMeetsItselfAndOpponentsAreClose) {
    MatchmakingRules rules;
    rules.top = 3;
    rules.top_every = 1;
    std::vector<Candidate> field;
    field.reserve(10);
    for (int i = 0; i < 10; ++i) {
        field.push_back(candidate(i + 1, 40 - 2 * i, 1.5, 40, 10));
    }
    // Bots 1 and 2 met recently, 1 and 3 long ago, 2 and 3 just now.
    const std::vector<Meeting> met = {{1, 2, 90}, {1, 3, 10}, {2, 3, 95}};
    ScheduleRandom random(3);
    const auto top = next_match(field, met, rules, 5, random);
    ASSERT_TRUE(top.has_value());
    EXPECT_EQ(top->reason, "top of the leaderboard");
    EXPECT_TRUE(has_bot(*top, field, 1) && has_bot(*top, field, 3));

    rules.top_every = 0;
    for (int seed = 0; seed < 20; ++seed) {
        ScheduleRandom r(static_cast<std::uint64_t>(seed));
        const auto plan = next_match(field, {}, rules, 1, r);
        ASSERT_TRUE(plan.has_value());
        const auto gap = std::abs(field[plan->seats[0]].rating.mu - field[plan->seats[1]].rating.mu);
        EXPECT_LE(gap, 6.0) << "seed " << seed; // among the three closest
    }
}

TEST(LadderMatchmaking, SeatsForMorePlayersAreDistinct) {
    MatchmakingRules rules;
    rules.players = 4;
    std::vector<Candidate> field;
    field.reserve(6);
    for (int i = 0; i < 6; ++i) {
        field.push_back(candidate(i + 1, 25 + i, 3, 10, 10));
    }
    ScheduleRandom random(11);
    const auto plan = next_match(field, {}, rules, 1, random);
    ASSERT_TRUE(plan.has_value());
    std::set<std::size_t> seats(plan->seats.begin(), plan->seats.end());
    EXPECT_EQ(seats.size(), 4U);
}

// -- what a match leaves ---------------------------------------------------------------------

TEST(LadderMatchFiles, TranscriptsGiveTheFirstTurnOfEachFault) {
    std::istringstream io("### turn 0 received INIT\n| INIT\n### turn 1 received TURN\n"
                          "### turn 2 timeout after 200 ms\n### turn 3 line 1 not understood: "
                          "\"mvoe\"\n### turn 4 timeout after 200 ms\n### turn 6 exited: status 3\n"
                          "| ### turn 99 timeout (a bot's own line, not a header)\n");
    const auto faults = scan_transcript(io);
    EXPECT_EQ(faults.first_turn.at("timeout"), 2);
    EXPECT_EQ(faults.first_turn.at("unreadable"), 3);
    EXPECT_EQ(faults.first_turn.at("crashed"), 6);
    EXPECT_EQ(faults.last_turn, 6);
    EXPECT_FALSE(faults.first_turn.contains("refused"));
}

TEST(LadderMatchFiles, LauncherQuotesEveryWord) {
    const auto script = launcher_script(Language::Command, {"sh", "it's $HOME.sh"});
    EXPECT_NE(script.find("exec 'sh' 'it'\\''s $HOME.sh'"), std::string::npos) << script;
    EXPECT_NE(launcher_script(Language::Cpp, {}).find("exec ../build/bot"), std::string::npos);
}

} // namespace
} // namespace gridarena::ladder
