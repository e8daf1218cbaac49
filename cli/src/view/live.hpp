#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace gridarena {

struct LiveOptions {
    std::string host = "127.0.0.1";
    int port = 0; // 0 picks a free port
    std::filesystem::path run_dir;
    std::chrono::milliseconds turn_delay{0}; // the least time between two frames
    int interrupt_fd = -1; // readable when the user wants to stop (signals): waits end then
};

/// Serves the viewer while a match runs and streams every frame to the connected pages.
/// `publish_frame` is called from the runner's event loop and must not block on slow pages.
class LiveServer {
public:
    virtual ~LiveServer() = default;
    /// Hands the frame to the pages, then holds the runner for the rest of the turn's delay and
    /// for as long as a page has paused the match (until the interrupt fd is readable).
    virtual void publish_frame(std::string_view frame_line) = 0;
    /// Tells the pages that the match is over; frames already sent stay available.
    virtual void finish() = 0;
    /// Waits until a page has connected; false when interrupted first.
    [[nodiscard]] virtual bool wait_for_page() = 0;
    /// Keeps serving the finished run until the interrupt fd is readable and `stop_asked`,
    /// called then, says that what arrived is a request to stop: other signals (a child that
    /// ends late, a page gone in the middle of a download) must not end the serving.
    virtual void serve_until_interrupted(const std::function<bool()>& stop_asked) = 0;
    [[nodiscard]] virtual std::string url() const = 0;
};

/// Starts the live server, or returns nullptr after printing why it could not.
[[nodiscard]] std::unique_ptr<LiveServer> start_live_server(const LiveOptions& options);

} // namespace gridarena
