#pragma once

#include "ladder/credentials.hpp"
#include "ladder/match_files.hpp"
#include "ladder/store.hpp"
#include "ladder/upload.hpp"

#include <expected>
#include <memory>
#include <string>
#include <thread>

namespace gridarena {
class BoundedServer;
}

namespace gridarena::ladder {

/// How the web front is reached.
struct WebSettings {
    std::string host = "127.0.0.1";
    int port = 8080;
    /// Behind a reverse proxy: the client's address is the last X-Forwarded-For entry, and
    /// cookies are marked Secure when the proxy says the page came over HTTPS.
    bool behind_proxy = false;
    UploadLimits uploads;
    std::int64_t session_seconds = 30LL * 24 * 3600;
};

/// The ladder's web front: its pages, the JSON API they and `gridarena ladder submit` use, and
/// each match's replay in the viewer. Every state-changing request carries a CSRF token (or an
/// API token); author-only data goes to its author and the organisers only.
class LadderWeb {
public:
    LadderWeb(Store& store, LadderFolder folder, WebSettings settings);
    ~LadderWeb();
    LadderWeb(const LadderWeb&) = delete;
    LadderWeb& operator=(const LadderWeb&) = delete;

    /// Binds (port 0 picks a free one) and serves from threads of its own.
    [[nodiscard]] std::expected<void, std::string> start();
    void stop();
    [[nodiscard]] std::string url() const { return url_; }

private:
    class Routes;

    Store& store_;
    LadderFolder folder_;
    WebSettings settings_;
    std::unique_ptr<BoundedServer> server_;
    std::unique_ptr<Routes> routes_;
    std::thread thread_;
    std::string url_;
};

} // namespace gridarena::ladder
