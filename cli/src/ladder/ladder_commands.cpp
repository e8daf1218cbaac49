/*
 * Implements the ladder's subcommands init, serve, verify, copy-db and submit, and registers them
 * with the command line parser. Each has a struct of flags that the parser fills and a callback
 * that hands it to one command function, which leaves through fail() or an exception when
 * something is wrong. init creates the folder, its ladder.json and the database; serve, verify and
 * copy-db read that file to find the database and open it through the same helper, which also
 * applies migrations. serve runs the match loop on a second thread while its own waits for a stop
 * signal. submit uses no ladder folder and talks to a running ladder over HTTP.
 */
#include "ladder/ladder_commands.hpp"

#include "common/fail.hpp"
#include "common/own_program.hpp"
#include "common/process.hpp"
#include "ladder/credentials.hpp"
#include "ladder/database.hpp"
#include "ladder/ladder_loop.hpp"
#include "ladder/ladder_web.hpp"
#include "ladder/match_files.hpp"
#include "ladder/store.hpp"
#include "ladder/upload.hpp"
#include "new/bot_files.hpp"
#include "run/match_spec.hpp"
#include "sandbox/sandbox.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <fmt/format.h>
#include <fstream>
#include <httplib.h>
#include <iostream>
#include <nlohmann/json.hpp>
#include <ranges>
#include <sched.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace gridarena::ladder {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr std::string_view speaker = "gridarena ladder";

// Does not return, so the callers use a result straight after testing it, with no else branch.
[[noreturn]] void fail(int status, std::string_view message) {
    gridarena::fail(status, message, speaker);
}

// Settings that a person does not put in every command: what `init` was told.
struct LadderConfig {
    std::string name;
    std::string database; // a URL, or empty for DIR/ladder.db
};

LadderConfig read_config(const LadderFolder& folder) {
    std::ifstream in(folder.config_file(), std::ios::binary);
    if (!in) {
        fail(2, fmt::format("{} is not a ladder's folder (no ladder.json); make one with "
                            "gridarena ladder init {}",
                            folder.root().string(), folder.root().string()));
    }
    // Parses without exceptions: broken JSON gives a discarded value, which is not an object, so
    // it ends in the same message as a file that holds an array.
    const json doc = json::parse(in, nullptr, false);
    if (!doc.is_object()) {
        fail(2, fmt::format("{} cannot be read as JSON", folder.config_file().string()));
    }
    LadderConfig config;
    config.name = doc.value("name", "Gridarena ladder");
    // An entry that is not a string counts as absent, and the URL stays empty.
    if (doc.contains("database") && doc["database"].is_string()) {
        config.database = doc["database"].get<std::string>();
    }
    return config;
}

// A URL that cannot be parsed exits with 2, a failed connection or migration with 1. Because the
// migrations run here, every command that opens a ladder brings its schema up to date first,
// verify and copy-db included.
std::unique_ptr<Database> open_database(const LadderFolder& folder, const std::string& url,
                                        std::size_t connections) {
    auto location = parse_database_url(url, folder.root());
    if (!location) {
        fail(2, location.error());
    }
    auto db = Database::open(*location, connections);
    if (!db) {
        fail(1, db.error());
    }
    auto version = (*db)->migrate();
    if (!version) {
        fail(1, version.error());
    }
    // The pointer sits inside the expected and cannot be copied, so it is moved out.
    return std::move(*db);
}

// A root ladder's bots run as nobody, who must be able to reach their folders: the first
// folder on the way that others may not enter, if any.
std::optional<fs::path> closed_to_others(const fs::path& dir) {
    if (::geteuid() != 0) {
        return std::nullopt;
    }
    // Climbs from the folder towards the root, say /srv/ladder, /srv and then /, and returns the
    // first one whose mode lacks the execute bit for others. A folder that stat cannot look at is
    // passed over.
    for (fs::path at = dir; !at.empty(); at = at.parent_path()) {
        struct stat st {};
        if (::stat(at.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) == 0) {
            return at;
        }
        // The parent of the root is the root itself, so without this stop the loop would not end.
        if (at == at.root_path()) {
            break;
        }
    }
    return std::nullopt;
}

// How a person runs the gridarena beside this program: "gridarena" when PATH finds that very
// one, else its full path.
std::string gridarena_command() {
    const fs::path beside = own_directory() / "gridarena";
    std::error_code ec;
    // equivalent() compares the files and not their names, so a symbolic link on PATH that leads
    // to the program beside this one counts as the same. With an error code it gives false when a
    // file is missing, instead of throwing.
    if (const auto found = find_program("gridarena", fs::current_path());
        found && fs::equivalent(*found, beside, ec)) {
        return "gridarena";
    }
    return beside.string();
}

// Counts the CPUs this process may use, which can be fewer than the machine has, for instance
// under taskset. The call fails where the kernel's mask is larger than cpu_set_t, and the
// library's count is used then; that count may be 0 for "unknown", hence the floor of 1.
int cores() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
    return static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
}

// Gives one line without its newline. An empty line and the end of the input both give an empty
// string, which the asking loops below take as "keep the default" and so do not ask for ever.
std::string ask(const std::string& question, bool secret) {
    termios before{};
    // Piped input has no terminal settings, so nothing is read or changed for it and the answer is
    // simply the next line.
    const bool terminal = ::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &before) == 0;
    // The echo goes off before the question shows, so that nothing typed after it is echoed.
    if (secret && terminal) {
        termios quiet = before;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    fmt::print("{}", question);
    // The question ends without a newline, so a line-buffered output could hold it back while
    // getline waits for the answer.
    std::fflush(stdout);
    std::string answer;
    std::getline(std::cin, answer);
    if (secret && terminal) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &before);
        // The Enter that ended the secret was not echoed, so the line break is printed here.
        fmt::print("\n");
    }
    return answer;
}

