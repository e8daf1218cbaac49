#pragma once

#include "ladder/store.hpp"
#include "ladder/upload.hpp"

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace gridarena::ladder {

/// Where a ladder keeps its files, all below one folder.
class LadderFolder {
public:
    explicit LadderFolder(std::filesystem::path root) : root_(std::move(root)) {}
    [[nodiscard]] const std::filesystem::path& root() const { return root_; }
    [[nodiscard]] std::filesystem::path config_file() const { return root_ / "ladder.json"; }
    [[nodiscard]] std::filesystem::path uploads() const { return root_ / "uploads"; }
    [[nodiscard]] std::filesystem::path version_dir(const std::string& folder) const {
        return root_ / folder;
    }
    /// matches/0012/12345: a thousand matches to a folder.
    [[nodiscard]] std::filesystem::path match_dir(std::int64_t id) const;
    [[nodiscard]] std::filesystem::path match_file(std::int64_t id) const;
    [[nodiscard]] std::filesystem::path attempt_dir(std::int64_t id, int attempt) const;
    /// The program a check match plays each new version against.
    [[nodiscard]] std::filesystem::path checker() const { return root_ / "checker"; }

private:
    std::filesystem::path root_;
};

/// The script that starts a version in the sandbox: it goes into the version's source folder
/// and runs the bot's command there (for C++, the program its build made).
[[nodiscard]] std::string launcher_script(Language language,
                                          const std::vector<std::string>& command);
/// Writes `launch` (executable) into a version's folder.
[[nodiscard]] std::expected<void, std::string>
write_launcher(const std::filesystem::path& version_dir, Language language,
               const std::vector<std::string>& command);

/// Writes the checker (the kit's random walker with the kit beside it) into its folder.
[[nodiscard]] std::expected<void, std::string> write_checker(const LadderFolder& folder);

/// One player of a match as `gridarena run` is given it.
struct MatchPlayer {
    std::string name;
    std::filesystem::path launch;
};

/// The match file of one ladder match: map, turns, seed, limits, the sandbox, the players.
[[nodiscard]] nlohmann::json match_file_json(const MatchToPlay& match, const Competition& competition,
                                             const std::vector<MatchPlayer>& players);

/// The first turn each kind of fault shows in a bot's transcript (bots/NAME.io): timeout,
/// refused, unreadable, and the last turn it reached (for a crash).
struct TranscriptFaults {
    std::map<std::string, int> first_turn;
    std::map<std::string, std::string> detail;
    int last_turn = 0;
};
[[nodiscard]] TranscriptFaults scan_transcript(std::istream& in);

/// What a match's folder says: each seat's place, its faults and where they happened.
[[nodiscard]] std::expected<MatchOutcomeRecord, std::string>
read_outcome(const std::filesystem::path& run_dir, const std::vector<std::string>& seat_names);

/// Why a version failed its check match, or nothing when it passed: its bot did not start,
/// crashed or lost its place at INIT. The message holds what its log and the runner said.
[[nodiscard]] std::optional<std::string> check_failure(const std::filesystem::path& run_dir,
                                                       const std::string& player);

} // namespace gridarena::ladder
