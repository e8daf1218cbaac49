/*
 * Keeps the frames of a match in an append-only list, with the pause and connection state beside
 * it, all under one mutex. Waits with different conditions share a single condition variable, so
 * each change wakes all waiters and each rechecks its own. Readers keep their own index and
 * receive shared pointers, not copies of the text.
 */
#include "view/frame_feed.hpp"

namespace gridarena {

void FrameFeed::publish(std::string_view frame_line) {
    while (!frame_line.empty() && (frame_line.back() == '\n' || frame_line.back() == '\r')) {
        frame_line.remove_suffix(1);
    }
    // The copy is made before the lock so the runner holds it for a push only.
    auto frame = std::make_shared<const std::string>(frame_line);
    {
        const std::lock_guard lock(mutex_);
        // A frame that arrives after finish() is dropped, as readers may have been told that none
        // follows.
        if (finished_) {
            return;
        }
        frames_.push_back(std::move(frame));
    }
    changed_.notify_all();
}

void FrameFeed::finish() {
    {
        const std::lock_guard lock(mutex_);
        finished_ = true;
    }
    changed_.notify_all();
}

void FrameFeed::wake_all() {
    // Taking the lock orders the wake-up after a reader's check of the stop flag.
    { const std::lock_guard lock(mutex_); }
    changed_.notify_all();
}

FrameFeed::Batch FrameFeed::wait_from(std::size_t from, std::chrono::milliseconds timeout,
                                      const std::atomic<bool>& stop) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout,
                      [&] { return frames_.size() > from || finished_ || stop.load(); });
    Batch batch;
    if (frames_.size() > from) {
        // `from` is the number of frames the reader already has: with 5 stored, 3 yields the
        // fourth and fifth.
        batch.frames.assign(frames_.begin() + static_cast<std::ptrdiff_t>(from), frames_.end());
    }
    // Read under the same lock as the frames, so a true value means this batch reaches the last
    // one.
    batch.finished = finished_;
    return batch;
}

bool FrameFeed::stream_opened(std::size_t limit) {
    {
        const std::lock_guard lock(mutex_);
        if (open_streams_ >= limit) {
            return false;
        }
        ++open_streams_;
    }
    changed_.notify_all();
    return true;
}

void FrameFeed::stream_closed() {
    {
        const std::lock_guard lock(mutex_);
        --open_streams_;
    }
    changed_.notify_all();
}

bool FrameFeed::wait_streams_closed(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return open_streams_ == 0; });
}

bool FrameFeed::wait_stream_opened(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return open_streams_ > 0; });
}

void FrameFeed::set_paused(bool paused) {
    {
        const std::lock_guard lock(mutex_);
        paused_ = paused;
        // Steps left over from an earlier pause must not let the next one run on.
        steps_ = 0;
    }
    changed_.notify_all();
}

void FrameFeed::step() {
    {
        const std::lock_guard lock(mutex_);
        paused_ = true;
        ++steps_;
    }
    changed_.notify_all();
}

bool FrameFeed::paused() const {
    const std::lock_guard lock(mutex_);
    return paused_;
}

bool FrameFeed::wait_until_running(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return !paused_ || steps_ > 0; })) {
        return false;
    }
    // Only a paused match uses up a step: after two step() calls two waits pass and the third
    // blocks.
    if (paused_) {
        --steps_;
    }
    return true;
}

std::size_t FrameFeed::size() const {
    const std::lock_guard lock(mutex_);
    return frames_.size();
}

} // namespace gridarena
