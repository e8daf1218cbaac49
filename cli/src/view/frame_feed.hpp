#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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

    /// Whether the match is held, and why it no longer is when a pause lapsed. `version` grows
    /// with every change, so that each page is told of each one.
    struct PauseState {
        bool paused = false;
        std::uint64_t version = 0;
        std::string note; // set when the last change was a pause that lapsed
    };

    struct Batch {
        std::vector<Frame> frames; // the frames from the asked index on
        bool finished = false;     // no frame will follow the last one of `frames`
        PauseState pause;
    };

    void publish(std::string_view frame_line);
    void finish();

    /// Returns at once when frames from `from` on exist, the match is over or the pause state
    /// is newer than `pause_seen`; otherwise waits up to `timeout` or until `stop` is set.
    [[nodiscard]] Batch wait_from(std::size_t from, std::chrono::milliseconds timeout,
                                  const std::atomic<bool>& stop, std::uint64_t pause_seen);
    [[nodiscard]] std::size_t size() const;
    /// Wakes every waiting reader, e.g. because the server stops.
    void wake_all();

    /// Page connections register, so that the end of a match can wait until they have it all;
    /// each gets a number the page names when it pauses the match. Nothing, and nothing
    /// registered, when `limit` connections are open already.
    [[nodiscard]] std::optional<std::uint64_t> stream_opened(std::size_t limit);
    void stream_closed(std::uint64_t page);
    /// Returns true when no connection is left, false after `timeout`.
    bool wait_streams_closed(std::chrono::milliseconds timeout);
    /// Returns true once a page connection is open, false after `timeout`.
    bool wait_stream_opened(std::chrono::milliseconds timeout);

    /// A page may hold the match: while paused, the runner waits after each frame until a page
    /// resumes it or asks for one more turn. The pause lasts while a page that paused (or, for
    /// a request that names no page, any page) is open; when the last one goes it lapses.
    void set_paused(bool paused, std::optional<std::uint64_t> page = std::nullopt);
    void step(std::optional<std::uint64_t> page = std::nullopt);
    [[nodiscard]] bool paused() const;
    [[nodiscard]] PauseState pause_state() const;
    /// Waits up to `timeout` for the match to be allowed on; true when it is (a step taken).
    bool wait_until_running(std::chrono::milliseconds timeout);

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Frame> frames_;
    bool finished_ = false;
    std::size_t open_streams_ = 0;
    std::uint64_t next_page_ = 1;
    std::set<std::uint64_t> open_pages_;
    bool paused_ = false;
    int steps_ = 0;                   // turns a paused match may still play
    std::set<std::uint64_t> holders_; // pages that paused the match, while they are open
    bool held_by_request_ = false;    // paused by a request that named no page
    std::uint64_t pause_version_ = 0;
    std::string pause_note_;

    void hold(std::optional<std::uint64_t> page);
    void changed_pause(std::string note = {});
};

} // namespace gridarena
