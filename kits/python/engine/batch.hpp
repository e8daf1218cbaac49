#pragma once

#include "env_match.hpp"

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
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
    std::uint8_t* grid_bytes = nullptr; // instead of grids: the grids a byte a cell
    float* states = nullptr;
    std::uint8_t* masks = nullptr;
    std::int64_t* seats = nullptr; // the seat shown, -1 once the match is over
    float* rewards = nullptr;      // what the team scored since the match's last step
    std::uint8_t* ended = nullptr; // 1 where a match ended and the next one began
};

class Batch {
public:
    /// Steps these matches (row i is match i, its arrays of this shape) on `threads` threads,
    /// the caller's among them. Each thread plays the same rows from step to step, so that a
    /// match stays in the cache of the core that plays it; a thread done with its own rows
    /// takes the others' last ones, and a row taken so stays with its new thread: a match
    /// moves between cores once when the work is uneven, not twice a step.
    /// With `count_cpu` each thread counts the CPU time it spends playing rows and waiting
    /// for them (two reads of its CPU clock a round), for cpu_seconds().
    Batch(std::vector<EnvMatch*> matches, ViewShape shape, unsigned threads,
          bool count_cpu = false);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    [[nodiscard]] std::span<EnvMatch* const> matches() const { return matches_; }
    /// Row `row` is played by another match from now on.
    void replace(std::size_t row, EnvMatch* match) { matches_.at(row) = match; }

    /// For each match: answers its waiting seat with actions[2i], actions[2i + 1] (when
    /// `actions` is given), plays on to the next question of a seat that has a view and writes
    /// that seat's arrays. Matches that are over stay over and get seat -1.
    /// A match that ends starts again at once with its seed plus `restart_stride`; with a
    /// stride of 0 it stays over.
    void step(const std::int64_t* actions, std::int32_t restart_stride, const BatchOut& out);

    [[nodiscard]] unsigned threads() const { return static_cast<unsigned>(workers_.size()) + 1; }

    /// CPU seconds of all the batch's threads so far, spent playing rows and spent waiting for
    /// a round or for its last rows (zero unless counted). The caller's thread counts only its
    /// time inside step().
    struct CpuSplit {
        double playing = 0;
        double waiting = 0;
        std::uint64_t rows_taken = 0; // rows a thread played that another was to play
    };
    [[nodiscard]] CpuSplit cpu_seconds() const;

private:
    enum class Round : std::uint8_t {
        Step,         // answer, play on, write the row (or leave the restart to the caller)
        AfterRestart, // play a match started again up to its first question, write the row
    };

    // The rows one thread plays first, taken one at a time: by their thread from the front,
    // by the others from the back. Read by every thread during a round.
    struct alignas(64) Part {
        // The first row not yet taken in the low half, the end of those left in the high.
        std::atomic<std::uint64_t> range{0};
        std::vector<std::size_t> rows;
    };
    // What one thread writes during a round, on cache lines of its own.
    struct alignas(64) Own {
        std::vector<std::size_t> played; // its rows in the next round of all rows
        std::int64_t cpu_playing = 0;    // nanoseconds, when counted
        std::int64_t cpu_waiting = 0;
        std::uint64_t taken = 0; // rows of other threads it played, when counted
    };

    void work(unsigned part);
    // Plays the part's rows, then what is left of the others'.
    void run_part(unsigned part);
    // The next row of the part not yet taken, from its front or its back.
    static std::optional<std::size_t> take(Part& part, bool front);
    void play_row(std::size_t row);
    void fail(std::exception_ptr failure);
    // Plays the rows on the threads that come to them and returns when all are played: a
    // thread the machine does not run meanwhile is not waited for, its rows are taken by
    // the others. A round of Step plays every row, each thread first those it played in
    // the last one; `rows` are those of any other round.
    void run_round(Round round, std::span<const std::size_t> rows);

    std::vector<EnvMatch*> matches_;
    ViewShape shape_;
    std::unique_ptr<Part[]> parts_;
    std::unique_ptr<Own[]> own_;
    bool count_cpu_ = false;
    std::vector<std::thread> workers_;

    // The round in hand, written before its generation is published and read after it.
    Round round_ = Round::Step;
    std::uint32_t round_rows_ = 0;
    const std::int64_t* actions_ = nullptr;
    std::int32_t restart_stride_ = 0;
    BatchOut out_;
    // Atomic: a worker that comes late to a round may look while the batch is destroyed.
    std::atomic<bool> stopping_{false};

    alignas(64) std::atomic<std::uint32_t> generation_{0};
    // The round in hand may be joined; a worker counts itself in before it looks, so that
    // the caller, having closed the round, knows when no worker reads it any longer.
    std::atomic<bool> open_{false};
    std::atomic<std::uint32_t> inside_{0};
    // Rows of the round played, added by each thread once it finds none left; on a line of
    // its own, apart from what the threads read for each row.
    alignas(64) std::atomic<std::uint32_t> done_{0};

    // Rows whose match ended and starts again on the caller's thread, because it starts
    // programs: a program's shepherd dies with the thread that started it, and the batch's
    // threads end with the batch while the match may live on.
    alignas(64) std::vector<std::uint8_t> restart_here_;
    std::vector<std::size_t> restarted_;

    std::mutex failure_mutex_;
    std::exception_ptr failure_; // the first row that threw, thrown again by step
};

} // namespace gridarena::env
