/*
 * Keeps at most one current deadline per key and hands out those that have passed. Changing a key
 * raises its counter in settings_ instead of searching the heap, so outdated entries linger until
 * they reach the top or tidy sweeps them out.
 */
#include "run/deadlines.hpp"

#include <algorithm>

namespace gridarena {

namespace {

// std::push_heap keeps the largest first: the soonest is the largest by this order.
struct Later {
    template <typename Entry>
    bool operator()(const Entry& a, const Entry& b) const {
        return a.at > b.at;
    }
};

} // namespace

Deadlines::Deadlines(std::size_t keys) : current_(keys), settings_(keys, 0) {}

void Deadlines::set(std::size_t key, TimePoint at) {
    // live_ counts keys with a deadline, so replacing one leaves it unchanged.
    if (!current_[key]) {
        ++live_;
    }
    current_[key] = at;
    push(Entry{at, key, ++settings_[key]});
    tidy();
}

void Deadlines::clear(std::size_t key) {
    if (!current_[key]) {
        return;
    }
    --live_;
    current_[key].reset();
    ++settings_[key];
    tidy();
}

std::optional<Deadlines::TimePoint> Deadlines::next() const {
    // Every change tidies the top, so the first entry stands for a deadline.
    if (heap_.empty()) {
        return std::nullopt;
    }
    return heap_.front().at;
}

std::vector<std::size_t> Deadlines::take_due(TimePoint now) {
    std::vector<std::size_t> due;
    while (!heap_.empty() && heap_.front().at <= now) {
        const Entry top = heap_.front();
        pop();
        if (!stale(top)) {
            due.push_back(top.key);
            current_[top.key].reset();
            ++settings_[top.key];
            --live_;
        }
    }
    tidy();
    // The heap yields keys by time; callers get them in ascending key order.
    std::ranges::sort(due);
    return due;
}

void Deadlines::push(Entry entry) {
    heap_.push_back(entry);
    std::ranges::push_heap(heap_, Later{});
}

void Deadlines::pop() {
    std::ranges::pop_heap(heap_, Later{});
    heap_.pop_back();
}

void Deadlines::tidy() {
    while (!heap_.empty() && stale(heap_.front())) {
        pop();
    }
    // With 10 live keys the sweep starts at 85 entries, which bounds the heap however often
    // deadlines are reset. Erasing breaks the heap order, so it is rebuilt.
    if (heap_.size() > 2 * live_ + 64) {
        std::erase_if(heap_, [this](const Entry& e) { return stale(e); });
        std::ranges::make_heap(heap_, Later{});
    }
}

} // namespace gridarena
