#pragma once

#include "env_match.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

// Many training matches stepped at once on a few threads, without Python in between: each
// match answers its waiting bot with an action and plays on to its next bot of ours, and the
// arrays of all of them are written into one batch.

namespace gridarena::env {

/// Where one step of a batch writes, row i for match i.
struct BatchOut {
    float* grids = nullptr;
    float* states = nullptr;
    std::uint8_t* masks = nullptr;
    std::int64_t* seats = nullptr; // the seat shown, -1 once the match is over
    float* rewards = nullptr;      // what the team scored since the match's last step
    std::uint8_t* ended = nullptr; // 1 where a match ended and the next one began
};

class Batch {
public:
    explicit Batch(unsigned threads);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    /// For each match: answers its waiting seat with actions[2i], actions[2i + 1] (when
    /// `answer`), plays on to the next question of a seat that has a view and writes that
    /// seat's arrays. Matches that are over stay over and get seat -1.
    /// A match that ends starts again at once with its seed plus `restart_stride`; with a
    /// stride of 0 it stays over.
    void step(std::span<EnvMatch* const> matches, const std::int64_t* actions, bool answer,
              std::int32_t restart_stride, const BatchOut& out);

    [[nodiscard]] unsigned threads() const { return static_cast<unsigned>(workers_.size()) + 1; }

private:
    void work();
    void run_rows();

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable start_;
    std::condition_variable finished_;
    std::uint64_t generation_ = 0;
    unsigned busy_ = 0;
    bool stopping_ = false;
    std::function<void(std::size_t)> row_;
    std::size_t rows_ = 0;
    std::size_t chunk_ = 1;
    std::atomic<std::size_t> next_row_{0};
    std::exception_ptr failure_; // the first row that threw, thrown again by step
};

} // namespace gridarena::env
