#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace gridarena {

struct LiveOptions {
    std::string host = "127.0.0.1";
    int port = 0; // 0 picks a free port
    std::filesystem::path run_dir;
};

/// Serves the viewer while a match runs and streams every frame to the connected pages.
/// `publish_frame` is called from the runner's event loop and must not block on slow pages.
class LiveServer {
public:
    virtual ~LiveServer() = default;
    virtual void publish_frame(std::string_view frame_line) = 0;
    /// Tells the pages that the match is over; frames already sent stay available.
    virtual void finish() = 0;
    [[nodiscard]] virtual std::string url() const = 0;
};

/// Starts the live server, or returns nullptr after printing why it could not.
[[nodiscard]] std::unique_ptr<LiveServer> start_live_server(const LiveOptions& options);

} // namespace gridarena
