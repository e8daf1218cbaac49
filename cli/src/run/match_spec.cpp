/*
 * Reads a JSON match file and NAME[:BOTS]=COMMAND flags into one MatchSpec, checks it against the
 * disk and the map, and writes it back out as the JSON record of a run. The pieces are meant to be
 * used in that order: a loaded or empty spec, then the flags laid over it, then validate_match,
 * which makes the map path absolute and fills in each started player's program, and only then
 * match_file_text, which prints both. Reading checks shape and ranges only, so a spec without
 * players loads and is refused later. The written record is itself a match file that the loader
 * accepts. Failures come back as values naming the source and the key, and the first one found
 * ends the work.
 */
#include "run/match_spec.hpp"

#include "common/process.hpp"
#include "common/shell_words.hpp"
#include "common/utf8.hpp"
#include "run/json_file_reader.hpp"
#include "world/bmp_loader.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace gridarena {

namespace fs = std::filesystem;
using nlohmann::json;

// The key is left out when the complaint concerns the whole input, as when a --player flag has no
// '='. Otherwise the text runs source, key, reason, for example "--player ann:0=x: bots: must be a
// number from 1 to 100".
std::string MatchError::message() const {
    // It quotes what a file or flag held, and a tournament file may come from anyone: an
    // escape sequence in a name must not reach the terminal as one.
    if (key.empty()) {
        return printable(fmt::format("{}: {}", source, what));
    }
    return printable(fmt::format("{}: {}: {}", source, key, what));
}

// Returns the reason a name is unusable, or nullopt when it is fine. Both the match file and the
// --player flag go through it, so the two accept the same names.
std::optional<std::string> player_name_problem(const std::string& name) {
    if (name.empty()) {
        return "a player name must not be empty";
    }
    // Counts bytes. For a name that also passes the loop below this equals its characters, because
    // only ASCII gets through.
    if (name.size() > 64) {
        return "a player name is at most 64 characters long";
    }
    // Going through unsigned char makes every byte of a multi-byte UTF-8 letter 128 or more,
    // outside all the accepted ranges, so such a name is refused at its first such byte.
    for (unsigned char c : name) {
        // The names travel inside space-separated protocol lines and become file names.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        if (!ok) {
            return fmt::format("\"{}\" may hold only letters, digits, '_', '-' and '.'", name);
        }
    }
    // Both consist of permitted characters and so pass the loop, but as file names they mean the
    // current and the parent folder.
    if (name == "." || name == "..") {
        return fmt::format("\"{}\" is not a usable player name", name);
    }
    return std::nullopt;
}

// Numbers the bots from 1: player "ann" with 2 bots gives ann_1 and ann_2. Distinct players can't
// collide, since what follows the last underscore is the number and the rest is the player's name.
// The record writer and the reader's check both use this, so a written list is accepted when read
// back.
std::vector<std::string> bot_names(const PlayerEntry& player) {
    std::vector<std::string> names;
    for (int k = 1; k <= player.bots; ++k) {
        names.push_back(fmt::format("{}_{}", player.name, k));
    }
    return names;
}

