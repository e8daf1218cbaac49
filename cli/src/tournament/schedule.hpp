#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace gridarena {

/// One match of a tournament: its map, its seed, and its entrants in seat order.
struct ScheduledMatch {
    int id = 0; // 1, 2, ... in the order the ratings take the results
    std::size_t map = 0;
    std::int32_t seed = 0;
    std::vector<std::size_t> seats; // indices into the entrants
    friend bool operator==(const ScheduledMatch&, const ScheduledMatch&) = default;
};

/// What a schedule is made from.
struct ScheduleRequest {
    std::size_t entrants = 0;
    std::size_t maps = 0;
    std::size_t players_per_match = 2;
    int matches = 0; // a number of matches, or
    int rounds = 0;  // every grouping on every map in every seat rotation, this many times
    std::int32_t seed = 0;
};

/// The same request always gives the same schedule, on every machine: the generator and every
/// draw from it are defined here, not by the standard library.
[[nodiscard]] std::expected<std::vector<ScheduledMatch>, std::string>
make_schedule(const ScheduleRequest& request, std::size_t max_matches);

/// The schedule of a tournament that grows: every match of `schedule` kept as it is, with the
/// matches that make it what `request` asks for after them (for rounds, those that the rounds
/// hold and the schedule lacks; else as many as make `request.matches`, each balancing the
/// ones before). Refuses a schedule that would have to shrink.
[[nodiscard]] std::expected<std::vector<ScheduledMatch>, std::string>
extend_schedule(std::vector<ScheduledMatch> schedule, const ScheduleRequest& request,
                std::size_t max_matches);

/// A small generator with a fixed, portable sequence (SplitMix64).
class ScheduleRandom {
public:
    explicit ScheduleRandom(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next();
    /// Uniform in [0, n), n > 0, without modulo bias.
    std::uint64_t below(std::uint64_t n);

private:
    std::uint64_t state_;
};

} // namespace gridarena
