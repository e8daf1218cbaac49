/*
 * Keeps a tournament's state on disk: one record holding settings and schedule, a match file for
 * each scheduled match, and a result folder for each finished one. A run goes through
 * prepare_folder first, which checks the record, writes the files and clears leftovers;
 * match_command then builds the command line that plays a match into a given output folder, and
 * accept_attempt checks that output and renames it into place. In memory a schedule refers to
 * entrants and maps by index, on disk by name, and the functions here translate between the two.
 * Expected failures come back as std::expected or an empty optional, while write_text_file throws.
 */
#include "tournament/tournament_folder.hpp"

#include "common/shell_words.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>

namespace gridarena {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// The zero-padding width follows from the number of matches: 200 gives 3 digits, raised to the
// minimum of 4, so match 7 is "0007"; 12000 gives 5, so it is "00007". Two objects for the same
// root therefore agree on names only if their counts lead to the same width.
TournamentFolder::TournamentFolder(fs::path root, std::size_t matches)
    : root_(std::move(root)), width_(static_cast<int>(std::to_string(matches).size())) {
    width_ = std::max(width_, 4);
}

std::string TournamentFolder::match_name(int id) const {
    return fmt::format("{:0{}}", id, width_);
}

// Replaces a file that already exists at the path. Failure is thrown, either as the runtime_error
// below or as the filesystem_error of the rename, so callers that return std::expected still let
// these through.
void write_text_file(const fs::path& path, std::string_view text) {
    // Written beside and renamed, so a reader never sees half a file.
    const fs::path temporary = path.string() + ".partial";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closing flushes the buffer, so a late failure such as a full disk shows in the stream
        // state before it is tested. Testing first could let a truncated file be renamed over a
        // good one.
        out.close();
        if (!out) {
            throw std::runtime_error(fmt::format("cannot write {}", temporary.string()));
        }
    }
    fs::rename(temporary, path);
}

// Has three outcomes: an empty optional when there is no record file, the "tournament" value when
// it parses, and an error when the file is there but unusable. Keeping the last apart from the
// first stops prepare_folder from overwriting a damaged record as if the folder were new.
std::expected<std::optional<json>, std::string>
read_tournament_record(const TournamentFolder& folder) {
    std::error_code ec;
    if (!fs::exists(folder.record_file(), ec)) {
        return std::optional<json>{};
    }
    std::ifstream in(folder.record_file(), std::ios::binary);
    try {
        json doc = json::parse(in);
        // Thrown only to reach the catch below, so valid JSON of the wrong shape gets the same
        // message as a syntax error.
        if (!doc.is_object() || !doc.contains("tournament")) {
            throw std::runtime_error("no tournament in it");
        }
        return std::optional<json>{doc["tournament"]};
    } catch (const std::exception& e) {
        return std::unexpected(
            fmt::format("{} cannot be read ({}); remove the folder or choose another --out",
                        folder.record_file().string(), e.what()));
    }
}

// The reverse of schedule_json. Any problem, from a missing file to a single unknown name, gives
// nullopt for the whole schedule, never a partial list.
std::optional<std::vector<ScheduledMatch>>
read_recorded_schedule(const TournamentFolder& folder, const TournamentSpec& tournament) {
    std::ifstream in(folder.record_file(), std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    try {
        const json doc = json::parse(in);
        std::vector<ScheduledMatch> schedule;
        for (const auto& m : doc.at("schedule")) {
            ScheduledMatch match;
            match.id = m.at("id").get<int>();
            match.seed = m.at("seed").get<std::int32_t>();
            // Labels are looked up in the tournament passed in, so the index fits its current
            // order: with maps a, b, c, the label "c" becomes 2.
            const auto map = std::ranges::find(tournament.maps, m.at("map").get<std::string>(),
                                               &TournamentMap::label);
            // Ids have to run 1, 2, 3 without gaps or repeats. With two matches already read, the
            // next must have id 3.
            if (map == tournament.maps.end() || match.id != static_cast<int>(schedule.size()) + 1) {
                return std::nullopt;
            }
            match.map = static_cast<std::size_t>(map - tournament.maps.begin());
            for (const auto& name : m.at("entrants")) {
                const auto e =
                    std::ranges::find(tournament.entrants, name.get<std::string>(), &Entrant::name);
                if (e == tournament.entrants.end()) {
                    return std::nullopt;
                }
                // Seat order is kept as recorded, since results are later matched to entrants by
                // it.
                match.seats.push_back(static_cast<std::size_t>(e - tournament.entrants.begin()));
            }
            schedule.push_back(std::move(match));
        }
        return schedule;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The root has to exist already, because O_CREAT makes the lock file but not its directory. The
// lock lasts as long as the returned descriptor stays open, so the caller has to hold on to it
// while working in the folder.
std::expected<UniqueFd, std::string> lock_folder(const TournamentFolder& folder) {
    const fs::path path = folder.root() / ".lock";
    // An flock belongs to the open file, not the process, so a program started from here that
    // inherited the descriptor could keep the folder locked after this process ends. O_CLOEXEC
    // prevents that.
    UniqueFd fd{::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)};
    if (!fd.valid()) {
        return std::unexpected(
            fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
    }
    // LOCK_NB makes a second process fail at once with a message instead of waiting silently.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return std::unexpected(fmt::format(
            "{} is in use by another gridarena tournament; wait for it or choose another --out",
            folder.root().string()));
    }
    return fd;
}