// Asks for a whole number from `low` to `high` until it gets one; an empty answer (or the end
// of the input) keeps `fallback`, which may be none.
std::optional<int> ask_number(const std::string& question, std::optional<int> fallback,
                              int low, int high, const std::string& shown_fallback) {
    for (;;) {
        const std::string answer = ask(fmt::format("{} [{}]: ", question, shown_fallback), false);
        if (answer.empty()) {
            return fallback;
        }
        int value = 0;
        const char* end = answer.data() + answer.size();
        // from_chars accepts no leading space or plus sign, and stop == end refuses what is left
        // over: "12x" stops at the x and is asked again. So is "99999999999", which does not fit
        // an int and gives an error.
        const auto [stop, error] = std::from_chars(answer.data(), end, value);
        if (error == std::errc{} && stop == end && value >= low && value <= high) {
            return value;
        }
        fmt::print("A whole number from {} to {}, please.\n", low, high);
    }
}

// The same for a number that may have a fraction.
double ask_decimal(const std::string& question, double fallback, double low, double high) {
    for (;;) {
        // The brackets show a rounded number: a tau of 25/300 appears as 0.0833333, while an empty
        // answer returns the full value.
        const std::string answer = ask(fmt::format("{} [{:g}]: ", question, fallback), false);
        if (answer.empty()) {
            return fallback;
        }
        double value = 0;
        const char* end = answer.data() + answer.size();
        const auto [stop, error] = std::from_chars(answer.data(), end, value);
        // A NaN compares false both ways and is asked again.
        if (error == std::errc{} && stop == end && value >= low && value <= high) {
            return value;
        }
        fmt::print("A number from {:g} to {:g}, please.\n", low, high);
    }
}

// Asks until the answer is one of `words`; an empty answer keeps `fallback`.
std::string ask_word(const std::string& question, const std::string& fallback,
                     const std::vector<std::string>& words, const std::string& again) {
    for (;;) {
        std::string answer = ask(fmt::format("{} [{}]: ", question, fallback), false);
        if (answer.empty()) {
            return fallback;
        }
        // The comparison is exact, so "Open" is asked again where "open" is expected.
        if (std::ranges::find(words, answer) != words.end()) {
            return answer;
        }
        fmt::print("{}\n", again);
    }
}

// -- init ------------------------------------------------------------------------------------

struct InitFlags {
    std::string dir;
    std::string name;
    std::vector<std::string> maps;
    int turns = 300;
    // The three limits have no default here. One that stays empty is left out of the competition's
    // limits instead of being stored as a number.
    std::optional<int> turn_ms;
    std::optional<int> init_ms;
    std::optional<int> memory_mb;
    int players = 2;
    int bots = 1;
    std::string signup = "open";
    std::string new_versions = "inherit";
    double tau = 25.0 / 300.0;
    std::string admin;
    std::string admin_password_file;
    bool no_samples = false;
    std::string db;
    // Filled by the parser's callback in register_ladder_commands and read only when init runs in
    // a terminal.
    std::vector<std::string> not_given; // the flags of the pool and the rules left out
    int suspend_after = 5;
    int min_per_hour = 6;
    int check_turns = 20;
};

// A version staged in the ladder's uploads folder from files built into gridarena.
fs::path stage_sample(const LadderFolder& folder, const std::string& example) {
    std::string text;
    for (const SourceFile& f : bot_source_files()) {
        if (f.path == example) {
            text = std::string(f.content);
        }
    }
    // The sample finds the kit in the repository; here the kit lies beside it.
    const std::string find_kit = "import _path  # noqa: F401  (finds the kit)\n\n";
    // The text has to match exactly, blank line included; a sample that lacks it is kept as it is.
    if (const auto at = text.find(find_kit); at != std::string::npos) {
        text.erase(at, find_kit.size());
    }
    // The random name keeps the samples, staged one after the other, out of each other's folders.
    const fs::path staged = folder.uploads() / random_secret(12);
    fs::create_directories(staged / "upload");
    const std::string file = "main.py";
    {
        // The inner block closes the stream, so the whole text is on disk before init_command
        // takes the file's size.
        std::ofstream out(staged / "upload" / file, std::ios::binary);
        out << text;
    }
    auto source = unpack_upload(file, text, staged / "src");
    // The order matters: the kit and the launcher build on the unpacked source, and || stops at
    // the first step that fails, so *source is not touched when unpacking gave nothing.
    if (!source || !add_kit(*source, staged / "src") ||
        !write_launcher(staged, source->language, source->command)) {
        fail(1, "cannot write the sample bots");
    }
    return staged;
}

// In a terminal, init asks for what its flags left out of the map pool and the match rules;
// an empty answer keeps the default.
void ask_what_flags_left_out(InitFlags& flags) {
    // Flags are looked up by their spelling, so each name used below must be written exactly as in
    // the list of the init callback; another spelling would mean that its question is not asked.
    const auto left_out = [&](const char* flag) {
        return std::ranges::find(flags.not_given, flag) != flags.not_given.end();
    };
    if (left_out("--map")) {
        for (;;) {
            const std::string answer =
                ask("Maps of the pool, BMP files separated by spaces [duel.bmp, built in]: ", false);
            std::vector<std::string> maps;
            // Two spaces in a row give an empty word, which is skipped. An empty answer gives no
            // words at all, passes the check for missing files and leaves the list empty, which
            // later selects the built-in map.
            for (auto word : std::views::split(answer, ' ')) {
                if (!std::ranges::empty(word)) {
                    maps.emplace_back(std::ranges::begin(word), std::ranges::end(word));
                }
            }
            const auto missing = std::ranges::find_if(
                maps, [](const std::string& map) { return !fs::is_regular_file(map); });
            if (missing == maps.end()) {
                flags.maps = std::move(maps);
                break;
            }
            fmt::print("There is no file {}.\n", *missing);
        }
    }
    if (left_out("--turns")) {
        // The fallback holds a number here, so ask_number returns one too; value_or only unwraps
        // it.
        flags.turns = ask_number("Turns of a match", flags.turns, 1, 100000,
                                 std::to_string(flags.turns))
                          .value_or(flags.turns);
    }
    if (left_out("--players")) {
        flags.players = ask_number("Players in a match", flags.players, 2, 16,
                                   std::to_string(flags.players))
                            .value_or(flags.players);
    }
    if (left_out("--bots")) {
        flags.bots =
            ask_number("Bots of each player", flags.bots, 1, 16, std::to_string(flags.bots))
                .value_or(flags.bots);
    }
    if (left_out("--turn-ms")) {
        // A default MatchLimits supplies the number shown in the brackets, while the fallback
        // passed is still empty. Pressing Enter therefore leaves the limit unset and does not
        // write the shown number into the ladder. The next two questions work the same way.
        const MatchLimits runner;
        flags.turn_ms = ask_number("Time for each TURN answer, in ms", flags.turn_ms, 1, 60000,
                                   std::to_string(runner.turn_ms.value_or(0)));
    }
    if (left_out("--init-ms")) {
        const MatchLimits runner;
        flags.init_ms = ask_number("Time for each INIT answer, in ms", flags.init_ms, 1, 600000,
                                   std::to_string(runner.init_ms.value_or(0)));
    }
    if (left_out("--memory-mb")) {
        const MatchLimits runner;
        flags.memory_mb = ask_number("Memory of each bot, in MiB", flags.memory_mb, 16, 65536,
                                     std::to_string(runner.memory_mb.value_or(0)));
    }
    if (left_out("--signup")) {
        flags.signup = ask_word("Who may sign up: open or invite", flags.signup,
                                {"open", "invite"},
                                "open (anyone) or invite (with a code you make), please.");
    }
    if (left_out("--new-versions")) {
        flags.new_versions =
            ask_word("A new version's rating: inherit or fresh", flags.new_versions,
                     {"inherit", "fresh"},
                     "inherit (the last version's, less certain) or fresh (a newcomer's), "
                     "please.");
    }
    if (left_out("--tau")) {
        flags.tau = ask_decimal("How far a rating may move between matches (tau)", flags.tau,
                                0.0, 10.0);
    }
}

