/*
 * Builds a checked tournament from an optional JSON file and the command-line flags, and compares
 * tournaments through their records. resolve_tournament() fills one TournamentSpec in layers:
 * defaults, then the file, then the flags, and validate() judges only the merged result. Errors
 * travel back as MatchError values, and the first one ends the work. tournament_record() turns the
 * finished spec into JSON, and grows_into() takes two such records and decides whether the later
 * one merely extends the earlier.
 */
#include "tournament/tournament_spec.hpp"

#include "common/process.hpp"
#include "common/shell_words.hpp"
#include "run/json_file_reader.hpp"

#include <fmt/format.h>
#include <limits>
#include <set>

namespace gridarena {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

using Reader = SpecReader<json>;

// The same keys and ranges as a match file's limits; the object is handed to every match as is.
std::expected<void, MatchError> check_limits(const Reader& r, const json& limits) {
    // The parsed limits are dropped and only the verdict is used, because load_file() stores the
    // JSON object itself.
    MatchLimits checked;
    return r.limits(limits, checked);
}

// Keys may come in any order, so each is checked as it is met, and the two required ones are
// tracked by flags that are tested after the loop. An error carries the full key, such as
// entrants[2].command.
std::expected<Entrant, MatchError> read_entrant(const Reader& r, const json& value,
                                                const std::string& key, const fs::path& base) {
    if (!value.is_object()) {
        return std::unexpected(r.error(key, "must be an object with name and command"));
    }
    Entrant entrant;
    bool has_name = false;
    bool has_command = false;
    for (const auto& [k, v] : value.items()) {
        const std::string path = fmt::format("{}.{}", key, k);
        if (k == "name") {
            if (!v.is_string()) {
                return std::unexpected(r.error(path, "must be a string"));
            }
            entrant.name = v.get<std::string>();
            has_name = true;
        } else if (k == "command") {
            auto words = r.command(v, path);
            if (!words) {
                return std::unexpected(words.error());
            }
            entrant.command = std::move(*words);
            has_command = true;
        } else if (k == "folder") {
            if (!v.is_string() || v.get<std::string>().empty()) {
                return std::unexpected(r.error(path, "must be the path of the entrant's folder"));
            }
            // Joining with an absolute path yields that path alone, so only a relative folder is
            // resolved against base.
            entrant.folder = (base / v.get<std::string>()).lexically_normal();
        } else if (k == "bots") {
            return std::unexpected(r.error(
                path, "every entrant fields the same number of bots: give \"bots\" at the top"));
        } else {
            return std::unexpected(r.error(path, "unknown key (known: name, command, folder)"));
        }
    }
    if (!has_name) {
        return std::unexpected(r.error(key + ".name", "is missing"));
    }
    if (!has_command) {
        return std::unexpected(r.error(key + ".command", "is missing"));
    }
    return entrant;
}

// Expects base_dir to be set already, since entrant folders and maps are resolved against it. Keys
// the file leaves out keep the defaults of TournamentSpec. On an error the spec may be half
// filled, and the caller discards it.
std::expected<void, MatchError> load_file(const fs::path& file, TournamentSpec& tournament) {
    const Reader r{file.string()};
    auto doc = r.parse_file(file, "tournament file");
    if (!doc) {
        return std::unexpected(doc.error());
    }
    for (const auto& [key, value] : doc->items()) {
        if (key == "entrants") {
            if (!value.is_array()) {
                return std::unexpected(r.error(key, "must be an array of entrants"));
            }
            for (std::size_t i = 0; i < value.size(); ++i) {
                auto entrant =
                    read_entrant(r, value[i], fmt::format("entrants[{}]", i), tournament.base_dir);
                if (!entrant) {
                    return std::unexpected(entrant.error());
                }
                tournament.entrants.push_back(std::move(*entrant));
            }
        } else if (key == "maps") {
            if (!value.is_array() || value.empty()) {
                return std::unexpected(r.error(key, "must be a non-empty array of map files"));
            }
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (!value[i].is_string() || value[i].get<std::string>().empty()) {
                    return std::unexpected(
                        r.error(fmt::format("maps[{}]", i), "must be the path of a map file"));
                }
                const std::string label = value[i].get<std::string>();
                // With base_dir /t, the label ../maps/a.bmp is kept as it is while the path
                // becomes /maps/a.bmp.
                tournament.maps.push_back(
                    {label, (tournament.base_dir / label).lexically_normal()});
            }
        } else if (key == "map") {
            return std::unexpected(r.error(key, "a tournament names its maps in \"maps\": [...]"));
        } else if (key == "bots") {
            auto v = r.integer(value, key, 1, 100);
            if (!v) {
                return std::unexpected(v.error());
            }
            tournament.bots = static_cast<int>(*v);
        } else if (key == "turns") {
            auto v = r.turns(value, key);
            if (!v) {
                return std::unexpected(v.error());
            }
            tournament.turns = *v;
        } else if (key == "players_per_match") {
            auto v = r.integer(value, key, 2, 8);
            if (!v) {
                return std::unexpected(v.error());
            }
            tournament.players_per_match = static_cast<int>(*v);
        } else if (key == "matches" || key == "rounds") {
            // A file that gives both counts gets through here. Only validate() refuses the pair,
            // because a count flag may still replace them.
            auto v = r.integer(value, key, 1, max_tournament_matches);
            if (!v) {
                return std::unexpected(v.error());
            }
            (key == "matches" ? tournament.matches : tournament.rounds) = static_cast<int>(*v);
        } else if (key == "seed") {
            auto v = r.seed(value, key);
            if (!v) {
                return std::unexpected(v.error());
            }
            tournament.seed = *v;
        } else if (key == "tau") {
            if (!value.is_number() || !(value.get<double>() >= 0) ||
                value.get<double>() > max_tau) {
                return std::unexpected(
                    r.error(key, fmt::format("must be a number from 0 to {:.4f}, not {}", max_tau,
                                             value.dump())));
            }
            tournament.tau = value.get<double>();
        } else if (key == "limits") {
            if (auto ok = check_limits(r, value); !ok) {
                return std::unexpected(ok.error());
            }
            tournament.limits = value;
        } else if (key == "sandbox") {
            if (!value.is_boolean()) {
                return std::unexpected(r.error(key, "must be true or false"));
            }
            tournament.sandbox = value.get<bool>();
            // Lets an explicit false in the file be told from the default false.
            tournament.sandbox_written = true;
        } else {
            return std::unexpected(r.error(key, "unknown key (known: entrants, maps, bots, turns, "
                                                "players_per_match, matches, rounds, seed, "
                                                "limits, sandbox, tau)"));
        }
    }
    return {};
}

