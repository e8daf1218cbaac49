#include "batch.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <time.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace gridarena::env {

namespace {

// How long a thread that has nothing to do watches for more before it sleeps: a step of a
// batch usually follows the last one within tens of microseconds (the learner's policy in
// between), and waking a sleeping thread costs about as much. First a few microseconds of
// pauses, then some 50 us of giving the CPU to whoever wants it (on a busy machine, another of
// the batch's threads that has rows still to play), then asleep.
constexpr int pauses_before_yielding = 200;
constexpr auto yielding_before_sleep = std::chrono::microseconds(50);

void pause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// Waits until `value` differs from `seen`: watching a while, then asleep.
template <typename T>
T wait_change(const std::atomic<T>& value, T seen) {
    T now = value.load(std::memory_order_acquire);
    for (int spin = 0; now == seen && spin < pauses_before_yielding; ++spin) {
        pause();
        now = value.load(std::memory_order_acquire);
    }
    if (now != seen) {
        return now;
    }
    const auto until = std::chrono::steady_clock::now() + yielding_before_sleep;
    while (now == seen && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
        now = value.load(std::memory_order_acquire);
    }
    while (now == seen) {
        value.wait(seen, std::memory_order_acquire);
        now = value.load(std::memory_order_acquire);
    }
    return now;
}

std::int64_t thread_cpu_ns() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

} // namespace

Batch::Batch(std::vector<EnvMatch*> matches, ViewShape shape, unsigned threads, bool count_cpu)
    : matches_(std::move(matches)), shape_(shape),
      parts_(std::make_unique<Part[]>(std::max(threads, 1U))),
      own_(std::make_unique<Own[]>(std::max(threads, 1U))), count_cpu_(count_cpu),
      restart_here_(matches_.size(), 0) {
    if (matches_.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("too many matches for one batch");
    }
    // The first rounds' rows: the rows in even runs, one after another.
    const std::size_t parts = std::max(threads, 1U);
    for (std::size_t p = 0; p < parts; ++p) {
        for (std::size_t row = matches_.size() * p / parts;
             row < matches_.size() * (p + 1) / parts; ++row) {
            own_[p].played.push_back(row);
        }
    }
    for (unsigned i = 1; i < parts; ++i) {
        workers_.emplace_back([this, i] { work(i); });
    }
}

