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
                                      const std::atomic<bool>& stop, std::uint64_t pause_seen) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] {
        return frames_.size() > from || finished_ || stop.load() || pause_version_ != pause_seen;
    });
    Batch batch;
    if (frames_.size() > from) {
        batch.frames.assign(frames_.begin() + static_cast<std::ptrdiff_t>(from), frames_.end());
    }
    batch.finished = finished_;
    batch.pause = {paused_, pause_version_, pause_note_};
    return batch;
}

std::optional<std::uint64_t> FrameFeed::stream_opened(std::size_t limit) {
    std::uint64_t page = 0;
    {
        const std::lock_guard lock(mutex_);
        if (open_streams_ >= limit) {
            return std::nullopt;
        }
        ++open_streams_;
        page = next_page_++;
        open_pages_.insert(page);
    }
    changed_.notify_all();
    return page;
}

void FrameFeed::stream_closed(std::uint64_t page) {
    {
        const std::lock_guard lock(mutex_);
        --open_streams_;
        open_pages_.erase(page);
        holders_.erase(page);
        // Nobody is left to resume a match held for pages that went: it goes on.
        const bool held = !holders_.empty() || (held_by_request_ && open_streams_ > 0);
        if (paused_ && !held) {
            paused_ = false;
            steps_ = 0;
            held_by_request_ = false;
            changed_pause("the pause lapsed: no page that paused the match is open any more");
        }
    }
    changed_.notify_all();
}

// Called with the lock held.
void FrameFeed::changed_pause(std::string note) {
    ++pause_version_;
    pause_note_ = std::move(note);
}

// Called with the lock held. A request that names no open page (none, one gone already, a
// number made up) holds the match like a request of no page: while any page is open.
void FrameFeed::hold(std::optional<std::uint64_t> page) {
    if (page && open_pages_.contains(*page)) {
        holders_.insert(*page);
    } else {
        held_by_request_ = true;
    }
}

FrameFeed::PauseState FrameFeed::pause_state() const {
    const std::lock_guard lock(mutex_);
    return {paused_, pause_version_, pause_note_};
}

bool FrameFeed::wait_streams_closed(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return open_streams_ == 0; });
}

bool FrameFeed::wait_stream_opened(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return open_streams_ > 0; });
}

void FrameFeed::set_paused(bool paused, std::optional<std::uint64_t> page) {
    {
        const std::lock_guard lock(mutex_);
        paused_ = paused;
        steps_ = 0;
        if (paused) {
            hold(page);
        } else {
            holders_.clear();
            held_by_request_ = false;
        }
        changed_pause();
    }
    changed_.notify_all();
}

void FrameFeed::step(std::optional<std::uint64_t> page) {
    {
        const std::lock_guard lock(mutex_);
        paused_ = true;
        ++steps_;
        hold(page);
        changed_pause();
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
