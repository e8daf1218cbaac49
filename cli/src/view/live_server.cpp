#include "common/ready_set.hpp"
#include "view/frame_feed.hpp"
#include "view/live.hpp"
#include "view/viewer_server.hpp"

#include <chrono>
#include <iostream>

namespace gridarena {

namespace {

using namespace std::chrono_literals;

constexpr auto drain_time = 2000ms;
constexpr auto check_interval = 50ms; // how often a wait looks at the interrupt fd

bool readable(int fd) {
    return fd >= 0 && wait_ready(fd, Interest::Read, std::chrono::steady_clock::now());
}

class FeedLiveServer final : public LiveServer {
public:
    FeedLiveServer(std::shared_ptr<FrameFeed> feed, std::unique_ptr<ViewerServer> server,
                   LiveOptions options)
        : feed_(std::move(feed)), server_(std::move(server)), options_(std::move(options)) {}
    FeedLiveServer(const FeedLiveServer&) = delete;
    FeedLiveServer& operator=(const FeedLiveServer&) = delete;

    ~FeedLiveServer() override {
        // Give open pages a moment to receive the last frames and the end of the stream,
        // without holding the runner up for a stalled page.
        feed_->finish();
        feed_->wait_streams_closed(drain_time);
        server_->stop();
    }

    void publish_frame(std::string_view frame_line) override {
        feed_->publish(frame_line);
        // Paced so that a person can follow: the turn's delay counts from the previous frame,
        // so the bots' own thinking time is part of it. A stop cuts it short, and the wait
        // below with it.
        static_cast<void>(
            wait_ready(options_.interrupt_fd, Interest::Read, last_frame_ + options_.turn_delay));
        while (!feed_->wait_until_running(check_interval) && !readable(options_.interrupt_fd)) {
        }
        // A pause that lapsed because its pages went is said in the terminal too.
        const auto pause = feed_->pause_state();
        if (!pause.note.empty() && pause.version != noted_version_) {
            noted_version_ = pause.version;
            std::cerr << "gridarena: live viewer: " << pause.note << "\n";
        }
        last_frame_ = std::chrono::steady_clock::now();
    }

    void finish() override { feed_->finish(); }

    bool wait_for_page() override {
        while (!feed_->wait_stream_opened(check_interval)) {
            if (readable(options_.interrupt_fd)) {
                return false;
            }
        }
        last_frame_ = std::chrono::steady_clock::now();
        return true;
    }

    void serve_until_interrupted(const std::function<bool()>& stop_asked) override {
        feed_->finish();
        while (!wait_ready(options_.interrupt_fd, Interest::Read, std::nullopt) || !stop_asked()) {
        }
    }

    [[nodiscard]] std::string url() const override { return server_->url(); }

private:
    std::shared_ptr<FrameFeed> feed_;
    std::unique_ptr<ViewerServer> server_;
    LiveOptions options_;
    std::chrono::steady_clock::time_point last_frame_ = std::chrono::steady_clock::now();
    std::uint64_t noted_version_ = 0;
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
    return std::make_unique<FeedLiveServer>(std::move(feed), std::move(server), options);
}

} // namespace gridarena