// Collects and checks the settings first, then fills the folder, then the database. Within the
// database the order follows the references: the competition and the house account must have their
// ids before the sample versions can name them.
void init_command(InitFlags flags) {
    // libsodium has to be initialised before its other functions are used; doing it first also
    // means that a failure comes before any question is asked.
    if (!start_sodium()) {
        fail(1, "libsodium cannot start (no source of random numbers?)");
    }
    // Absolute, so that paths built from the root do not depend on where the command was started.
    // lexically_normal() folds "." and ".." by their text alone and follows no links.
    const LadderFolder folder(fs::absolute(flags.dir).lexically_normal());
    std::error_code ec;
    // Tested before the check for an empty folder, so that an existing ladder gets a message of
    // its own.
    if (fs::exists(folder.config_file(), ec)) {
        fail(2, fmt::format("{} holds a ladder already", folder.root().string()));
    }
    if (fs::exists(folder.root(), ec) && !fs::is_empty(folder.root(), ec)) {
        fail(2, fmt::format("{} is not empty; give a new folder", folder.root().string()));
    }
    // The parser puts no check on these two options, so the words are compared here. In a terminal
    // the questions come later, and ask_word accepts only the same words.
    for (const auto& [word, allowed] :
         {std::pair{flags.signup, std::vector<std::string>{"open", "invite"}},
          std::pair{flags.new_versions, std::vector<std::string>{"inherit", "fresh"}}}) {
        if (std::ranges::find(allowed, word) == allowed.end()) {
            fail(2, fmt::format("\"{}\" must be {} or {}", word, allowed[0], allowed[1]));
        }
    }
    std::string name = flags.name;
    std::string admin = flags.admin;
    std::string password;
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    if (name.empty()) {
        // Without a terminal nobody can answer, so the default name is taken without a question.
        name = terminal ? ask("Name of the ladder [Gridarena ladder]: ", false) : "";
        if (name.empty()) {
            name = "Gridarena ladder";
        }
    }
    if (terminal) {
        ask_what_flags_left_out(flags);
    }
    if (admin.empty()) {
        if (!terminal) {
            fail(2, "name the organiser's account with --admin NAME and "
                    "--admin-password-file FILE (or run init in a terminal to be asked)");
        }
        admin = ask("Organiser's account name: ", false);
    }
    // Checks a typed name as well as one from the flag, and does so before the password is asked
    // for.
    if (const auto problem = name_problem(admin)) {
        fail(2, "--admin: " + *problem);
    }
    // A password file is used even in a terminal. Only its first line counts, so the newline at
    // its end is not part of the password; an empty file makes getline fail and is refused.
    if (!flags.admin_password_file.empty()) {
        std::ifstream in(flags.admin_password_file);
        if (!in || !std::getline(in, password)) {
            fail(2, fmt::format("--admin-password-file: cannot read {}",
                                flags.admin_password_file));
        }
    } else if (terminal) {
        password = ask("Organiser's password: ", true);
        // Nothing shows while a secret is typed, so a slip would go unnoticed without the second
        // entry.
        if (ask("The same again: ", true) != password) {
            fail(2, "the two passwords differ");
        }
    } else {
        fail(2, "give the organiser's password with --admin-password-file FILE");
    }
    if (const auto problem = password_problem(password)) {
        fail(2, *problem);
    }
    // These options have no range in the parser, so values given as flags are held here to the
    // limits that the questions use.
    if (flags.players < 2 || flags.players > 16 || flags.bots < 1 || flags.bots > 16) {
        fail(2, "--players: 2 to 16, --bots: 1 to 16");
    }
    if (flags.turns < 1 || flags.turns > 100000) {
        fail(2, "--turns: 1 to 100000");
    }

    // The first write to disk. A refusal above leaves the folder as it was, so the corrected
    // command can be run again on it.
    fs::create_directories(folder.root() / "maps", ec);
    if (ec) {
        fail(1, fmt::format("cannot create {}: {}", folder.root().string(), ec.message()));
    }
    // The maps live in the ladder's folder, so that a copy of it is the whole ladder.
    std::vector<std::string> maps;
    // With no map named, duel.bmp is taken from the files built into the program and becomes the
    // whole pool.
    if (flags.maps.empty()) {
        for (const SourceFile& f : bot_source_files()) {
            if (f.path == "maps/duel.bmp") {
                std::ofstream out(folder.root() / "maps" / "duel.bmp", std::ios::binary);
                out.write(f.content.data(), static_cast<std::streamsize>(f.content.size()));
            }
        }
        maps.push_back((folder.root() / "maps" / "duel.bmp").string());
    }
    for (const auto& map : flags.maps) {
        // Only the file name is kept: games/big.bmp becomes maps/big.bmp in the ladder's folder,
        // and the path of that copy is what the competition stores.
        const fs::path target = folder.root() / "maps" / fs::path(map).filename();
        fs::copy_file(map, target, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            fail(2, fmt::format("--map: cannot copy {}: {}", map, ec.message()));
        }
        maps.push_back(target.string());
    }
    for (const auto& map : maps) {
        const auto spawns = spawn_points_of(map);
        if (!spawns) {
            fail(2, "--map: " + spawns.error());
        }
        // Each bot counts for one spawn point: 4 players of 2 bots need 8, so a map with 6 is
        // refused and one with 8 passes. The factors are widened first because the count they are
        // compared with is unsigned.
        if (*spawns < static_cast<std::size_t>(flags.players) * static_cast<std::size_t>(flags.bots)) {
            fail(2, fmt::format("--map: {} has {} spawn points, fewer than {} players of {} bots",
                                fs::path(map).filename().string(), *spawns, flags.players,
                                flags.bots));
        }
    }

    json config{{"name", name}, {"created", unix_now()}};
    // The entry is written only when --db was given. Without it read_config later gives an empty
    // URL, which stands for the database file in the ladder's folder, so such a folder can be
    // moved.
    if (!flags.db.empty()) {
        config["database"] = flags.db;
    }
    {
        std::ofstream out(folder.config_file(), std::ios::binary);
        out << config.dump(2) << "\n";
    }
    // A database URL may hold a password.
    fs::permissions(folder.config_file(), fs::perms::owner_read | fs::perms::owner_write, ec);
    // The migrations run inside this call, so the tables exist before the Store writes its first
    // setting.
    auto db = open_database(folder, flags.db, 2);
    Store store(*db);
    // Settings are kept as text, so the numbers below are turned into strings. The name is stored
    // here and in ladder.json too; serve prints the one from the file.
    store.set_setting("name", name);
    store.set_setting("signup", flags.signup);
    store.set_setting("paused", "0");
    store.set_setting("suspend_after", std::to_string(flags.suspend_after));
    store.set_setting("min_per_hour", std::to_string(flags.min_per_hour));
    store.set_setting("check_turns", std::to_string(flags.check_turns));

    Competition competition;
    competition.name = "main";
    competition.title = name;
    competition.maps = maps;
    competition.turns = flags.turns;
    competition.players = flags.players;
    competition.bots = flags.bots;
    // Only limits that were set become keys. With --turn-ms 50 and nothing else the object is
    // {"turn_ms": 50}, and a missing key says that nobody chose a value.
    json limits = json::object();
    if (flags.turn_ms) {
        limits["turn_ms"] = *flags.turn_ms;
    }
    if (flags.init_ms) {
        limits["init_ms"] = *flags.init_ms;
    }
    if (flags.memory_mb) {
        limits["memory_mb"] = *flags.memory_mb;
    }
    competition.limits = limits;
    competition.model.tau = flags.tau;
    // A word other than these two was refused above, so whatever is not "fresh" is "inherit".
    competition.model.new_versions =
        flags.new_versions == "fresh" ? NewVersions::Fresh : NewVersions::Inherit;
    // The id given by the database is kept because the sample versions below are entered under it.
    competition.id = store.create_competition(competition);

    // Only the hash goes to the Store; the password itself stays in this function.
    auto hash = hash_password(password);
    if (!hash) {
        fail(1, hash.error());
    }
    // The third argument is what sets this account apart from the house account below, which
    // passes false.
    auto organiser = store.sign_up(admin, *hash, true, std::nullopt, false);
    if (!organiser) {
        fail(2, "--admin: " + organiser.error());
    }
    // Written here so that the folder is ready for serve, which writes it again only if its launch
    // file is missing.
    if (auto checker = write_checker(folder); !checker) {
        fail(1, checker.error());
    }
    if (!flags.no_samples) {
        // The samples belong to an account no one can sign in to ("!" is no hash at all).
        auto house = store.sign_up("house", "!", false, std::nullopt, false);
        if (!house) {
            fail(1, house.error());
        }
        for (const auto& [bot, example] :
             {std::pair{"sample_random", "kits/python/examples/random_bot.py"},
              std::pair{"sample_keeper", "kits/python/examples/zone_keeper.py"}}) {
            const fs::path staged = stage_sample(folder, example);
            // The initialiser goes by position, so its order must follow the fields of NewVersion.
            // The size is that of the file just staged, in bytes.
            auto version = store.add_version(
                Store::NewVersion{bot, house->id, competition.id, "python", {"python3", "main.py"},
                                  "main.py", static_cast<std::int64_t>(fs::file_size(
                                                 staged / "upload" / "main.py", ec)),
                                  false},
                folder.root(), staged);
            if (!version) {
                fail(1, version.error());
            }
        }
    }
    // Prints the shown form of the location, which leaves out a password that the URL may hold.
    fmt::print("A ladder \"{}\" is in {} ({}).\n", name, folder.root().string(),
               db->location().shown);
    fmt::print("Organiser: {}. Maps: {}. {} players of {} bot(s), {} turns.\n", admin,
               maps.size(), flags.players, flags.bots, flags.turns);
    // Repeats the folder as it was typed, so the printed command works from the same directory.
    fmt::print("Start it: {} ladder serve {}\n", gridarena_command(), flags.dir);
}