std::expected<Entrant, MatchError> parse_entrant_flag(const std::string& value, const fs::path& cwd,
                                                      bool other_base) {
    const Reader r{"--entrant " + value};
    // The first equals sign ends the name and later ones belong to the command: keeper=./bot
    // --depth=3 gives the name keeper and the words ./bot and --depth=3. The name itself is left
    // for validate() to judge.
    const auto eq = value.find('=');
    if (eq == std::string::npos) {
        return std::unexpected(r.error("", "expected NAME=COMMAND"));
    }
    Entrant entrant{value.substr(0, eq), {}, std::nullopt};
    auto words = split_shell_words(value.substr(eq + 1));
    if (!words) {
        return std::unexpected(r.error("command", words.error()));
    }
    // The command must have a first word from here on, because front() is called on it below and
    // again in validate().
    if (words->empty()) {
        return std::unexpected(r.error("command", "names no program"));
    }
    // The bots run in the tournament file's folder; a program named from here must still be
    // found from there.
    if (other_base && words->front().find('/') != std::string::npos) {
        words->front() = fs::absolute(cwd / words->front()).lexically_normal().string();
    }
    entrant.command = std::move(*words);
    return entrant;
}

// Runs after file and flags are merged, so it sees the values that will be played. When there is a
// file, errors are reported under its name, even for a value that came from a flag.
std::expected<void, MatchError> validate(TournamentSpec& tournament) {
    const Reader r{tournament.file.empty() ? std::string("command line")
                                           : tournament.file.string()};
    if (tournament.entrants.size() < 2) {
        return std::unexpected(
            r.error("entrants", "a tournament needs at least two entrants (give --entrant)"));
    }
    std::set<std::string> names;
    for (std::size_t i = 0; i < tournament.entrants.size(); ++i) {
        const auto& entrant = tournament.entrants[i];
        const std::string key = fmt::format("entrants[{}]", i);
        if (auto problem = player_name_problem(entrant.name)) {
            return std::unexpected(r.error(key + ".name", *problem));
        }
        if (!names.insert(entrant.name).second) {
            return std::unexpected(
                r.error(key + ".name", fmt::format("\"{}\" is used twice", entrant.name)));
        }
        // Looked up from base_dir, where the bots run, so a relative command has to resolve there
        // and not in the folder the user typed it in.
        if (auto program = find_program(entrant.command.front(), tournament.base_dir); !program) {
            return std::unexpected(
                r.error(key + ".command", "cannot be started: " + program.error()));
        }
    }
    if (tournament.maps.empty()) {
        return std::unexpected(r.error("maps", "no maps (give at least one --map)"));
    }
    // Spawn points are counted in a later loop, after players_per_match is known to fit the number
    // of entrants, so that a wrong player count is reported first.
    for (std::size_t i = 0; i < tournament.maps.size(); ++i) {
        const auto& map = tournament.maps[i];
        const std::string key = fmt::format("maps[{}]", i);
        if (auto ok = r.bmp_file(key, map.path); !ok) {
            return std::unexpected(ok.error());
        }
        if (auto ok = r.one_word_path(key, map.path); !ok) {
            return std::unexpected(ok.error());
        }
    }
    if (static_cast<std::size_t>(tournament.players_per_match) > tournament.entrants.size()) {
        return std::unexpected(
            r.error("players_per_match",
                    fmt::format("is {} but there are only {} entrants",
                                tournament.players_per_match, tournament.entrants.size())));
    }
    // Every match puts players_per_match entrants of `bots` bots each on one of the maps; a map
    // the server cannot load, or without room for them, would fail every match drawn on it.
    const std::size_t bots = static_cast<std::size_t>(tournament.players_per_match) *
                             static_cast<std::size_t>(tournament.bots);
    for (std::size_t i = 0; i < tournament.maps.size(); ++i) {
        const auto& map = tournament.maps[i];
        const std::string key = fmt::format("maps[{}]", i);
        const auto spawn_points = spawn_points_of(map.path);
        if (!spawn_points) {
            return std::unexpected(r.error(key, spawn_points.error()));
        }
        if (bots > *spawn_points) {
            return std::unexpected(r.error(
                key, fmt::format("a match has {} bots ({} players of {} bots), but the map {} has "
                                 "{} spawn point{}: one for each bot at most; give fewer bots or "
                                 "players per match, or a larger map",
                                 bots, tournament.players_per_match, tournament.bots,
                                 map.path.string(), *spawn_points, *spawn_points == 1 ? "" : "s")));
        }
    }
    // Both can be set here by a file that gives both while no count flag is used, or by --matches
    // together with --rounds. One count flag alone clears whatever the file said.
    if (tournament.matches && tournament.rounds) {
        return std::unexpected(r.error("matches", "give either matches or rounds, not both"));
    }
    if (!tournament.matches && !tournament.rounds) {
        return std::unexpected(r.error(
            "matches", "is missing: say how many matches (matches) or rounds (rounds) to play"));
    }
    return {};
}

} // namespace