namespace {

using Reader = SpecReader<json>;

// Fills one player from its JSON object; key is the path shown in errors, such as players[0], and
// base is the folder that relative paths start from. Checks involving two keys wait until after
// the loop, because the keys may be visited in any order relative to each other: "bots" comes
// before "name" here, as this JSON type iterates its keys sorted.
std::expected<PlayerEntry, MatchError> read_player(const Reader& r, const json& value,
                                                   const std::string& key, const fs::path& base) {
    if (!value.is_object()) {
        return std::unexpected(r.error(key, "must be an object with name, bots and command"));
    }
    PlayerEntry player;
    // Stands unless a "cwd" key replaces it, so by default the bots run in the folder of the match
    // file.
    player.base_dir = base;
    bool has_name = false;
    bool has_command = false;
    // A run's match.json lists the bot names; they must be the ones the name gives.
    std::optional<std::vector<std::string>> listed_bots;
    for (const auto& [k, v] : value.items()) {
        const std::string path = fmt::format("{}.{}", key, k);
        if (k == "name") {
            if (!v.is_string()) {
                return std::unexpected(r.error(path, "must be a string"));
            }
            player.name = v.get<std::string>();
            if (auto problem = player_name_problem(player.name)) {
                return std::unexpected(r.error(path, *problem));
            }
            has_name = true;
        } else if (k == "bots" && v.is_array()) {
            // The list form, as match_file_text writes it. This branch has to come before the
            // plain "bots" one below, which takes only a number.
            listed_bots.emplace();
            for (const auto& b : v) {
                if (!b.is_string()) {
                    return std::unexpected(r.error(path, "must be a number or a list of names"));
                }
                listed_bots->push_back(b.get<std::string>());
            }
            if (listed_bots->empty() || listed_bots->size() > 100) {
                return std::unexpected(r.error(path, "must list 1 to 100 bot names"));
            }
            // The length of the list is the bot count, which is what makes the indexing in the
            // name check after the loop safe.
            player.bots = static_cast<int>(listed_bots->size());
        } else if (k == "cwd") {
            if (!v.is_string() || v.get<std::string>().empty()) {
                return std::unexpected(r.error(path, "must be the path of the bots' folder"));
            }
            // Joining with an absolute path yields that path alone, so a "cwd" recorded as
            // absolute is taken as it stands, while a relative one is placed under base.
            player.base_dir = (base / v.get<std::string>()).lexically_normal();
        } else if (k == "program") {
            // What the command resolved to when the run was played; it is resolved again.
            if (!v.is_string()) {
                return std::unexpected(r.error(path, "must be a string"));
            }
        } else if (k == "bots") {
            auto bots = r.integer(v, path, 1, 100);
            if (!bots) {
                return std::unexpected(bots.error());
            }
            player.bots = static_cast<int>(*bots);
        } else if (k == "command") {
            auto words = r.command(v, path);
            if (!words) {
                return std::unexpected(words.error());
            }
            player.command = std::move(*words);
            has_command = true;
        } else if (k == "folder") {
            if (!v.is_string() || v.get<std::string>().empty()) {
                return std::unexpected(r.error(path, "must be the path of the bot's folder"));
            }
            // Resolved against base and not against "cwd", so the result doesn't depend on whether
            // "cwd" is present.
            player.folder = (base / v.get<std::string>()).lexically_normal();
        } else {
            return std::unexpected(
                r.error(path, "unknown key (known: name, bots, command, folder, cwd)"));
        }
    }
    if (!has_name) {
        return std::unexpected(r.error(key + ".name", "is missing"));
    }
    if (!has_command) {
        return std::unexpected(r.error(key + ".command", "is missing"));
    }
    // Possible only now that both name and count are known. For player "ann", the list ["ann_1",
    // "ann_3"] fails at k = 1 with "bot 2 must be named ann_2".
    if (listed_bots) {
        const auto expected = bot_names(player);
        for (std::size_t k = 0; k < expected.size(); ++k) {
            if ((*listed_bots)[k] != expected[k]) {
                return std::unexpected(r.error(
                    key + ".bots", fmt::format("bot {} must be named {}", k + 1, expected[k])));
            }
        }
    }
    return player;
}

// Reads where a match branches off an earlier run. The names under "replaced" are only collected
// here, not compared with the players of the match.
std::expected<ForkEntry, MatchError> read_fork(const Reader& r, const json& value,
                                               const fs::path& base) {
    if (!value.is_object()) {
        return std::unexpected(r.error("fork", "must be an object with from and at"));
    }
    ForkEntry fork;
    bool has_from = false;
    bool has_at = false;
    for (const auto& [k, v] : value.items()) {
        const std::string path = "fork." + k;
        if (k == "from") {
            if (!v.is_string() || v.get<std::string>().empty()) {
                return std::unexpected(r.error(path, "must be the path of a run's folder"));
            }
            fork.from = (base / v.get<std::string>()).lexically_normal();
            has_from = true;
        } else if (k == "at") {
            auto at = r.turns(v, path);
            if (!at) {
                return std::unexpected(at.error());
            }
            fork.at = *at;
            has_at = true;
        } else if (k == "replaced") {
            if (!v.is_object()) {
                return std::unexpected(
                    r.error(path, "must map player names to \"recorded\" or a command"));
            }
            for (const auto& [name, how] : v.items()) {
                // The word "recorded" must be tested before the general case, because a command
                // may be written as a plain string too. A command consisting of just that word is
                // therefore taken as the marker.
                if (how.is_string() && how.get<std::string>() == "recorded") {
                    fork.recorded.push_back(name);
                } else if (how.is_array() || how.is_string()) {
                    // The command played is the player's own, in "players".
                    fork.replaced.push_back(name);
                } else {
                    return std::unexpected(r.error(fmt::format("{}.{}", path, name),
                                                   "must be \"recorded\" or a command"));
                }
            }
        } else if (k == "earlier") {
            if (!v.is_array()) {
                return std::unexpected(r.error(path, "must be a list of turns"));
            }
            for (std::size_t i = 0; i < v.size(); ++i) {
                auto turn = r.turns(v[i], fmt::format("{}[{}]", path, i));
                if (!turn) {
                    return std::unexpected(turn.error());
                }
                // Strictly ascending, so a repeated turn is refused as well: [10, 20, 20] fails at
                // its third entry. The check after the loop relies on this order.
                if (!fork.earlier.empty() && *turn <= fork.earlier.back()) {
                    return std::unexpected(r.error(path, "must list turns in ascending order"));
                }
                fork.earlier.push_back(*turn);
            }
        } else {
            return std::unexpected(
                r.error(path, "unknown key (known: from, at, replaced, earlier)"));
        }
    }
    if (!has_from) {
        return std::unexpected(r.error("fork.from", "is missing"));
    }
    if (!has_at) {
        return std::unexpected(r.error("fork.at", "is missing"));
    }
    // The list is ascending, so its last entry is the largest and one comparison covers them all.
    // With earlier turns 10 and 20, "at" 20 is refused and 21 passes. It waits for the end because
    // "at" and "earlier" are separate keys and both must have been read.
    if (!fork.earlier.empty() && fork.earlier.back() >= fork.at) {
        return std::unexpected(r.error("fork.earlier", "must list turns before fork.at"));
    }
    return fork;
}

} // namespace

