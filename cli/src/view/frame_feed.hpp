#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace gridarena {

/// The frames of a running match, shared between the runner (which appends) and the page
/// connections (which read). Appending only takes a short lock, so the runner never waits on a
/// page.
class FrameFeed {
public:
    using Frame = std::shared_ptr<const std::string>;

    struct Batch {
        std::vector<Frame> frames; // the frames from the asked index on
        bool finished = false;     // no frame will follow the last one of `frames`
    };

    void publish(std::string_view frame_line);
    void finish();

    /// Returns at once when frames from `from` on exist or the match is over; otherwise waits up
    /// to `timeout` or until `stop` is set.
    [[nodiscard]] Batch wait_from(std::size_t from, std::chrono::milliseconds timeout,
                                  const std::atomic<bool>& stop);
    [[nodiscard]] std::size_t size() const;
    /// Wakes every waiting reader, e.g. because the server stops.
    void wake_all();

    /// Page connections register, so that the end of a match can wait until they have it all.
    /// False, and nothing registered, when `limit` connections are open already.
    [[nodiscard]] bool stream_opened(std::size_t limit);
    void stream_closed();
    /// Returns true when no connection is left, false after `timeout`.
    bool wait_streams_closed(std::chrono::milliseconds timeout);
    /// Returns true once a page connection is open, false after `timeout`.
    bool wait_stream_opened(std::chrono::milliseconds timeout);

    /// A page may hold the match: while paused, the runner waits after each frame until the
    /// page resumes it or asks for one more turn.
    void set_paused(bool paused);
    void step();
    [[nodiscard]] bool paused() const;
    /// Waits up to `timeout` for the match to be allowed on; true when it is (a step taken).
    bool wait_until_running(std::chrono::milliseconds timeout);

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Frame> frames_;
    bool finished_ = false;
    std::size_t open_streams_ = 0;
    bool paused_ = false;
    int steps_ = 0; // turns a paused match may still play
};

} // namespace gridarena