// The order of the steps carries the overriding: the file is loaded first, entrants from flags are
// merged by name, maps from flags replace the list, and single values are overwritten. Paths in
// the file are relative to its own folder, while those in flags are relative to cwd.
std::expected<TournamentSpec, MatchError> resolve_tournament(const TournamentFlags& flags,
                                                             const fs::path& cwd) {
    TournamentSpec tournament;
    tournament.base_dir = cwd;
    if (!flags.file.empty()) {
        tournament.file = flags.file;
        // Set before load_file(), which resolves paths against it. With cwd /home/t and the file
        // cups/a.json, the base is /home/t/cups.
        tournament.base_dir = fs::absolute(cwd / flags.file).lexically_normal().parent_path();
        if (auto ok = load_file(flags.file, tournament); !ok) {
            return std::unexpected(ok.error());
        }
    }
    for (const auto& value : flags.entrants) {
        // When the base is cwd itself, a program path already resolves correctly and is kept as
        // typed.
        auto entrant = parse_entrant_flag(value, cwd, tournament.base_dir != cwd);
        if (!entrant) {
            return std::unexpected(entrant.error());
        }
        bool replaced = false;
        for (auto& existing : tournament.entrants) {
            // Replacing in place keeps the entrant's position, which matters because grows_into()
            // compares entrants by position. The entrant is copied, not moved, since the loop goes
            // on and may meet the name again. Two --entrant flags with the same name also meet
            // here, and the later one wins.
            if (existing.name == entrant->name) {
                // Replacing the command keeps what the file says of its folder.
                entrant->folder = existing.folder;
                existing = *entrant;
                replaced = true;
            }
        }
        if (!replaced) {
            tournament.entrants.push_back(std::move(*entrant));
        }
    }
    if (!flags.maps.empty()) {
        // Maps from the file are dropped altogether, unlike entrants, of which only those with the
        // same name are replaced.
        tournament.maps.clear();
        for (const auto& map : flags.maps) {
            tournament.maps.push_back({map, fs::absolute(cwd / map).lexically_normal()});
        }
    }
    const Reader r{"command line"};
    struct IntFlag {
        const std::optional<std::int64_t>& value;
        const char* name;
        std::int64_t low, high;
    };
    for (const IntFlag& f :
         {IntFlag{flags.matches, "--matches", 1, max_tournament_matches},
          IntFlag{flags.rounds, "--rounds", 1, max_tournament_matches},
          IntFlag{flags.turns, "--turns", 0, std::numeric_limits<std::int32_t>::max()},
          IntFlag{flags.bots, "--bots", 1, 100},
          IntFlag{flags.players_per_match, "--players-per-match", 2, 8},
          IntFlag{flags.seed, "--seed", std::numeric_limits<std::int32_t>::min(),
                  std::numeric_limits<std::int32_t>::max()}}) {
        // Ranges are checked on the 64-bit values, before the casts below narrow them to 32 bits.
        // Without this, --bots 4294967297 would turn into 1.
        if (f.value) {
            if (auto ok = r.in_range(*f.value, f.name, f.low, f.high); !ok) {
                return std::unexpected(ok.error());
            }
        }
    }
    // A count on the command line replaces the file's, whichever of the two it gave.
    if (flags.matches || flags.rounds) {
        tournament.matches.reset();
        tournament.rounds.reset();
    }
    if (flags.matches) {
        tournament.matches = static_cast<int>(*flags.matches);
    }
    if (flags.rounds) {
        tournament.rounds = static_cast<int>(*flags.rounds);
    }
    if (flags.turns) {
        tournament.turns = static_cast<std::uint32_t>(*flags.turns);
    }
    if (flags.bots) {
        tournament.bots = static_cast<int>(*flags.bots);
    }
    if (flags.players_per_match) {
        tournament.players_per_match = static_cast<int>(*flags.players_per_match);
    }
    if (flags.seed) {
        tournament.seed = static_cast<std::int32_t>(*flags.seed);
    }
    // The flag can only switch the sandbox on; leaving it out keeps what the file says.
    if (flags.sandbox) {
        tournament.sandbox = true;
    }
    if (flags.tau) {
        // The negated comparison also refuses NaN, for which every ordered comparison is false.
        // 2.5 passes, while 3 is above the limit of 25/9, about 2.78.
        if (!(*flags.tau >= 0) || *flags.tau > max_tau) {
            return std::unexpected(
                r.error("--tau", fmt::format("must be a number from 0 to {:.4f}, not {}", max_tau,
                                             *flags.tau)));
        }
        tournament.tau = flags.tau;
    }
    // Comes last because flags can supply what the file lacks: a file without maps is fine when
    // --map is given.
    if (auto ok = validate(tournament); !ok) {
        return std::unexpected(ok.error());
    }
    return tournament;
}