// Builds a spec from a file, stopping at the first bad key. Of the top-level keys only "map" is
// required; the player list may be absent, since flags can still add players before validate_match
// insists on at least one.
std::expected<MatchSpec, MatchError> load_match_file(const fs::path& file) {
    const Reader r{file.string()};
    auto doc = r.parse_file(file, "match file");
    if (!doc) {
        return std::unexpected(doc.error());
    }
    MatchSpec match_spec;
    match_spec.file = file;
    // Made absolute first, so that paths in the file are relative to the file's own folder rather
    // than to the working directory, and stay valid wherever they are used later.
    const fs::path base = fs::absolute(file).parent_path();
    bool has_map = false;
    for (const auto& [key, value] : doc->items()) {
        if (key == "map") {
            if (!value.is_string() || value.get<std::string>().empty()) {
                return std::unexpected(r.error(key, "must be the path of a map file"));
            }
            match_spec.map = (base / value.get<std::string>()).lexically_normal();
            has_map = true;
        } else if (key == "turns") {
            auto v = r.turns(value, key);
            if (!v) {
                return std::unexpected(v.error());
            }
            match_spec.turns = *v;
        } else if (key == "seed") {
            auto v = r.seed(value, key);
            if (!v) {
                return std::unexpected(v.error());
            }
            match_spec.seed = *v;
        } else if (key == "players") {
            if (!value.is_array()) {
                return std::unexpected(r.error(key, "must be an array of players"));
            }
            for (std::size_t i = 0; i < value.size(); ++i) {
                auto player = read_player(r, value[i], fmt::format("players[{}]", i), base);
                if (!player) {
                    return std::unexpected(player.error());
                }
                match_spec.players.push_back(std::move(*player));
            }
        } else if (key == "fork") {
            auto fork = read_fork(r, value, base);
            if (!fork) {
                return std::unexpected(fork.error());
            }
            match_spec.fork = std::move(*fork);
        } else if (key == "match_file" || key == "versions") {
            // Written into a run's match.json for the reader; playing it again needs neither.
        } else if (key == "limits") {
            if (auto ok = r.limits(value, match_spec.limits); !ok) {
                return std::unexpected(ok.error());
            }
        } else if (key == "sandbox") {
            if (!value.is_boolean()) {
                return std::unexpected(r.error(key, "must be true or false"));
            }
            match_spec.sandbox = value.get<bool>();
            // Lets a later step tell a written false from a missing key, which the value alone
            // can't show.
            match_spec.sandbox_written = true;
        } else if (key == "init_ms" || key == "turn_ms" || key == "memory_mb" ||
                   key == "answer_bytes" || key == "log_bytes" || key == "io_bytes" ||
                   key == "cpus" || key == "notes_per_answer" || key == "drawings_per_turn") {
            // Names the right place for a limit put at the top level instead of calling it
            // unknown. The doubled braces are fmt's escape for single ones, so "turn_ms" gives:
            // belongs inside "limits": {"turn_ms": ...}
            return std::unexpected(
                r.error(key, fmt::format("belongs inside \"limits\": {{\"{}\": ...}}", key)));
        } else {
            return std::unexpected(
                r.error(key, "unknown key (known: map, turns, seed, players, limits, sandbox)"));
        }
    }
    if (!has_map) {
        return std::unexpected(r.error("map", "is missing"));
    }
    return match_spec;
}

