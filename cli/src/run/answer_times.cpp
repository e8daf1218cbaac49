#include "run/answer_times.hpp"

#include <algorithm>
#include <cmath>

namespace gridarena {

namespace {

// Slots below this (one second) are counted in the vector.
constexpr std::uint64_t near_slots = 20'001;

// The slot of a time: twice the tenths it rounds to, or the odd slot between two of them for
// a time exactly halfway. A float times 20 is exact in a double, so halfway is seen exactly.
std::uint64_t slot_of(float ms) {
    const double twentieths = static_cast<double>(std::max(ms, 0.0F)) * 20;
    const double whole = std::floor(twentieths);
    if (twentieths == whole && std::fmod(whole, 2) == 1) {
        return static_cast<std::uint64_t>(whole);
    }
    return 2 * static_cast<std::uint64_t>(std::round(twentieths / 2));
}

// A time that stands for every time of the slot where it matters: the tenth itself (an even
// slot: 2k / 20 rounds to the same double as k / 10), or the exact halfway time.
double slot_time(std::uint64_t slot) {
    return static_cast<double>(slot) / 20;
}

} // namespace

void AnswerTimeStats::add(float ms) {
    ++count_;
    sum_ += ms;
    max_ = std::max(max_, ms);
    add_to_slot(slot_of(ms), 1);
}

void AnswerTimeStats::add_to_slot(std::uint64_t slot, std::uint64_t n) {
    if (slot < near_slots) {
        if (slot >= near_.size()) {
            near_.resize(slot + 1);
        }
        near_[slot] += static_cast<std::uint32_t>(n);
    } else {
        far_[slot] += n;
    }
}

void AnswerTimeStats::merge(const AnswerTimeStats& other) {
    count_ += other.count_;
    sum_ += other.sum_;
    max_ = std::max(max_, other.max_);
    for (std::size_t slot = 0; slot < other.near_.size(); ++slot) {
        if (other.near_[slot] != 0) {
            add_to_slot(slot, other.near_[slot]);
        }
    }
    for (const auto& [slot, n] : other.far_) {
        add_to_slot(slot, n);
    }
}

AnswerTimes AnswerTimeStats::summary() const {
    AnswerTimes t;
    t.count = count_;
    if (count_ == 0) {
        return t;
    }
    t.mean = sum_ / static_cast<double>(count_);
    t.max = max_;
    // The nearest rank: the smallest time that at least 95 % of the answers do not exceed.
    // Slots keep the order of the times, so the slot holding that rank holds that time.
    const std::size_t rank = (count_ * 95 + 99) / 100;
    std::size_t seen = 0;
    for (std::size_t slot = 0; slot < near_.size(); ++slot) {
        seen += near_[slot];
        if (seen >= rank) {
            t.p95 = slot_time(slot);
            return t;
        }
    }
    for (const auto& [slot, n] : far_) {
        seen += n;
        if (seen >= rank) {
            t.p95 = slot_time(slot);
            return t;
        }
    }
    return t;
}

AnswerTimes answer_times(const std::vector<float>& samples_ms) {
    AnswerTimeStats stats;
    for (const float ms : samples_ms) {
        stats.add(ms);
    }
    return stats.summary();
}

} // namespace gridarena