json tournament_record(const TournamentSpec& tournament) {
    json entrants = json::array();
    for (const auto& e : tournament.entrants) {
        json entrant{{"name", e.name}, {"command", e.command}};
        // What a sandboxed bot sees changes how it plays (a kit it cannot find, it crashes).
        // Written only when given, so that folders of tournaments without one still resume.
        if (e.folder) {
            entrant["folder"] = e.folder->string();
        }
        entrants.push_back(std::move(entrant));
    }
    json maps = json::array();
    for (const auto& m : tournament.maps) {
        maps.push_back(json{{"label", m.label}, {"path", m.path.string()}});
    }
    // An absent count or seed is written as null, so the key is there in every record.
    // grows_into() tells a tournament of matches from one of rounds by which count is null.
    auto opt = [](const auto& v) { return v ? json(*v) : json(); };
    json record{{"base_dir", tournament.base_dir.string()},
                {"entrants", entrants},
                {"maps", maps},
                {"bots", tournament.bots},
                {"turns", tournament.turns},
                {"players_per_match", tournament.players_per_match},
                {"matches", opt(tournament.matches)},
                {"rounds", opt(tournament.rounds)},
                {"seed", opt(tournament.seed)},
                {"limits", tournament.limits}};
    // Not tau: it changes how results are rated, not which matches are played, so the same
    // folder can be rated again with another.
    return record;
}

