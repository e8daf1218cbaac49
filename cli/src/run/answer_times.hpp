#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace gridarena {

/// How long answers took, in milliseconds.
struct AnswerTimes {
    std::size_t count = 0;
    double mean = 0;
    double p95 = 0; // 95 of 100 answers took at most this long
    double max = 0;
};

/// Answer times gathered in constant room, however long the match: a count, a sum, the
/// longest, and a histogram fine enough that the 95th percentile comes out the same, at the
/// tenth of a millisecond it is shown with, as from sorting every time.
///
/// A time goes into the slot of the tenth it rounds to (slot 2 k for k / 10 ms), except one
/// that lies exactly halfway between two tenths (12.25 ms), which has a slot of its own
/// between theirs (2 k + 1), as such a time is shown rounded either way depending on where.
class AnswerTimeStats {
public:
    void add(float ms);
    /// Adds another's times, as if each had been added here.
    void merge(const AnswerTimeStats& other);
    [[nodiscard]] AnswerTimes summary() const;
    [[nodiscard]] std::size_t count() const { return count_; }

private:
    void add_to_slot(std::uint64_t slot, std::uint64_t n);

    std::size_t count_ = 0;
    double sum_ = 0;
    float max_ = 0;
    // Slots up to a second in a vector that grows to the longest time seen; longer times,
    // each of which held up the match for over a second, in a map.
    std::vector<std::uint32_t> near_;
    std::map<std::uint64_t, std::uint64_t> far_;
};

/// The summary of a list of times.
[[nodiscard]] AnswerTimes answer_times(const std::vector<float>& samples_ms);

} // namespace gridarena
