#pragma once

#include "run/match_spec.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace gridarena {

/// One program taking part in a tournament; its bots run in the tournament's base folder.
struct Entrant {
    std::string name;
    std::vector<std::string> command;
    // Shown read-only to its sandboxed bots; empty: the folder of its program or script.
    std::optional<std::filesystem::path> folder = std::nullopt;
};

/// A map of the tournament: the path as the user wrote it (kept in the tournament's record) and
/// the file itself.
struct TournamentMap {
    std::string label;
    std::filesystem::path path;
    /// The map as tables and the report name it: the label without "." and ".." steps
    /// ("kits/../maps/duel.bmp" is "maps/duel.bmp").
    [[nodiscard]] std::string shown() const {
        return std::filesystem::path(label).lexically_normal().string();
    }
};

/// A tournament as its file and the command line describe it.
struct TournamentSpec {
    std::filesystem::path file;     // empty when it comes from flags alone
    std::filesystem::path base_dir; // where commands resolve and the bots run
    std::vector<Entrant> entrants;
    std::vector<TournamentMap> maps;
    int bots = 1; // per entrant per match
    std::uint32_t turns = 300;
    int players_per_match = 2;
    std::optional<int> matches;
    std::optional<int> rounds;
    std::optional<std::int32_t> seed;
    nlohmann::ordered_json limits = nlohmann::ordered_json::object(); // as in a match file
    bool sandbox = false;         // every match sandboxed, as `run --sandbox`
    bool sandbox_written = false; // the file says "sandbox" itself (false: the bots are trusted)
    std::optional<double> tau; // the rating model's drift per match; none is 0
    // What each finished match keeps (gridarena run --keep, --compress); they change what is
    // stored, not what is played, and are not part of the record.
    std::string keep = "all";
    bool compress = false;
};

/// The command-line form, each value overriding the file's.
struct TournamentFlags {
    std::string file;
    std::vector<std::string> entrants; // NAME=COMMAND
    std::vector<std::string> maps;
    std::optional<std::int64_t> matches;
    std::optional<std::int64_t> rounds;
    std::optional<std::int64_t> turns;
    std::optional<std::int64_t> bots;
    std::optional<std::int64_t> players_per_match;
    std::optional<std::int64_t> seed;
    bool sandbox = false;
    std::optional<double> tau;
};

/// The largest drift of a rating per match: a third of the first sigma, which already forgets a
/// result within a few matches.
constexpr double max_tau = 25.0 / 9.0;

/// Most matches one tournament may schedule.
constexpr std::int64_t max_tournament_matches = 100000;

/// Reads the file (if any), applies the flags and checks everything that can be checked before
/// a match is played: names, commands, maps, counts and limits.
[[nodiscard]] std::expected<TournamentSpec, MatchError>
resolve_tournament(const TournamentFlags& flags, const std::filesystem::path& cwd);

/// The tournament as recorded in its folder; two tournaments with the same record play the same
/// matches.
[[nodiscard]] nlohmann::ordered_json tournament_record(const TournamentSpec& tournament);

/// Whether the tournament recorded as `after` is the one recorded as `before`, grown: the same
/// in everything but more matches (or rounds) and perhaps entrants added after the others.
[[nodiscard]] bool grows_into(const nlohmann::ordered_json& before,
                              const nlohmann::ordered_json& after);

} // namespace gridarena