namespace {

// Writes names and labels rather than indexes, so the recorded schedule still resolves after
// entrants are added to the tournament.
json schedule_json(const TournamentSpec& tournament, const std::vector<ScheduledMatch>& schedule) {
    json list = json::array();
    for (const auto& m : schedule) {
        json seats = json::array();
        for (auto s : m.seats) {
            seats.push_back(tournament.entrants[s].name);
        }
        list.push_back(json{{"id", m.id},
                            {"map", tournament.maps[m.map].label},
                            {"seed", m.seed},
                            {"entrants", seats}});
    }
    return list;
}

// The whole match: `gridarena run` of this file plays it, sandboxed or with the bots trusted
// as the tournament says, each entrant's bots in the tournament's base folder.
json match_file_json(const TournamentSpec& tournament, const ScheduledMatch& match) {
    json players = json::array();
    for (auto s : match.seats) {
        const auto& entrant = tournament.entrants[s];
        json player{{"name", entrant.name},
                    {"bots", tournament.bots},
                    {"command", entrant.command},
                    {"cwd", tournament.base_dir.string()}};
        // The key is left out entirely when the entrant has no folder, rather than written as
        // null.
        if (entrant.folder) {
            player["folder"] = entrant.folder->string();
        }
        players.push_back(std::move(player));
    }
    return json{{"map", tournament.maps[match.map].path.string()},
                {"turns", tournament.turns},
                {"seed", match.seed},
                {"sandbox", tournament.sandbox},
                {"players", players},
                {"limits", tournament.limits}};
}

// Matches names such as "0007.attempt-x", but not "0007", "0007.json" or "0007.unreadable-1", so
// the cleanup leaves results, match files and set-aside folders alone.
bool is_attempt_name(const std::string& name) {
    return name.find(".attempt-") != std::string::npos;
}

} // namespace

// The order matters: the existing record is checked before anything is written, so a refused
// folder stays untouched. Leftover attempts are deleted here, so this must not run while another
// process is playing matches in the folder.
std::expected<std::vector<std::string>, std::string>
prepare_folder(const TournamentFolder& folder, const TournamentSpec& tournament,
               const std::vector<ScheduledMatch>& schedule) {
    const json record = tournament_record(tournament);
    auto existing = read_tournament_record(folder);
    if (!existing) {
        return std::unexpected(existing.error());
    }
    // The first dereference opens the expected, the second the optional. Three cases pass: no
    // record yet, an identical one, and one that grows_into accepts as an earlier stage of this
    // tournament.
    if (*existing && **existing != record && !grows_into(**existing, record)) {
        return std::unexpected(fmt::format(
            "{} holds another tournament (its maps or settings differ, or entrants other than "
            "new ones added after the others, or fewer matches); choose another --out, or "
            "remove the folder to start again",
            folder.root().string()));
    }
    std::error_code ec;
    fs::create_directories(folder.root() / "matches", ec);
    if (ec) {
        return std::unexpected(
            fmt::format("cannot create {}: {}", folder.root().string(), ec.message()));
    }
    write_text_file(
        folder.record_file(),
        json{{"tournament", record}, {"schedule", schedule_json(tournament, schedule)}}.dump(2) +
            "\n");
    for (const auto& match : schedule) {
        write_text_file(folder.match_file(match.id),
                        match_file_json(tournament, match).dump(2) + "\n");
    }
    // What an interrupted attempt left: it is played again from the start.
    for (const auto& entry : fs::directory_iterator(folder.root() / "matches")) {
        if (is_attempt_name(entry.path().filename().string())) {
            fs::remove_all(entry.path(), ec);
        }
    }
    // A match folder only gets its name once complete, so one that cannot be read was damaged
    // later or was written by another version: kept aside, never deleted, and played again.
    std::vector<std::string> notes;
    for (const auto& match : schedule) {
        const fs::path dir = folder.match_dir(match.id);
        // No folder simply means the match has not been played yet, which needs no note.
        if (!fs::exists(dir, ec)) {
            continue;
        }
        if (auto placed = read_finished_match(folder, tournament, match); !placed) {
            fs::path aside;
            // The empty path forces a first pass, then the number rises until the name is free: if
            // 0007.unreadable-1 exists, 0007.unreadable-2 is used, so earlier set-aside folders
            // are not overwritten.
            for (int n = 1; aside.empty() || fs::exists(aside, ec); ++n) {
                aside = dir.string() + fmt::format(".unreadable-{}", n);
            }
            fs::rename(dir, aside, ec);
            notes.push_back(fmt::format("{}: {}; kept as {} and played again",
                                        folder.match_folder(match.id), placed.error(),
                                        aside.filename().string()));
        }
    }
    return notes;
}

