#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace gridarena {

/// A deadline for each of many keys (0 to `keys` - 1), the soonest at hand: setting, moving or
/// clearing one costs a logarithm of the deadlines set, and finding the soonest or those that
/// are due never looks at a key without one. A heap with entries left behind by a key's later
/// setting, dropped as they come to its top.
class Deadlines {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit Deadlines(std::size_t keys);

    /// Sets `key`'s deadline, replacing the one it had.
    void set(std::size_t key, TimePoint at);
    void clear(std::size_t key);
    [[nodiscard]] const std::optional<TimePoint>& at(std::size_t key) const {
        return current_[key];
    }
    /// The soonest deadline set.
    [[nodiscard]] std::optional<TimePoint> next() const;
    /// The keys whose deadline is `now` or earlier, cleared, in the order of their numbers.
    [[nodiscard]] std::vector<std::size_t> take_due(TimePoint now);

private:
    struct Entry {
        TimePoint at;
        std::size_t key;
        std::uint64_t setting; // which setting of the key it was made by
    };
    [[nodiscard]] bool stale(const Entry& entry) const {
        return entry.setting != settings_[entry.key];
    }
    void push(Entry entry);
    void pop();
    // Drops the entries that no longer stand for a deadline from the top, and rebuilds the
    // heap when they outnumber the live ones.
    void tidy();

    std::vector<Entry> heap_; // a min-heap by `at`
    std::vector<std::optional<TimePoint>> current_;
    std::vector<std::uint64_t> settings_; // how often each key was set or cleared
    std::size_t live_ = 0;
};

} // namespace gridarena