// -- serve -----------------------------------------------------------------------------------

struct ServeFlags {
    std::string dir;
    std::string host = "127.0.0.1";
    int port = 8080;
    std::optional<int> workers;
    std::string backend = "local";
    // Empty means the database named in ladder.json. A value here holds for this run alone and is
    // not written back.
    std::string db;
    std::vector<std::string> sbatch_args;
    bool no_matches = false;
    bool no_web = false;
    bool behind_proxy = false;
    std::string server;
};

// Brings the parts up in a fixed order: database, signal mask, sandbox and claim, match loop,
// pages, and last the match thread. The loop and the pages share one Store and its pool of
// connections. Each step that can refuse comes before the match thread exists, so a refusal has no
// running thread to wind down.
void serve_command(const ServeFlags& flags) {
    if (!start_sodium()) {
        fail(1, "libsodium cannot start (no source of random numbers?)");
    }
    if (flags.no_matches && flags.no_web) {
        fail(2, "--no-matches and --no-web together leave nothing to serve");
    }
    if (flags.backend != "local" && flags.backend != "slurm") {
        fail(2, fmt::format("--backend: must be local or slurm, not \"{}\"", flags.backend));
    }
    const LadderFolder folder(fs::absolute(flags.dir).lexically_normal());
    const auto config = read_config(folder);
    // One core is left free by default: 8 usable cores give 7 workers, and a single core still
    // gives 1.
    const std::size_t workers =
        flags.workers ? static_cast<std::size_t>(std::max(1, *flags.workers))
                      : static_cast<std::size_t>(std::max(1, cores() - 1));
    // The flag wins over ladder.json. The pool is larger than the one or two connections of the
    // other commands because the match loop and the pages draw on it at the same time.
    auto db = open_database(folder, flags.db.empty() ? config.database : flags.db, 12);
    Store store(*db);

    // The stop signals go to this thread alone; every thread started below inherits the mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&stop_signals, s);
    }
    // SIGPIPE is blocked but not waited for: writing to a connection that the other side has
    // closed then returns an error instead of ending the process.
    sigset_t blocked = stop_signals;
    sigaddset(&blocked, SIGPIPE);
    // From here on a stop signal stays pending until sigwait takes it. Ctrl-C pressed while the
    // ladder is still starting is therefore not lost; it stops the ladder as soon as the wait
    // begins.
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

    // The order of these declarations matters. Locals are destroyed last to first, so the loop
    // goes before the claim it plays under and before the sandbox, to which its settings hold a
    // plain pointer.
    std::optional<Sandbox> sandbox;
    std::unique_ptr<LoopClaim> claim;
    std::unique_ptr<LadderLoop> loop;
    // With --no-matches none of this is set up, so a machine that cannot sandbox can still serve
    // the pages.
    if (!flags.no_matches) {
        auto prepared = Sandbox::prepare();
        if (!prepared) {
            fail(2, fmt::format("the ladder plays every match and builds every bot under the "
                                "sandbox, and this machine cannot sandbox: {}",
                                prepared.error()));
        }
        sandbox = std::move(*prepared);
        // Found out at the start, with the closed folder named, instead of later when a bot cannot
        // reach its files.
        if (const auto closed = closed_to_others(folder.root())) {
            fail(2, fmt::format("the bots run as {} and cannot reach {}: {} is closed to others "
                                "(chmod o+x {}, or keep the ladder elsewhere)",
                                sandbox->runs_as(), folder.root().string(), closed->string(),
                                closed->string()));
        }
        // Held until serve_command returns. copy-db asks for the same claim and refuses to move
        // the database when it cannot have it.
        auto claimed = claim_loop(*db, folder);
        if (!claimed) {
            fail(2, claimed.error());
        }
        claim = std::move(*claimed);
        std::error_code ec;
        // A checker that is already there is kept.
        if (!fs::exists(folder.checker() / "launch", ec)) {
            if (auto ok = write_checker(folder); !ok) {
                fail(1, ok.error());
            }
        }
        LoopSettings settings;
        settings.gridarena = own_directory() / "gridarena";
        // The default is the arena-server beside this program. A name given by hand is resolved
        // against the current directory, so a bare "arena-server" means the one here and not one
        // on PATH.
        if (flags.server.empty()) {
            settings.server = own_directory() / "arena-server";
        } else {
            settings.server = fs::absolute(flags.server);
        }
        if (auto found = find_program(settings.server.string(), fs::current_path()); !found) {
            fail(2, fmt::format("--server: {}", found.error()));
        }
        settings.workers = workers;
        settings.sandbox = &*sandbox;
        // The word was checked at the top, so whatever is not slurm is local.
        settings.backend = flags.backend == "slurm" ? Backend::Slurm : Backend::Local;
        settings.sbatch_args = flags.sbatch_args;
        // Flushed at every line, so that output sent to a file or a pipe is up to date while the
        // ladder runs.
        settings.log = [](const std::string& line) {
            fmt::print("{}\n", line);
            std::fflush(stdout);
        };
        loop = std::make_unique<LadderLoop>(store, folder, settings);
        // Called while this thread is still the only one using the loop: the pages and the match
        // thread start after it.
        loop->recover();
    }
    std::unique_ptr<LadderWeb> web;
    if (!flags.no_web) {
        WebSettings settings;
        settings.host = flags.host;
        settings.port = flags.port;
        settings.behind_proxy = flags.behind_proxy;
        web = std::make_unique<LadderWeb>(store, folder, settings);
        // Comes before the match thread on purpose. Leaving by an exception while a std::thread is
        // still joinable would end the process through std::terminate.
        if (auto started = web->start(); !started) {
            fail(2, started.error());
        }
    }
    // Shared with the match thread. It is declared before the thread and the thread is joined
    // below, so the reference that run() holds stays valid.
    std::atomic<bool> stop{false};
    std::thread matches;
    if (loop) {
        matches = std::thread([&] { loop->run(stop); });
    }
    fmt::print("Ladder \"{}\" ({}, {})\n", config.name, db->location().shown,
               loop ? fmt::format("{} worker(s), {} backend", workers, flags.backend)
                    : "no matches played here");
    // Port 0 asks for any free port, so the number is known only after start(); the address
    // therefore comes from url() and not from the flags.
    if (web) {
        fmt::print("Serving at {}\n", web->url());
    }
    fmt::print("Press Ctrl-C to stop.\n");
    std::fflush(stdout);
    int signal = 0;
    // Sleeps until one of the three stop signals arrives; which one it was makes no difference.
    sigwait(&stop_signals, &signal);
    fmt::print("Stopping: the matches being played are stopped and played again next time.\n");
    std::fflush(stdout);
    stop = true;
    // The flag must be set before the join, or the loop would have no reason to return. The pages
    // stop only afterwards, so they still answer while the matches wind down. With --no-matches
    // there is no thread to join.
    if (matches.joinable()) {
        matches.join();
    }
    if (web) {
        web->stop();
    }
}

