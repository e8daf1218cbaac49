#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gridarena {

/// One player of a match: `bots` processes of the same command, named name_1 .. name_k.
struct PlayerEntry {
    std::string name;
    int bots = 1;
    std::vector<std::string> command;
    std::filesystem::path base_dir; // where relative paths of the command resolve; the bots' cwd
    std::filesystem::path program;  // resolved executable, filled by validate_match
    // Shown read-only to a sandboxed bot; empty: the folder of its program or script.
    std::optional<std::filesystem::path> folder;
};

struct MatchLimits {
    std::optional<int> init_ms = 2000; // nullopt: wait as long as it takes
    std::optional<int> turn_ms = 200;
    std::optional<std::uint64_t> memory_mb = 1024; // nullopt: no limit
    std::uint64_t answer_bytes = 65536;
    std::uint64_t log_bytes = 1 << 20;
    std::uint64_t io_bytes = 32ull << 20;  // a bot's transcript (bots/NAME.io)
    std::uint64_t notes_per_answer = 20;   // "line N not understood" records of one answer
    std::uint64_t drawings_per_turn = 500; // debug dots and lines of one answer
    std::optional<double> cpus = 1.0;      // cores a bot's processes may use at once
};

/// A match played again from a recorded run up to a turn, and on from there by programs: the
/// "fork" entry of a run's match.json.
struct ForkEntry {
    std::filesystem::path from; // the recorded run's folder
    std::uint32_t at = 0;       // the first turn whose answers are the programs' own
    /// Players given another command than the recorded run's (the one in `players`).
    std::vector<std::string> replaced;
    /// Players that keep their recorded answers after `at` too, with no program.
    std::vector<std::string> recorded;
    /// The turns at which the recorded run's own history was forked, below `at`.
    std::vector<std::uint32_t> earlier;
};

/// A match as the match file and the command line describe it.
struct MatchSpec {
    std::filesystem::path file; // empty when the match comes from flags alone
    std::filesystem::path map;
    std::uint32_t turns = 300;
    std::optional<std::int32_t> seed;
    std::vector<PlayerEntry> players;
    MatchLimits limits;
    bool sandbox = false;         // every bot under bubblewrap; never unsandboxed when asked for
    bool sandbox_written = false; // the file says "sandbox" itself (false: its bots are trusted)
    std::optional<ForkEntry> fork;
};

/// What is wrong with a match description: where (file or flag), which key, and what.
struct MatchError {
    std::string source;
    std::string key;
    std::string what;
    [[nodiscard]] std::string message() const;
};

/// The runner names of a player's bots: name_1 .. name_k.
[[nodiscard]] std::vector<std::string> bot_names(const PlayerEntry& player);

/// Reads a match file; relative paths are taken relative to the file's folder.
[[nodiscard]] std::expected<MatchSpec, MatchError>
load_match_file(const std::filesystem::path& file);

/// What played a match, as a run's match.json records it; playing the match again needs none
/// of it.
struct PlayedWith {
    std::string gridarena_version;
    std::optional<std::string> server_version; // known for gridarena's own server
    std::optional<std::filesystem::path> server_program; // none: the engine inside gridarena
};

/// A run's match.json: the match as played, with its seed and every path absolute. It is
/// itself a match file, which `load_match_file` reads back into the same match.
[[nodiscard]] std::string match_file_text(const MatchSpec& match_spec, std::int32_t seed,
                                          const PlayedWith& played_with);

/// A player given on the command line, and whether it said how many bots it has.
struct PlayerFlag {
    PlayerEntry player; // its bots run in the folder the flag was given in
    bool bots_given = false;
};

/// Parses one --player value, NAME[:BOTS]=COMMAND; the command is split with shell quoting.
[[nodiscard]] std::expected<PlayerFlag, MatchError>
parse_player_flag(const std::string& value, const std::filesystem::path& cwd);

/// Adds a player given on the command line. One that replaces the file's player of the same
/// name keeps that player's bot count (unless it gives its own), its folder and the folder its
/// bots run in; the words of its command that name a file or folder from where the flag was
/// given are made absolute, so that the command still finds them from there.
void override_player(MatchSpec& match_spec, PlayerFlag flag);

/// Checks what can only be checked as a whole (players present, names unique, the map exists,
/// every command can be started) and resolves each command's program.
[[nodiscard]] std::expected<void, MatchError> validate_match(MatchSpec& match_spec);

/// The spawn points of a map loaded the way the server loads it, or why the server cannot load
/// it: its first log line and the `gridarena map check` that says more.
[[nodiscard]] std::expected<std::size_t, std::string>
spawn_points_of(const std::filesystem::path& map);

/// The reason a player name cannot be used, or nothing when it can.
[[nodiscard]] std::optional<std::string> player_name_problem(const std::string& name);

} // namespace gridarena
