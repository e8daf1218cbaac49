#include "view/frame_feed.hpp"
#include "view/live.hpp"
#include "view/viewer_server.hpp"

#include <chrono>
#include <iostream>

namespace gridarena {

namespace {

constexpr std::chrono::milliseconds drain_time{2000};

class FeedLiveServer final : public LiveServer {
public:
    FeedLiveServer(std::shared_ptr<FrameFeed> feed, std::unique_ptr<ViewerServer> server)
        : feed_(std::move(feed)), server_(std::move(server)) {}
    FeedLiveServer(const FeedLiveServer&) = delete;
    FeedLiveServer& operator=(const FeedLiveServer&) = delete;

    ~FeedLiveServer() override {
        // The runner ends right after the match: give open pages a moment to receive the last
        // frames and the end of the stream, without holding the runner up for a stalled page.
        feed_->finish();
        feed_->wait_streams_closed(drain_time);
        server_->stop();
    }

    void publish_frame(std::string_view frame_line) override { feed_->publish(frame_line); }
    void finish() override { feed_->finish(); }
    [[nodiscard]] std::string url() const override { return server_->url(); }

private:
    std::shared_ptr<FrameFeed> feed_;
    std::unique_ptr<ViewerServer> server_;
};

} // namespace

std::unique_ptr<LiveServer> start_live_server(const LiveOptions& options) {
    auto feed = std::make_shared<FrameFeed>();
    auto server = std::make_unique<ViewerServer>(live_run_files(options.run_dir), feed);
    if (auto started = server->start(options.host, options.port); !started) {
        std::cerr << "gridarena: cannot start the live viewer: " << started.error()
                  << "; choose another port with --live-port\n";
        return nullptr;
    }
    return std::make_unique<FeedLiveServer>(std::move(feed), std::move(server));
}

} // namespace gridarena