// Reads the stored results anew on each call. Entrant names are passed to place_entrants in seat
// order, and its error, like that of reading the record, goes to the caller unchanged.
std::expected<std::vector<Placing>, std::string>
read_finished_match(const TournamentFolder& folder, const TournamentSpec& tournament,
                    const ScheduledMatch& match) {
    auto record = read_match_record(folder.match_dir(match.id) / "results.json");
    if (!record) {
        return std::unexpected(record.error());
    }
    std::vector<std::string> seats;
    seats.reserve(match.seats.size());
    for (auto s : match.seats) {
        seats.push_back(tournament.entrants[s].name);
    }
    return place_entrants(*record, seats);
}

// The attempt is consumed either way: renamed on success, removed on failure. Its results pass the
// same two steps as in read_finished_match before the rename, so a folder that cannot be placed
// does not get the final name.
std::expected<void, std::string> accept_attempt(const TournamentFolder& folder,
                                                const TournamentSpec& tournament,
                                                const ScheduledMatch& match,
                                                const fs::path& attempt) {
    std::error_code ec;
    auto record = read_match_record(attempt / "results.json");
    std::vector<std::string> seats;
    seats.reserve(match.seats.size());
    for (auto s : match.seats) {
        seats.push_back(tournament.entrants[s].name);
    }
    std::expected<std::vector<Placing>, std::string> placed =
        record ? place_entrants(*record, seats)
               : std::expected<std::vector<Placing>, std::string>(std::unexpected(record.error()));
    if (!placed) {
        fs::remove_all(attempt, ec);
        return std::unexpected(placed.error());
    }
    // Renaming onto a directory that has contents fails, so a result already in place is kept and
    // the new attempt is dropped.
    fs::rename(attempt, folder.match_dir(match.id), ec);
    if (ec) {
        // Copied first because remove_all reuses ec and would replace the reason for the failed
        // rename.
        const std::string why = ec.message();
        fs::remove_all(attempt, ec);
        return std::unexpected(fmt::format("cannot rename {} to {}: {}", attempt.string(),
                                           folder.match_dir(match.id).string(), why));
    }
    return {};
}

MatchCommand match_command(const TournamentFolder& folder, const TournamentSpec& tournament,
                           const ScheduledMatch& match, const fs::path& out,
                           const fs::path& gridarena, const std::optional<fs::path>& server) {
    MatchCommand command;
    command.cwd = tournament.base_dir;
    // The match file and output paths are made absolute against this process's current directory,
    // because the command starts in base_dir, where relative ones would point elsewhere. The
    // program and server paths are passed on as given.
    command.argv = {gridarena.string(),
                    "run",
                    fs::absolute(folder.match_file(match.id)).string(),
                    "--out",
                    fs::absolute(out).string(),
                    // Built by the match itself, so no match waits for another's page.
                    "--page",
                    "--keep",
                    tournament.keep};
    if (tournament.compress) {
        command.argv.emplace_back("--compress");
    }
    if (server) {
        command.argv.insert(command.argv.end(), {"--server", server->string()});
    }
    return command;
}

} // namespace gridarena