Batch::~Batch() {
    stopping_.store(true, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
    for (std::thread& worker : workers_) {
        worker.join();
    }
}

void Batch::work(unsigned part) {
    std::uint32_t seen = 0;
    std::int64_t mark = count_cpu_ ? thread_cpu_ns() : 0;
    for (;;) {
        seen = wait_change(generation_, seen);
        if (stopping_.load(std::memory_order_relaxed)) {
            return;
        }
        // Counted in, then a look at whether the round is still open: the caller closes it,
        // then looks at the count (both in the one order of sequentially consistent
        // operations), so either it waits for this thread or this thread sees it closed.
        inside_.fetch_add(1, std::memory_order_seq_cst);
        if (open_.load(std::memory_order_seq_cst)) {
            const std::int64_t woken = count_cpu_ ? thread_cpu_ns() : 0;
            run_part(part);
            if (count_cpu_) {
                // Written before the count goes down: the caller reads it after.
                const std::int64_t played = thread_cpu_ns();
                own_[part].cpu_waiting += woken - mark;
                own_[part].cpu_playing += played - woken;
                mark = played;
            }
        }
        if (inside_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            inside_.notify_one();
        }
    }
}

void Batch::run_round(Round round, std::span<const std::size_t> rows) {
    round_ = round;
    const std::size_t parts = workers_.size() + 1;
    for (std::size_t p = 0; p < parts; ++p) {
        std::vector<std::size_t>& mine = parts_[p].rows;
        if (round == Round::Step) {
            mine.swap(own_[p].played);
            own_[p].played.clear();
        } else {
            mine.assign(rows.begin() + static_cast<std::ptrdiff_t>(rows.size() * p / parts),
                        rows.begin() + static_cast<std::ptrdiff_t>(rows.size() * (p + 1) / parts));
        }
        parts_[p].range.store(std::uint64_t{mine.size()} << 32U, std::memory_order_relaxed);
    }
    round_rows_ = static_cast<std::uint32_t>(round == Round::Step ? matches_.size() : rows.size());
    done_.store(0, std::memory_order_relaxed);
    open_.store(true, std::memory_order_seq_cst);
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
    const std::int64_t start = count_cpu_ ? thread_cpu_ns() : 0;
    run_part(0);
    const std::int64_t played = count_cpu_ ? thread_cpu_ns() : 0;
    for (std::uint32_t done = done_.load(std::memory_order_acquire); done != round_rows_;) {
        done = wait_change(done_, done);
    }
    open_.store(false, std::memory_order_seq_cst);
    // The workers that came to the round have found nothing left to take; the round's
    // fields may be written again once they have gone.
    for (std::uint32_t in = inside_.load(std::memory_order_seq_cst); in != 0;) {
        in = wait_change(inside_, in);
    }
    if (count_cpu_) {
        own_[0].cpu_playing += played - start;
        own_[0].cpu_waiting += thread_cpu_ns() - played;
    }
}

Batch::CpuSplit Batch::cpu_seconds() const {
    CpuSplit split;
    for (unsigned t = 0; t < threads(); ++t) {
        split.playing += static_cast<double>(own_[t].cpu_playing) * 1e-9;
        split.waiting += static_cast<double>(own_[t].cpu_waiting) * 1e-9;
        split.rows_taken += own_[t].taken;
    }
    return split;
}

std::optional<std::size_t> Batch::take(Part& part, bool front) {
    std::uint64_t range = part.range.load(std::memory_order_relaxed);
    for (;;) {
        const auto first = static_cast<std::uint32_t>(range);
        const auto end = static_cast<std::uint32_t>(range >> 32U);
        if (first >= end) {
            return std::nullopt;
        }
        const std::uint64_t left = front ? range + 1 : range - (std::uint64_t{1} << 32U);
        if (part.range.compare_exchange_weak(range, left, std::memory_order_relaxed)) {
            return part.rows[front ? first : end - 1];
        }
    }
}

void Batch::run_part(unsigned part) {
    const std::size_t parts = workers_.size() + 1;
    std::vector<std::size_t>& played = own_[part].played;
    std::uint32_t count = 0;
    for (std::size_t k = 0; k < parts; ++k) {
        // Its own rows from the front; the others' from the back, those their threads would
        // come to last.
        Part& from = parts_[(part + k) % parts];
        for (std::optional<std::size_t> row; (row = take(from, k == 0));) {
            try {
                if (round_ == Round::Step) {
                    played.push_back(*row);
                }
                play_row(*row);
            } catch (...) {
                fail(std::current_exception());
            }
            ++count;
            if (k != 0 && count_cpu_) {
                ++own_[part].taken;
            }
        }
    }
    // Counted once a thread has no more to take: the count's cache line is not passed
    // between the threads for every row.
    if (count != 0 && done_.fetch_add(count, std::memory_order_acq_rel) + count == round_rows_) {
        done_.notify_one();
    }
}

void Batch::fail(std::exception_ptr failure) {
    const std::lock_guard lock(failure_mutex_);
    if (!failure_) {
        failure_ = std::move(failure);
    }
}

void Batch::play_row(std::size_t i) {
    EnvMatch& match = *matches_[i];
    const BatchOut& out = out_;
    auto next_question = [&match] {
        std::optional<Question> question;
        while ((question = match.advance())) {
            if (match.view(question->seat) != nullptr && !question->init) {
                break;
            }
            // A seat without arrays here cannot be answered without Python: it is passed
            // on as nothing, as a bot that said nothing would be.
            match.answer(question->init ? "1\n" : "");
        }
        return question;
    };
    std::optional<Question> question;
    if (round_ == Round::Step) {
        if (actions_ != nullptr && match.waiting()) {
            if (match.view(match.waiting_seat()) == nullptr) {
                match.answer({});
            } else {
                match.answer_action(static_cast<int>(actions_[2 * i]),
                                    static_cast<int>(actions_[2 * i + 1]));
            }
        }
        question = next_question();
        out.rewards[i] = static_cast<float>(match.team_reward());
        out.ended[i] = 0;
        if (!question && restart_stride_ != 0 && match.over()) {
            out.ended[i] = 1;
            if (match.programs() != nullptr) {
                restart_here_[i] = 1;
                return;
            }
            if (auto restarted = match.restart(match.seed() + restart_stride_); !restarted) {
                throw std::runtime_error(restarted.error());
            }
            question = next_question();
        }
    } else {
        question = next_question();
    }
    if (!question) {
        out.seats[i] = -1;
        // An empty row, whatever the arrays held before.
        if (out.grid_bytes != nullptr) {
            std::fill_n(out.grid_bytes + i * shape_.grid_size(), shape_.grid_size(),
                        std::uint8_t{0});
        } else {
            std::fill_n(out.grids + i * shape_.grid_size(), shape_.grid_size(), 0.0F);
        }
        std::fill_n(out.states + i * state_fields.size(), state_fields.size(), 0.0F);
        std::fill_n(out.masks + i * static_cast<std::size_t>(shape_.mask_size()),
                    shape_.mask_size(), std::uint8_t{0});
        return;
    }
    const BotView& view = *match.view(question->seat);
    out.seats[i] = static_cast<std::int64_t>(question->seat);
    if (out.grid_bytes != nullptr) {
        view.fill_grid(out.grid_bytes + i * shape_.grid_size());
    } else {
        view.fill_grid(out.grids + i * shape_.grid_size());
    }
    view.fill_state(out.states + i * state_fields.size());
    view.fill_mask(out.masks + i * static_cast<std::size_t>(shape_.mask_size()));
}

void Batch::step(const std::int64_t* actions, std::int32_t restart_stride, const BatchOut& out) {
    actions_ = actions;
    restart_stride_ = restart_stride;
    out_ = out;
    run_round(Round::Step, {});
    restarted_.clear();
    for (std::size_t row = 0; row < restart_here_.size(); ++row) {
        if (restart_here_[row] == 0) {
            continue;
        }
        restart_here_[row] = 0;
        EnvMatch& match = *matches_[row];
        if (auto restarted = match.restart(match.seed() + restart_stride); !restarted) {
            fail(std::make_exception_ptr(std::runtime_error(restarted.error())));
            continue;
        }
        restarted_.push_back(row);
    }
    if (!restarted_.empty()) {
        // The programs have started; their matches play to their first question in parallel,
        // as they wait for the programs' first answers.
        run_round(Round::AfterRestart, restarted_);
    }
    if (failure_) {
        std::rethrow_exception(std::exchange(failure_, nullptr));
    }
}

} // namespace gridarena::env