// -- verify ----------------------------------------------------------------------------------

struct VerifyFlags {
    std::string dir;
    std::string db;
};

// What must hold of a ladder at rest, whatever stopped it before: its stored ratings are a
// recomputation from its match table, every recorded match has its folder and no other
// match does, and the record's numbers run without a gap.
void verify_command(const VerifyFlags& flags) {
    const LadderFolder folder(fs::absolute(flags.dir).lexically_normal());
    const auto config = read_config(folder);
    auto db = open_database(folder, flags.db.empty() ? config.database : flags.db, 1);
    Store store(*db);
    // Problems are gathered and printed at the end, so one run reports everything it finds. They
    // go to stderr and the summary line to stdout.
    std::vector<std::string> problems;
    std::size_t versions = 0;
    for (const auto& competition : store.competitions()) {
        // Both maps go from a version to its rating, and two passes compare them. The first finds
        // ratings that are missing or different in the store; the second finds stored ones that
        // the recomputation does not have.
        const auto stored = store.stored_ratings(competition.id);
        const auto again = store.recompute_ratings(competition.id);
        versions += again.size();
        for (const auto& [version, rating] : again) {
            const auto it = stored.find(version);
            // No tolerance for rounding is applied here: the two have to be equal by the type's
            // own comparison.
            if (it == stored.end() || !(it->second == rating)) {
                problems.push_back(fmt::format(
                    "{}: version {}: stored {} differs from the recomputation (mu {}, sigma {}, "
                    "{} matches)",
                    competition.name, version,
                    it == stored.end() ? std::string("nothing")
                                       : fmt::format("mu {}, sigma {}, {} matches",
                                                     it->second.rating.mu, it->second.rating.sigma,
                                                     it->second.matches),
                    rating.rating.mu, rating.rating.sigma, rating.matches));
            }
        }
        for (const auto& [version, rating] : stored) {
            if (!again.contains(version)) {
                problems.push_back(fmt::format("{}: version {} has a stored rating but no rated "
                                               "match",
                                               competition.name, version));
            }
        }
    }
    const auto record = store.match_record_summary();
    for (const auto& [id, state] : record.matches) {
        std::error_code ec;
        // The two tests differ on purpose. A finished match needs its results.json, so an empty
        // folder is not enough for it; a match in another state must have no folder at all, so
        // even an empty one is reported.
        const bool has_folder = fs::exists(folder.match_dir(id) / "results.json", ec);
        if (state == "done" && !has_folder) {
            problems.push_back(fmt::format("match {} is recorded but has no folder", id));
        }
        if (state != "done" && fs::exists(folder.match_dir(id), ec)) {
            problems.push_back(fmt::format("match {} is {} but has a folder", id, state));
        }
    }
    // An upload is whole or absent: every version the database knows has its files.
    for (const auto& [id, dir] : store.version_folders()) {
        std::error_code ec;
        if (!fs::is_regular_file(folder.version_dir(dir) / "launch", ec) ||
            !fs::is_directory(folder.version_dir(dir) / "src", ec)) {
            problems.push_back(fmt::format("version {} has no whole folder at {}", id, dir));
        }
    }
    // Numbers that start at 1 and have no gap end at their own count. With 40 rated matches and a
    // last number of 42, two numbers have no match.
    if (record.rated != record.last_seq) {
        problems.push_back(fmt::format("{} rated matches, but the last is number {}", record.rated,
                                       record.last_seq));
    }
    for (const auto& p : problems) {
        fmt::print(stderr, "gridarena ladder verify: {}\n", p);
    }
    fmt::print("{} matches ({} rated, {} done in all), {} rated versions: {}\n",
               record.matches.size(), record.rated, record.done, versions,
               problems.empty() ? "ratings equal a recomputation from the match table, every "
                                  "recorded match has its folder"
                                : fmt::format("{} problem(s)", problems.size()));
    if (!problems.empty()) {
        // Asks for exit status 1 with no message of its own, since the problems are printed
        // already.
        throw CLI::RuntimeError(1);
    }
}

