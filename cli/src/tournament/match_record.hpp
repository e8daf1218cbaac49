#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gridarena {

/// What went wrong for an entrant's bots, added up over its bots (and over matches).
struct Faults {
    int crashed = 0;    // bots that crashed, were killed, closed their input or were lost at INIT
    int timeouts = 0;   // answers that came too late
    int refused = 0;    // answers refused for their size
    int unreadable = 0; // answer lines the server could not read
    Faults& operator+=(const Faults& other);
    [[nodiscard]] bool any() const {
        return crashed != 0 || timeouts != 0 || refused != 0 || unreadable != 0;
    }
    friend bool operator==(const Faults&, const Faults&) = default;
};

/// One player of a played match, as its results.json tells it.
struct PlayedEntrant {
    std::string name;
    std::optional<std::int64_t> score;
    /// "ok", or the most serious status among its bots ("crashed", "timeout", ...).
    std::string status = "ok";
    Faults faults;
};

/// What a tournament reads from a match's results.json; everything else in it is left alone,
/// so this is the one place that knows the file's layout.
struct MatchRecord {
    bool completed = false;
    std::vector<PlayedEntrant> players;
};

[[nodiscard]] std::expected<MatchRecord, std::string> parse_match_record(std::string_view text);
[[nodiscard]] std::expected<MatchRecord, std::string>
read_match_record(const std::filesystem::path& results_json);

/// Whether an entrant with this status takes the last place: a bot of it crashed, was killed,
/// timed out, was lost at INIT, never entered the map, ... Answer lines the server could not
/// read do not count: the bot went on playing.
[[nodiscard]] bool forfeits(std::string_view status);

/// An entrant's place in a match as the tournament counts it.
struct Placing {
    std::string name;
    std::int64_t score = 0;
    int rank = 1; // 1 is best; equal ranks are ties
    std::string status = "ok";
    Faults faults;
};

/// Ranks by score, equal scores sharing a rank; an entrant that forfeits shares the last place
/// whatever it scored. Placings come in the order
/// of `seats`. Fails when the record is incomplete or does not name exactly these entrants.
[[nodiscard]] std::expected<std::vector<Placing>, std::string>
place_entrants(const MatchRecord& record, const std::vector<std::string>& seats);

} // namespace gridarena