// Equal records pass too, since growing by nothing is allowed.
bool grows_into(const json& before, const json& after) {
    // value() below throws on anything but an object, so other JSON is turned away first.
    if (!before.is_object() || !after.is_object()) {
        return false;
    }
    const auto& old_entrants = before.value("entrants", json::array());
    const auto& new_entrants = after.value("entrants", json::array());
    // The size test must come before std::equal, which reads as many new entrants as there are old
    // ones. Going from [a, b] to [a, b, c] passes; [b, a], or a changed command for a, does not.
    if (!old_entrants.is_array() || !new_entrants.is_array() ||
        old_entrants.size() > new_entrants.size() ||
        !std::equal(old_entrants.begin(), old_entrants.end(), new_entrants.begin())) {
        return false;
    }
    // A count may rise; a tournament of matches stays one of matches, one of rounds of rounds.
    for (const char* count : {"matches", "rounds"}) {
        const auto& a = before.value(count, json());
        const auto& b = after.value(count, json());
        // A count must be null in both records or an integer in both. Matches from 40 to 60 pass
        // and 60 to 40 do not; a switch from matches to rounds fails because null meets a number.
        // A key that is absent reads as null.
        if (a.is_null() != b.is_null() ||
            (!a.is_null() && !(a.is_number_integer() && b.is_number_integer() && a <= b))) {
            return false;
        }
    }
    // Whatever may grow was judged above and is taken out of these copies; everything left must be
    // equal, so a new seed, turn count or map makes it a different tournament. An ordered_json
    // object compares its keys in order, so a record with its keys rearranged counts as different
    // too.
    json rest_before = before;
    json rest_after = after;
    for (const char* grows : {"entrants", "matches", "rounds"}) {
        rest_before.erase(grows);
        rest_after.erase(grows);
    }
    return rest_before == rest_after;
}

} // namespace gridarena