// -- copy-db ---------------------------------------------------------------------------------

struct CopyFlags {
    std::string dir;
    std::string to;
};

// Moves a stopped ladder to another database (SQLite to PostgreSQL, say): every row copied in
// one transaction, and the ladder's folder told to use the new one from now on.
void copy_db_command(const CopyFlags& flags) {
    const LadderFolder folder(fs::absolute(flags.dir).lexically_normal());
    const auto config = read_config(folder);
    // The source is the database named in ladder.json; no flag can name another.
    auto from = open_database(folder, config.database, 1);
    // The old database stays where it was, untouched, should the move be undone.
    auto claimed = claim_loop(*from, folder);
    // The claim lives until the function returns, so it covers both the copying of the rows and
    // the change of ladder.json.
    if (!claimed) {
        fail(2, claimed.error() + " (stop the ladder before moving its database)");
    }
    // Opening the target also applies the migrations, and copy_ladder needs a schema that is up to
    // date.
    auto to = open_database(folder, flags.to, 1);
    if (to->location().connect == from->location().connect) {
        fail(2, "--to names the database the ladder uses already");
    }
    auto copied = copy_ladder(*from, *to);
    if (!copied) {
        fail(1, copied.error());
    }
    // The file is read again as a whole and only one entry is replaced. Writing it from the
    // LadderConfig would lose what that struct does not hold, such as "created".
    std::ifstream in(folder.config_file(), std::ios::binary);
    json doc = json::parse(in, nullptr, false);
    in.close();
    doc["database"] = flags.to;
    // The new text is written beside the old file and then renamed over it. A rename within one
    // folder replaces the file in one step, so a reader finds either the old ladder.json or the
    // new one. It comes after the rows are copied, so a failed copy leaves the ladder on its old
    // database.
    const fs::path partial = folder.config_file().string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << doc.dump(2) << "\n";
    }
    std::error_code ec;
    // Set on the new file before the rename, because the file keeps its own mode when it takes the
    // old one's place.
    fs::permissions(partial, fs::perms::owner_read | fs::perms::owner_write, ec);
    fs::rename(partial, folder.config_file(), ec);
    if (ec) {
        fail(1, fmt::format("the rows are copied, but {} could not be updated: {}",
                            folder.config_file().string(), ec.message()));
    }
    fmt::print("Copied {} rows from {} to {}; the ladder uses {} from now on.\n", *copied,
               from->location().shown, to->location().shown, to->location().shown);
}

