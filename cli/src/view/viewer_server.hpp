#pragma once

#include "view/frame_feed.hpp"
#include "view/run_folder.hpp"

#include <atomic>
#include <expected>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <thread>

namespace gridarena {

class BoundedServer;

/// Serves the viewer's pages and one run: its replay file, or with a feed the frames of a match
/// that is being played, as server-sent events. A second run, when given, is served beside it
/// under api/beside/, for the page to show the two side by side.
class ViewerServer {
public:
    ViewerServer(RunFiles files, std::shared_ptr<FrameFeed> feed,
                 std::optional<RunFiles> beside = std::nullopt);
    ~ViewerServer();
    ViewerServer(const ViewerServer&) = delete;
    ViewerServer& operator=(const ViewerServer&) = delete;

    /// Binds (port 0 picks a free one) and serves from a thread of its own.
    [[nodiscard]] std::expected<void, std::string> start(const std::string& host, int port);
    void stop();
    [[nodiscard]] std::string url() const;

private:
    void add_routes();
    void add_guard();
    void add_page_routes();
    void add_run_routes(const std::string& prefix, const RunFiles& files);
    void add_live_routes();
    [[nodiscard]] nlohmann::json run_description() const;

    RunFiles files_;
    std::optional<RunFiles> beside_;
    std::shared_ptr<FrameFeed> feed_;
    std::unique_ptr<BoundedServer> server_;
    std::shared_ptr<std::atomic<bool>> stopping_;
    std::thread thread_;
    std::string url_;
    int port_ = 0; // read by the server's threads only after start() has set it
};

} // namespace gridarena