// Renders the spec as a run's record, with keys in the order written here because ordered_json
// keeps insertion order. The seed is passed separately and written in place of the one in
// match_spec. Call it after validate_match: the program paths printed here are set there.
std::string match_file_text(const MatchSpec& match_spec, std::int32_t seed,
                            const PlayedWith& played_with) {
    using ordered = nlohmann::ordered_json;
    // An unset optional becomes JSON null, so the key is still present in the record.
    const auto optional = [](const auto& v) { return v ? ordered(*v) : ordered(); };
    ordered players = ordered::array();
    for (const auto& p : match_spec.players) {
        // The bots are written as names rather than as a count; read_player takes that form and
        // checks the names against the player's own.
        ordered player{{"name", p.name},
                       {"bots", bot_names(p)},
                       {"command", p.command},
                       {"program", p.program.string()},
                       {"cwd", p.base_dir.string()}};
        if (p.folder) {
            player["folder"] = p.folder->string();
        }
        players.push_back(std::move(player));
    }
    const MatchLimits& l = match_spec.limits;
    ordered doc{{"match_file", match_spec.file.empty()
                                   ? ordered()
                                   : ordered(fs::absolute(match_spec.file).string())},
                {"map", match_spec.map.string()},
                {"turns", match_spec.turns},
                {"seed", seed},
                {"players", players},
                {"limits",
                 {{"init_ms", optional(l.init_ms)},
                  {"turn_ms", optional(l.turn_ms)},
                  {"memory_mb", optional(l.memory_mb)},
                  {"cpus", optional(l.cpus)},
                  {"answer_bytes", l.answer_bytes},
                  {"log_bytes", l.log_bytes},
                  {"io_bytes", l.io_bytes},
                  {"notes_per_answer", l.notes_per_answer},
                  {"drawings_per_turn", l.drawings_per_turn}}},
                {"versions",
                 {{"gridarena", played_with.gridarena_version},
                  {"server", optional(played_with.server_version)},
                  {"server_program", played_with.server_program
                                         ? ordered(played_with.server_program->string())
                                         : ordered()}}}};
    // Played again from this file, a sandboxed match is sandboxed again; the other kind says
    // nothing, so that whoever plays it again decides whether its bots are trusted.
    if (match_spec.sandbox) {
        doc["sandbox"] = true;
    }
    if (const auto& fork = match_spec.fork) {
        const auto is = [&](const std::vector<std::string>& names, const std::string& name) {
            return std::ranges::find(names, name) != names.end();
        };
        // Follows the order of the match's players. A player in neither list is left out, and so
        // is a forked name that no longer matches a player.
        ordered replaced = ordered::object();
        for (const auto& p : match_spec.players) {
            if (is(fork->recorded, p.name)) {
                replaced[p.name] = "recorded";
            } else if (is(fork->replaced, p.name)) {
                // Writes the command the player has now. The fork entry keeps only the name, so a
                // command changed by a flag is recorded as it was actually set.
                replaced[p.name] = p.command;
            }
        }
        doc["fork"] = ordered{{"from", fork->from.string()},
                              {"at", fork->at},
                              {"replaced", replaced},
                              {"earlier", fork->earlier}};
    }
    // Text that is not UTF-8 (a path may hold any bytes) is written with replacement
    // characters rather than not at all.
    return doc.dump(2, ' ', false, ordered::error_handler_t::replace) + "\n";
}

