#include "batch.hpp"

#include <algorithm>
#include <stdexcept>

namespace gridarena::env {

Batch::Batch(unsigned threads) {
    for (unsigned i = 1; i < std::max(threads, 1U); ++i) {
        workers_.emplace_back([this] { work(); });
    }
}

Batch::~Batch() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    start_.notify_all();
    for (std::thread& worker : workers_) {
        worker.join();
    }
}

void Batch::work() {
    std::uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) {
                return;
            }
            seen = generation_;
        }
        run_rows();
        {
            const std::lock_guard lock(mutex_);
            --busy_;
        }
        finished_.notify_one();
    }
}

// Rows are taken a few at a time as threads come free, so that a slow match (a program that
// thinks) does not hold up the rows behind it.
void Batch::run_rows() {
    for (;;) {
        const std::size_t first = next_row_.fetch_add(chunk_);
        if (first >= rows_) {
            return;
        }
        for (std::size_t row = first; row < std::min(first + chunk_, rows_); ++row) {
            try {
                row_(row);
            } catch (...) {
                const std::lock_guard lock(mutex_);
                if (!failure_) {
                    failure_ = std::current_exception();
                }
            }
        }
    }
}

void Batch::step(std::span<EnvMatch* const> matches, const std::int64_t* actions, bool answer,
                 std::int32_t restart_stride, const BatchOut& out) {
    row_ = [&](std::size_t i) {
        EnvMatch& match = *matches[i];
        if (answer && match.waiting()) {
            const BotView* view = match.view(match.waiting_seat());
            match.answer(view == nullptr ? std::string{}
                                         : view->orders(static_cast<int>(actions[2 * i]),
                                                        static_cast<int>(actions[2 * i + 1])));
        }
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
        std::optional<Question> question = next_question();
        out.rewards[i] = static_cast<float>(match.team_reward());
        out.ended[i] = 0;
        if (!question && restart_stride != 0 && match.over()) {
            if (auto restarted = match.restart(match.seed() + restart_stride); !restarted) {
                throw std::runtime_error(restarted.error());
            }
            out.ended[i] = 1;
            question = next_question();
        }
        if (!question) {
            out.seats[i] = -1;
            return;
        }
        const BotView& view = *match.view(question->seat);
        const ViewShape& shape = view.shape();
        out.seats[i] = static_cast<std::int64_t>(question->seat);
        view.fill_grid(out.grids + i * shape.grid_size());
        view.fill_state(out.states + i * state_fields.size());
        view.fill_mask(out.masks + i * static_cast<std::size_t>(shape.mask_size()));
    };
    {
        const std::lock_guard lock(mutex_);
        rows_ = matches.size();
        chunk_ = std::max<std::size_t>(1, rows_ / (4 * (workers_.size() + 1)));
        next_row_ = 0;
        busy_ = static_cast<unsigned>(workers_.size());
        ++generation_;
    }
    start_.notify_all();
    run_rows();
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return busy_ == 0; });
    if (failure_) {
        std::rethrow_exception(std::exchange(failure_, nullptr));
    }
}

} // namespace gridarena::env
