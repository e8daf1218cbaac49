#pragma once

#include "common/unique_fd.hpp"
#include "tournament/match_record.hpp"
#include "tournament/schedule.hpp"
#include "tournament/tournament_spec.hpp"

#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace gridarena {

/// Where everything of a tournament lives. A match is played into a folder of its own attempt
/// (matches/0007.attempt-TAG) and renamed to matches/0007 once it is complete, so a match
/// folder under its final name is always whole; attempts that were cut short are removed.
class TournamentFolder {
public:
    TournamentFolder(std::filesystem::path root, std::size_t matches);

    [[nodiscard]] const std::filesystem::path& root() const { return root_; }
    [[nodiscard]] std::filesystem::path record_file() const { return root_ / "tournament.json"; }
    /// The digests of the results it accepted (see ResultDigests).
    [[nodiscard]] std::filesystem::path digests_file() const { return root_ / "results.sha256"; }
    [[nodiscard]] std::string match_name(int id) const;
    /// The match's folder, relative to the root.
    [[nodiscard]] std::string match_folder(int id) const { return "matches/" + match_name(id); }
    [[nodiscard]] std::filesystem::path match_dir(int id) const { return root_ / match_folder(id); }
    [[nodiscard]] std::filesystem::path match_file(int id) const {
        return root_ / "matches" / (match_name(id) + ".json");
    }
    [[nodiscard]] std::filesystem::path attempt_dir(int id, const std::string& tag) const {
        return root_ / "matches" / (match_name(id) + ".attempt-" + tag);
    }

private:
    std::filesystem::path root_;
    int width_;
};

/// The record of a tournament folder, if it holds one.
[[nodiscard]] std::expected<std::optional<nlohmann::ordered_json>, std::string>
read_tournament_record(const TournamentFolder& folder);

/// The schedule recorded in the folder, in terms of `tournament`'s entrants and maps; none when
/// the folder holds no record, or one that names entrants or maps `tournament` lacks.
[[nodiscard]] std::optional<std::vector<ScheduledMatch>>
read_recorded_schedule(const TournamentFolder& folder, const TournamentSpec& tournament);

/// Holds the folder for one tournament process at a time; released when it goes away.
[[nodiscard]] std::expected<UniqueFd, std::string> lock_folder(const TournamentFolder& folder);

/// Writes the record, the schedule and one match file per match, removes what interrupted
/// attempts left and sets aside match folders that cannot be read (saying so in the notes it
/// returns). Refuses a folder that holds another tournament, one that `tournament` is not a
/// growth of.
[[nodiscard]] std::expected<std::vector<std::string>, std::string>
prepare_folder(const TournamentFolder& folder, const TournamentSpec& tournament,
               const std::vector<ScheduledMatch>& schedule);

/// The placings of a finished match, read from its folder; an error when the folder is missing,
/// incomplete or holds another match.
[[nodiscard]] std::expected<std::vector<Placing>, std::string>
read_finished_match(const TournamentFolder& folder, const TournamentSpec& tournament,
                    const ScheduledMatch& match);

/// Turns a complete attempt into the match's folder. False (and the attempt removed) when the
/// attempt is incomplete or the match already has a folder.
[[nodiscard]] std::expected<void, std::string> accept_attempt(const TournamentFolder& folder,
                                                              const TournamentSpec& tournament,
                                                              const ScheduledMatch& match,
                                                              const std::filesystem::path& attempt);

/// How one match is played: `gridarena run` with the match file (which names the entrants and
/// whether they are sandboxed) and an explicit output folder, started in the tournament's base
/// folder.
struct MatchCommand {
    std::filesystem::path cwd;
    std::vector<std::string> argv; // argv[0] is the gridarena program
};

[[nodiscard]] MatchCommand
match_command(const TournamentFolder& folder, const TournamentSpec& tournament,
              const ScheduledMatch& match, const std::filesystem::path& out,
              const std::filesystem::path& gridarena,
              const std::optional<std::filesystem::path>& server);

void write_text_file(const std::filesystem::path& path, std::string_view text);

} // namespace gridarena