// Parses one flag, for example "ann:3=./bot --fast" into player ann, 3 bots and the words ./bot
// and --fast. cwd becomes the player's base folder, and override_player later uses it to tell
// where the words were typed.
std::expected<PlayerFlag, MatchError> parse_player_flag(const std::string& value,
                                                        const fs::path& cwd) {
    const Reader r{"--player " + value};
    // The first '=' splits the flag, so later ones belong to the command: "ann=./bot --depth=3"
    // keeps --depth=3 whole.
    const auto eq = value.find('=');
    if (eq == std::string::npos) {
        return std::unexpected(r.error("", "expected NAME[:BOTS]=COMMAND"));
    }
    PlayerFlag flag;
    PlayerEntry& player = flag.player;
    player.base_dir = cwd;
    std::string name = value.substr(0, eq);
    // Searched for in the name part only, so a colon inside the command is never mistaken for a
    // bot count.
    if (const auto colon = name.find(':'); colon != std::string::npos) {
        const std::string count = name.substr(colon + 1);
        name.resize(colon);
        int bots = 0;
        // At most three digits get as far as std::stoi, so it can neither overflow nor meet text
        // it would throw on. "1000" fails by length, "0" by range, and "007" counts as 7.
        bool digits = !count.empty() && count.size() <= 3;
        for (char c : count) {
            digits = digits && c >= '0' && c <= '9';
        }
        if (digits) {
            bots = std::stoi(count);
        }
        if (!digits || bots < 1 || bots > 100) {
            return std::unexpected(r.error("bots", "must be a number from 1 to 100"));
        }
        player.bots = bots;
        // Tells "ann:1=..." from "ann=...": override_player keeps the existing player's count only
        // in the second case.
        flag.bots_given = true;
    }
    if (auto problem = player_name_problem(name)) {
        return std::unexpected(r.error("name", *problem));
    }
    player.name = name;
    auto words = split_shell_words(value.substr(eq + 1));
    if (!words) {
        return std::unexpected(r.error("command", words.error()));
    }
    if (words->empty()) {
        return std::unexpected(r.error("command", "names no program"));
    }
    for (const auto& word : *words) {
        if (!is_utf8(word)) {
            // The command is recorded in the run's JSON files, which hold only UTF-8 text.
            return std::unexpected(r.error("command", "is not UTF-8 text"));
        }
    }
    player.command = std::move(*words);
    return flag;
}

// Lays a flag over the spec. A player of the same name is replaced in place, so the order of
// players holds; a new name goes to the end. What the flag can't express, the folder and the
// directory the bots run in, is kept from the existing player.
void override_player(MatchSpec& match_spec, PlayerFlag flag) {
    PlayerEntry& player = flag.player;
    for (auto& existing : match_spec.players) {
        if (existing.name != player.name) {
            continue;
        }
        if (!flag.bots_given) {
            player.bots = existing.bots;
        }
        player.folder = existing.folder;
        // Example: typed in /work as "python3 bot.py -v" for a player that runs in /match. python3
        // has no slash and stays; bot.py exists in /work and becomes /work/bot.py; -v starts with
        // a dash and stays. A first word "./bot" becomes /work/bot.
        if (existing.base_dir != player.base_dir) {
            // The words were typed where the flag was given; the bots run elsewhere.
            for (std::size_t i = 0; i < player.command.size(); ++i) {
                std::string& word = player.command[i];
                const fs::path typed(word);
                std::error_code ec;
                // The first word is rewritten for its slash alone, whether or not the file exists.
                // A bare program name is left as typed even when the folder holds a file of that
                // name.
                const bool program_path = i == 0 && word.find('/') != std::string::npos;
                // Other words are rewritten only if they name something that exists where the flag
                // was typed; a plain argument such as a number normally doesn't. The error_code
                // overload reports a failed lookup as false instead of throwing.
                const bool names_something =
                    !word.empty() && word.front() != '-' && fs::exists(player.base_dir / typed, ec);
                if (!typed.is_absolute() && (program_path || (i > 0 && names_something))) {
                    word = (player.base_dir / typed).lexically_normal().string();
                }
            }
            // Has to follow the loop, which still needs the old value as the folder the words were
            // typed in.
            player.base_dir = existing.base_dir;
        }
        // Moves the player out of the flag, so the function must return here without touching it
        // again. A name repeated within the spec has only its first entry replaced; validate_match
        // refuses the repetition.
        existing = std::move(player);
        return;
    }
    match_spec.players.push_back(std::move(player));
}