// -- submit ----------------------------------------------------------------------------------

struct SubmitFlags {
    std::string url;
    std::string file;
    std::string token;
    std::string bot;
    std::string competition;
    bool trial = false;
    int wait = 0;
};

void submit_command(const SubmitFlags& flags) {
    std::string token = flags.token;
    // The flag wins over the environment variable, which is looked at only when no token was
    // given.
    if (token.empty()) {
        if (const char* from_env = std::getenv("GRIDARENA_LADDER_TOKEN")) {
            token = from_env;
        }
    }
    if (token.empty()) {
        fail(2, "give the token made on your page with --token TOKEN (or in "
                "GRIDARENA_LADDER_TOKEN)");
    }
    std::ifstream in(flags.file, std::ios::binary);
    if (!in) {
        fail(2, fmt::format("cannot read {}", flags.file));
    }
    // The form takes the file as one string, so it is read whole. The extra parentheses keep the
    // line from being parsed as the declaration of a function.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string base = flags.url;
    // The base is joined with paths that begin with a slash, so one at its end would give two in
    // the printed address.
    while (base.ends_with('/')) {
        base.pop_back();
    }
    if (!base.starts_with("http://") && !base.starts_with("https://")) {
        fail(2, "the ladder's address starts with http:// or https://");
    }
    httplib::Client client(base);
    // Both times are in seconds: connecting is given up soon, while the reply to a large upload
    // may take longer.
    client.set_connection_timeout(10);
    client.set_read_timeout(120);
    client.set_bearer_token_auth(token);
    httplib::MultipartFormDataItems form = {
        {"file", bytes, fs::path(flags.file).filename().string(), "application/octet-stream"}};
    // Optional fields are sent only when they were given, so the ladder can tell "not said" from a
    // value. The empty file name makes each of them a plain field and not a second file.
    if (!flags.bot.empty()) {
        form.push_back({"bot", flags.bot, "", ""});
    }
    if (!flags.competition.empty()) {
        form.push_back({"competition", flags.competition, "", ""});
    }
    if (flags.trial) {
        form.push_back({"trial", "1", "", ""});
    }
    const auto result = client.Post("/api/upload", form);
    // No result means that no complete reply came back. A reply that refuses the upload is handled
    // below.
    if (!result) {
        fail(1, fmt::format("cannot reach {}: {}", base, httplib::to_string(result.error())));
    }
    const json answer = json::parse(result->body, nullptr, false);
    // Success is status 201 with a version in the reply. Otherwise the ladder's own error text is
    // printed if there is one, else the first 200 characters of the body, which is enough to
    // recognise, say, a proxy's error page.
    if (result->status != 201 || !answer.is_object() || !answer.contains("version")) {
        const std::string why = answer.is_object() && answer.contains("error")
                                    ? answer["error"].get<std::string>()
                                    : result->body.substr(0, 200);
        fail(1, fmt::format("the ladder refused the upload ({}): {}", result->status, why));
    }
    // The id addresses the bot when its state is asked for below, and the number picks this
    // version out of the bot's list.
    const auto bot_id = answer["bot"]["id"].get<long long>();
    const auto number = answer["version"]["number"].get<int>();
    fmt::print("Uploaded {} version {}{}: {}/bots/{}\n", answer["bot"]["name"].get<std::string>(),
               number, flags.trial ? " (to try in test matches)" : "", base, bot_id);
    std::fflush(stdout);
    // Without --wait the command ends well once the upload is accepted, whatever the build makes
    // of it later.
    if (flags.wait <= 0) {
        return;
    }
    // Until the build and the check are done, or the wait is over.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(flags.wait);
    // The steady clock does not jump when the system time is changed. Each round ends with a sleep
    // of half a second, so --wait 60 makes about 120 requests at most.
    while (std::chrono::steady_clock::now() < until) {
        const auto page = client.Get(fmt::format("/api/bots/{}", bot_id));
        // A request that fails or gets another status does not end the wait; the next round asks
        // again.
        if (page && page->status == 200) {
            const json doc = json::parse(page->body, nullptr, false);
            for (const auto& v : doc.value("versions", json::array())) {
                // The list can hold the bot's other versions, whose states say nothing about this
                // upload.
                if (v.value("number", 0) != number) {
                    continue;
                }
                const std::string state = v.value("state", "");
                // Ready, failed and broken settle the matter. Another state means that the version
                // is not through yet, and the polling goes on.
                if (state == version_state::ready) {
                    fmt::print("Version {} is ready{}\n", number,
                               flags.trial ? "" : " and plays rated matches");
                    return;
                }
                if (state == version_state::failed || state == version_state::broken) {
                    fmt::print(stderr, "Version {} {}:\n{}\n", number,
                               state == version_state::failed ? "did not build"
                                                              : "did not start or crashed at INIT",
                               v.value("log", ""));
                    throw CLI::RuntimeError(1);
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // Reached only when the time is up, since a ready version returns and a failed or broken one
    // throws.
    fail(1, fmt::format("version {} was not ready within {} s", number, flags.wait));
}


} // namespace

// The parser runs after this function has returned, and its options keep references to the fields
// of the flags. Each struct is therefore held by a shared pointer that its callback captures,
// which keeps it alive as long as the callback. A field the user does not set keeps the default
// from its struct.
void register_ladder_commands(CLI::App& app) {
    auto* ladder = &app;

    auto init = std::make_shared<InitFlags>();
    auto* init_cmd = ladder->add_subcommand("init", "Make a new ladder in a folder");
    init_cmd->add_option("dir", init->dir, "The ladder's folder (new or empty)")->required();
    init_cmd->add_option("--name", init->name, "The ladder's name, shown on its pages");
    init_cmd->add_option("--map", init->maps, "A map of the pool (repeatable; default duel.bmp)");
    init_cmd->add_option("--turns", init->turns, "Turns of a match (default 300)");
    // The ranges on the limits and on --tau are the same as those the questions in a terminal use;
    // a change to one has to be made in both places.
    init_cmd->add_option("--turn-ms", init->turn_ms, "Time for each TURN answer, in ms")
        ->check(CLI::Range(1, 60000));
    init_cmd->add_option("--init-ms", init->init_ms, "Time for each INIT answer, in ms")
        ->check(CLI::Range(1, 600000));
    init_cmd->add_option("--memory-mb", init->memory_mb, "Memory of each bot, in MiB")
        ->check(CLI::Range(16, 65536));
    init_cmd->add_option("--players", init->players, "Players in a match (default 2)");
    init_cmd->add_option("--bots", init->bots, "Bots of each player (default 1)");
    init_cmd->add_option("--signup", init->signup, "Who may sign up: open or invite");
    init_cmd->add_option("--new-versions", init->new_versions,
                         "A new version starts from the last one's rating (inherit) or fresh");
    init_cmd->add_option("--tau", init->tau, "How far a rating may move between matches")
        ->check(CLI::Range(0.0, 10.0));
    init_cmd->add_option("--admin", init->admin, "The organiser's account name");
    init_cmd->add_option("--admin-password-file", init->admin_password_file,
                         "A file whose first line is the organiser's password");
    init_cmd->add_flag("--no-samples", init->no_samples, "No sample bots in the ladder");
    init_cmd->add_option("--db", init->db,
                         "postgresql://USER@HOST/DATABASE (default: SQLite in DIR/ladder.db)");
    init_cmd->add_option("--suspend-after", init->suspend_after,
                         "Matches in a row with a crash or timeout that suspend a bot (default 5)")
        ->check(CLI::Range(1, 1000));
    init_cmd->add_option("--min-matches-per-hour", init->min_per_hour,
                         "Matches an hour every active bot plays at least (default 6)")
        ->check(CLI::Range(0, 3600));
    init_cmd->add_option("--check-turns", init->check_turns,
                         "Turns of the check match a new version plays first (default 20)")
        ->check(CLI::Range(1, 1000));
    init_cmd->callback([init, init_cmd] {
        // The struct alone cannot tell a default from a typed value: turns is 300 in both cases.
        // count() is 0 only for an option that was not on the command line, and the callback runs
        // after parsing, when that is known.
        for (const char* flag : {"--map", "--turns", "--players", "--bots", "--turn-ms",
                                 "--init-ms", "--memory-mb", "--signup", "--new-versions",
                                 "--tau"}) {
            // Skipped for flags that were given, so a terminal user is not asked again about
            // something already settled.
            if (init_cmd->count(flag) == 0) {
                init->not_given.emplace_back(flag);
            }
        }
        reporting_failures([&] { init_command(*init); }, speaker);
    });

    auto serve = std::make_shared<ServeFlags>();
    auto* serve_cmd = ladder->add_subcommand("serve", "Run a ladder: its pages and its matches");
    serve_cmd->add_option("dir", serve->dir, "The ladder's folder")->required();
    serve_cmd->add_option("--host", serve->host, "Address to listen on (default 127.0.0.1)");
    serve_cmd->add_option("--port", serve->port, "Port (default 8080, 0: any free one)")
        ->check(CLI::Range(0, 65535));
    serve_cmd->add_option("--workers", serve->workers,
                          "Matches played at once (default: cores - 1)")
        ->check(CLI::Range(1, 4096));
    serve_cmd->add_option("--backend", serve->backend, "Where matches run: local or slurm");
    serve_cmd->add_option("--db", serve->db, "The database URL (default: as init was told)");
    serve_cmd->add_option("--sbatch-arg", serve->sbatch_args,
                          "With --backend slurm: an argument for sbatch (repeatable)");
    serve_cmd->add_flag("--no-matches", serve->no_matches,
                        "Serve the pages only; another serve plays the matches");
    serve_cmd->add_flag("--no-web", serve->no_web, "Play the matches only; serve no pages");
    serve_cmd->add_flag("--behind-proxy", serve->behind_proxy,
                        "A reverse proxy stands in front: trust its X-Forwarded-For and -Proto");
    serve_cmd->add_option("--server", serve->server, "arena-server to use");
    serve_cmd->callback([serve] { reporting_failures([&] { serve_command(*serve); }, speaker); });

    auto verify = std::make_shared<VerifyFlags>();
    auto* verify_cmd = ladder->add_subcommand(
        "verify", "Check a stopped ladder: its ratings against a recomputation, its match folders");
    verify_cmd->add_option("dir", verify->dir, "The ladder's folder")->required();
    verify_cmd->add_option("--db", verify->db, "The database URL (default: as init was told)");
    verify_cmd->callback([verify] { reporting_failures([&] { verify_command(*verify); }, speaker); });

    auto copy = std::make_shared<CopyFlags>();
    auto* copy_cmd = ladder->add_subcommand(
        "copy-db", "Move a stopped ladder to another database (to PostgreSQL, say)");
    copy_cmd->add_option("dir", copy->dir, "The ladder's folder")->required();
    copy_cmd->add_option("--to", copy->to, "The new database: postgresql://USER@HOST/DATABASE")
        ->required();
    copy_cmd->callback([copy] { reporting_failures([&] { copy_db_command(*copy); }, speaker); });

    auto submit = std::make_shared<SubmitFlags>();
    auto* submit_cmd =
        ladder->add_subcommand("submit", "Upload a new version of a bot from a script");
    submit_cmd->add_option("url", submit->url, "The ladder's address")->required();
    submit_cmd->add_option("file", submit->file, "A .py, .js or .cpp file, or a .zip or .tar.gz")
        ->required();
    submit_cmd->add_option("--token", submit->token,
                           "A token made on your page (or GRIDARENA_LADDER_TOKEN)");
    submit_cmd->add_option("--bot", submit->bot, "The bot's name (default: your only bot)");
    submit_cmd->add_option("--competition", submit->competition, "For a new bot: where it plays");
    submit_cmd->add_flag("--trial", submit->trial,
                         "Only to try in test matches: the version does not play rated ones");
    // The default of 0 returns right after the upload.
    submit_cmd->add_option("--wait", submit->wait,
                           "Wait this many seconds for the build and check, and say how it went")
        ->check(CLI::Range(0, 3600));
    submit_cmd->callback([submit] { reporting_failures([&] { submit_command(*submit); }, speaker); });
}

} // namespace gridarena::ladder