// Loads the whole map to count its spawn points. The loader's complaints go into a local stream,
// and only their first line enters the error; text without a line break is used in full.
std::expected<std::size_t, std::string> spawn_points_of(const fs::path& map_path) {
    std::ostringstream log;
    const auto map = arena::load_map(map_path.string(), log);
    if (!map) {
        auto why = log.str();
        return std::unexpected(fmt::format("{} cannot be loaded by the server: {} (gridarena map "
                                           "check {} says more)",
                                           map_path.string(), why.substr(0, why.find('\n')),
                                           map_path.string()));
    }
    return map->spawn_points.size();
}

namespace {

// The server loads the map only once every bot has started, and ends at once, with a line in
// its log, when the map is unusable or has fewer spawn points than the match has bots.
std::expected<void, MatchError> check_capacity(const Reader& r, const MatchSpec& match_spec) {
    const auto spawn_points = spawn_points_of(match_spec.map);
    if (!spawn_points) {
        return std::unexpected(r.error("map", spawn_points.error()));
    }
    std::size_t bots = 0;
    std::vector<std::string> counts;
    for (const auto& p : match_spec.players) {
        bots += static_cast<std::size_t>(p.bots);
        counts.push_back(fmt::format("{} {}", p.name, p.bots));
    }
    // An equal number passes; spare spawn points are fine. With ann 3, bob 2 and 4 spawn points
    // the message begins "5 bots (ann 3, bob 2)", so the reader can see whose count to lower.
    if (bots > *spawn_points) {
        return std::unexpected(r.error(
            "players",
            fmt::format("{} bots ({}), but the map {} has {} spawn point{}: one for each bot at "
                        "most",
                        bots, fmt::join(counts, ", "), match_spec.map.string(), *spawn_points,
                        *spawn_points == 1 ? "" : "s")));
    }
    return {};
}

} // namespace

// Checks the finished spec against the disk and completes it: the map path becomes absolute and
// each player to be started gets its resolved program. Run it after the last override_player,
// which may change commands and folders. On an error the spec may already be partly updated.
std::expected<void, MatchError> validate_match(MatchSpec& match_spec) {
    const Reader r{match_spec.file.empty() ? std::string("command line")
                                           : match_spec.file.string()};
    if (match_spec.map.empty()) {
        return std::unexpected(r.error("map", "is missing (give a match file or --map)"));
    }
    if (auto ok = r.bmp_file("map", match_spec.map); !ok) {
        return std::unexpected(ok.error());
    }
    std::error_code ec;
    // Done before the one-word check, so that the check sees the working directory as part of the
    // path: a relative map name without spaces can still sit in a folder whose name has one.
    match_spec.map = fs::absolute(match_spec.map, ec).lexically_normal();
    if (auto ok = r.one_word_path("map", match_spec.map); !ok) {
        return std::unexpected(ok.error());
    }
    if (match_spec.players.empty()) {
        return std::unexpected(r.error("players", "no players (give at least one --player)"));
    }
    std::set<std::string> names;
    for (std::size_t i = 0; i < match_spec.players.size(); ++i) {
        auto& player = match_spec.players[i];
        const std::string key = fmt::format("players[{}]", i);
        // Placed before the skip for recorded players, so their names must be unique too. Bot
        // names are built from player names, and two equal ones would yield the same bots.
        if (!names.insert(player.name).second) {
            return std::unexpected(
                r.error(key + ".name", fmt::format("\"{}\" is used twice", player.name)));
        }
        // A fork's recorded player answers from its recording: its program is not run.
        if (match_spec.fork && std::ranges::find(match_spec.fork->recorded, player.name) !=
                                   match_spec.fork->recorded.end()) {
            continue;
        }
        // front() needs a command of at least one word; parse_player_flag refuses an empty one.
        // The lookup is given the player's own base folder, not the directory this process runs
        // in.
        auto program = find_program(player.command.front(), player.base_dir);
        if (!program) {
            return std::unexpected(
                r.error(key + ".command", "cannot be started: " + program.error()));
        }
        player.program = *program;
    }
    // Comes last, once the map has passed the cheaper checks above. Bots of recorded players count
    // here as well, although no program was looked up for them.
    return check_capacity(r, match_spec);
}

} // namespace gridarena
