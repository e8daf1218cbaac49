#include "view/viewer_server.hpp"

#include "view/assets.hpp"
#include "view/bounded_http.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <utility>

namespace gridarena {

namespace {

using namespace std::chrono_literals;

constexpr auto keep_alive_interval = 10s;
constexpr auto poll_interval = 250ms;
constexpr auto stream_close_time = 500ms;

// The viewer only answers GETs: a request may carry a body this small at most, and the cap is
// checked on the headers, before a byte of the body is read.
constexpr std::size_t max_request_body = std::size_t{16} * 1024;
// A live stream holds its connection's thread for the whole match; a few pages are all a person
// watches, and the other places stay free for the pages' other requests.
constexpr std::size_t max_live_streams = 16;
// Connections the kernel holds until they are accepted: a page's burst, or a flood that the
// server then sorts out, is taken in at once instead of retried a second later.
constexpr int listen_queue = 256;
constexpr std::size_t file_piece = std::size_t{64} * 1024;

bool body_too_large(const httplib::Request& request) {
    if (request.has_header("Transfer-Encoding")) {
        return true; // a chunked body has no length to check in advance
    }
    const auto length = request.get_header_value("Content-Length");
    if (length.empty()) {
        return false;
    }
    if (length.size() > 9 ||
        !std::ranges::all_of(length, [](char c) { return c >= '0' && c <= '9'; })) {
        return true;
    }
    return std::stoull(length) > max_request_body;
}

// A body given with set_content is compressed by httplib on every request, with brotli at its
// slowest level whenever the browser accepts it: seconds for a log of a few megabytes. Over the
// loopback the bytes are cheaper than any compression, so bodies go out through a provider of
// known length, which httplib sends as it is (a run's files go out the same way).
void send_uncompressed(httplib::Response& response, std::string_view body,
                       const std::string& content_type) {
    if (body.empty()) {
        response.set_content("", content_type);
        return;
    }
    response.set_content_provider(
        body.size(), content_type,
        [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            return sink.write(body.data() + offset, length);
        });
}

// A file of the run goes out in pieces read as they are sent, so each connection holds a
// piece of it, never the whole file: its size when opened, even if a running match adds to it.
void serve_file(httplib::Response& response, const RunFiles& files,
                const std::optional<std::filesystem::path>& path, const std::string& content_type) {
    if (!path) {
        response.status = 404;
        response.set_content("not part of this run\n", "text/plain");
        return;
    }
    auto opened = open_run_file(files, *path);
    if (!opened) {
        response.status = 404;
        response.set_content(opened.error() + "\n", "text/plain");
        return;
    }
    response.set_header("Cache-Control", "no-store");
    std::shared_ptr<const RunFile> file = std::move(*opened);
    if (file->size() == 0) {
        response.set_content("", content_type);
        return;
    }
    response.set_content_provider(
        file->size(), content_type,
        [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            std::array<char, file_piece> piece{};
            const auto got = file->read_at(offset, piece.data(), std::min(length, piece.size()));
            // A file cut short while it was sent ends the response early.
            return got && *got > 0 && sink.write(piece.data(), *got);
        });
}

// Frames are single lines, but a line break inside one must not end the event early: each line
// goes into a data field of its own, which the page joins again.
std::string sse_event(std::string_view name, std::size_t id, std::string_view data) {
    std::string event = "id: " + std::to_string(id) + "\nevent: ";
    event += name;
    event += "\ndata: ";
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] == '\r' || data[i] == '\n') {
            if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n') {
                ++i;
            }
            event += "\ndata: ";
        } else {
            event += data[i];
        }
    }
    event += "\n\n";
    return event;
}

// The page and the run are for this machine's browser only. Binding to 127.0.0.1 keeps other
// machines out; checking the Host header also keeps out pages of other sites that rename
// themselves to 127.0.0.1 (DNS rebinding) to read the run through the user's browser.
bool is_local_host(const std::string& host, int port) {
    const auto suffix = ":" + std::to_string(port);
    return host == "127.0.0.1" + suffix || host == "localhost" + suffix || host == "[::1]" + suffix;
}

// A reconnecting page names the last frame it has, so it gets only the ones it missed.
std::size_t first_missed_frame(const std::string& last_event_id) {
    if (last_event_id.empty()) {
        return 0;
    }
    try {
        return std::stoul(last_event_id) + 1;
    } catch (const std::exception&) {
        return 0;
    }
}

// One page's stream of the match: every frame from `next` on as it is published, a comment now
// and then so that idle connections stay open, and the end of the match. httplib calls it again
// and again until it returns false (the page went, the server stops) or the stream is done.
class LiveStream {
public:
    LiveStream(const std::shared_ptr<FrameFeed>& feed, std::shared_ptr<std::atomic<bool>> stopping,
               std::uint64_t page, std::size_t next)
        : feed_(feed), stopping_(std::move(stopping)), page_(page), next_(next),
          quiet_since_(std::make_shared<std::chrono::steady_clock::time_point>(
              std::chrono::steady_clock::now())),
          // httplib copies the provider; the connection counts as open until the last copy is
          // gone.
          open_(std::shared_ptr<void>(nullptr, [feed, page](void*) { feed->stream_closed(page); })),
          ended_(std::make_shared<bool>(false)),
          pause_sent_(std::make_shared<std::optional<std::uint64_t>>()) {}

    bool operator()(std::size_t, httplib::DataSink& sink) {
        if (*ended_) {
            sink.done();
            return true;
        }
        // A page that went is noticed here, not at the next keep-alive comment, so that its
        // place is free for the next page at once.
        if (!sink.is_writable()) {
            return false;
        }
        auto batch = feed_->wait_from(next_, poll_interval, *stopping_, pause_sent_->value_or(0));
        if (stopping_->load()) {
            return false;
        }
        // Every page hears of every pause and resume, whoever asked, and first of all its own
        // number, which it names when it pauses. Without an id, so that a reconnecting page still
        // names its last frame.
        if (*pause_sent_ != batch.pause.version) {
            *pause_sent_ = batch.pause.version;
            const nlohmann::json pause{
                {"paused", batch.pause.paused}, {"page", page_}, {"note", batch.pause.note}};
            if (!write(sink, "event: pause\ndata: " + pause.dump() + "\n\n")) {
                return false;
            }
        }
        for (const auto& frame : batch.frames) {
            if (!write(sink, sse_event("frame", next_, *frame))) {
                return false;
            }
            ++next_;
        }
        if (!keep_alive(sink, !batch.frames.empty())) {
            return false;
        }
        if (batch.finished && feed_->size() == next_) {
            // The run stays served after the match: the stream is complete here.
            *ended_ = true;
            if (!write(sink, sse_event("end", next_, "{}"))) {
                return false;
            }
            sink.done();
        }
        return true;
    }

private:
    static bool write(httplib::DataSink& sink, std::string_view text) {
        return sink.write(text.data(), text.size());
    }

    bool keep_alive(httplib::DataSink& sink, bool sent_something) {
        const auto now = std::chrono::steady_clock::now();
        if (sent_something) {
            *quiet_since_ = now;
        } else if (now - *quiet_since_ >= keep_alive_interval) {
            *quiet_since_ = now;
            return write(sink, ": still here\n\n");
        }
        return true;
    }

    std::shared_ptr<FrameFeed> feed_;
    std::shared_ptr<std::atomic<bool>> stopping_;
    std::uint64_t page_;
    std::size_t next_;
    std::shared_ptr<std::chrono::steady_clock::time_point> quiet_since_;
    std::shared_ptr<void> open_;
    std::shared_ptr<bool> ended_;
    std::shared_ptr<std::optional<std::uint64_t>> pause_sent_; // the version the page has
};

// The page a control request names (?page=N), when it names one.
std::optional<std::uint64_t> page_of(const httplib::Request& request) {
    const auto text = request.get_param_value("page");
    std::uint64_t page = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), page);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return page;
}

} // namespace

ViewerServer::ViewerServer(RunFiles files, std::shared_ptr<FrameFeed> feed,
                           std::optional<RunFiles> beside)
    : files_(std::move(files)), beside_(std::move(beside)), feed_(std::move(feed)),
      server_(std::make_unique<BoundedServer>(ConnectionLimits{})),
      stopping_(std::make_shared<std::atomic<bool>>(false)) {
    // The library sets SO_REUSEPORT by default: a second viewer on a port already in use then
    // binds too, and the kernel splits one page's requests between the two. SO_REUSEADDR
    // alone refuses a port in use and still takes one left waiting by a viewer that ended.
    server_->set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server_->set_payload_max_length(max_request_body);
    add_routes();
}

ViewerServer::~ViewerServer() {
    stop();
}

void ViewerServer::add_routes() {
    add_guard();
    add_page_routes();
    add_run_routes("/api/", files_);
    if (beside_) {
        add_run_routes("/api/beside/", *beside_);
    }
    if (feed_ != nullptr) {
        add_live_routes();
    }
}

// Every request passes here first: no bodies, and only the pages this server served itself.
void ViewerServer::add_guard() {
    server_->set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response) {
            if (body_too_large(request)) {
                response.status = 413;
                response.set_content("this viewer takes no request bodies\n", "text/plain");
                return httplib::Server::HandlerResponse::Handled;
            }
            if (is_local_host(request.get_header_value("Host"), port_)) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            response.status = 403;
            response.set_content("this viewer only answers pages it served itself\n", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        });
}

// The viewer's own files, built into the binary.
void ViewerServer::add_page_routes() {
    server_->Get("/", [](const httplib::Request&, httplib::Response& response) {
        const auto* page = find_asset("index.html");
        send_uncompressed(response, page->data, std::string(page->content_type));
    });
    // Browsers ask for an icon on their own; an empty answer keeps 404s out of their console.
    server_->Get("/favicon.ico", [](const httplib::Request&, httplib::Response& response) {
        response.status = 204;
    });
    for (const auto& asset : viewer_assets()) {
        server_->Get("/" + std::string(asset.path),
                     [&asset](const httplib::Request&, httplib::Response& response) {
                         response.set_header("Cache-Control", "no-cache");
                         send_uncompressed(response, asset.data, std::string(asset.content_type));
                     });
    }
}

nlohmann::json ViewerServer::run_description() const {
    nlohmann::json run{{"live", feed_ != nullptr}};
    // In live mode the frames come from the event stream; the log and transcripts grow.
    const auto url_if = [](bool present, const char* url) {
        return present ? nlohmann::json(url) : nlohmann::json();
    };
    run["replay"] = url_if(feed_ == nullptr && files_.replay, "api/replay");
    run["events"] = url_if(feed_ != nullptr, "api/live");
    run["log"] = url_if(files_.server_log.has_value(), "api/log");
    run["results"] = url_if(files_.results.has_value(), "api/results");
    run["match"] = url_if(files_.match.has_value(), "api/match");
    run["bots"] = bot_transcripts(files_);
    run["folder"] =
        files_.folder.empty() ? nlohmann::json() : nlohmann::json(files_.folder.string());
    run["paused"] = feed_ != nullptr && feed_->paused();
    if (beside_) {
        run["beside"] = "api/beside/run";
    }
    return run;
}

namespace {

// What the page is told of the run served beside the first: a finished run's files.
nlohmann::json beside_description(const RunFiles& files) {
    const auto url_if = [](bool present, const char* url) {
        return present ? nlohmann::json(url) : nlohmann::json();
    };
    return nlohmann::json{
        {"live", false},
        {"replay", url_if(files.replay.has_value(), "api/beside/replay")},
        {"log", url_if(files.server_log.has_value(), "api/beside/log")},
        {"results", url_if(files.results.has_value(), "api/beside/results")},
        {"match", url_if(files.match.has_value(), "api/beside/match")},
        {"bots", bot_transcripts(files)},
        {"folder", files.folder.empty() ? nlohmann::json() : nlohmann::json(files.folder.string())},
    };
}

} // namespace

// A run under `prefix`: what it holds, and each of its files. `files` lives as long as the
// server.
void ViewerServer::add_run_routes(const std::string& prefix, const RunFiles& files) {
    const bool first = &files == &files_;
    server_->Get(
        prefix + "run", [this, first](const httplib::Request&, httplib::Response& response) {
            response.set_header("Cache-Control", "no-store");
            response.set_content((first ? run_description() : beside_description(*beside_)).dump(),
                                 "application/json");
        });
    const auto file_route = [this, &files,
                             &prefix](const std::string& route,
                                      const std::optional<std::filesystem::path> RunFiles::*file,
                                      const char* content_type) {
        server_->Get(prefix + route, [&files, file, content_type](const httplib::Request&,
                                                                  httplib::Response& response) {
            serve_file(response, files, files.*file, content_type);
        });
    };
    // Sent as bytes: the page tells a gzip-compressed replay by its first two bytes.
    file_route("replay", &RunFiles::replay, "application/octet-stream");
    file_route("log", &RunFiles::server_log, "text/plain; charset=utf-8");
    file_route("results", &RunFiles::results, "application/json");
    file_route("match", &RunFiles::match, "application/json");
    const auto bot_route = [this, &files, &prefix](const std::string& route, auto path_of) {
        server_->Get(prefix + route, [&files, path_of](const httplib::Request& request,
                                                       httplib::Response& response) {
            const std::string bot = request.matches[1];
            if (!is_safe_bot_name(bot) || files.folder.empty()) {
                response.status = 404;
                return;
            }
            serve_file(response, files, path_of(files, bot), "text/plain; charset=utf-8");
        });
    };
    bot_route(R"(botlog/([A-Za-z0-9_.\-]+))", bot_log_path);
    // A transcript goes out whole, not in pieces: it may be unpacked and have the run's map put
    // back into it.
    server_->Get(prefix + R"(io/([A-Za-z0-9_.\-]+))",
                 [&files](const httplib::Request& request, httplib::Response& response) {
                     const std::string bot = request.matches[1];
                     if (!is_safe_bot_name(bot) || files.folder.empty()) {
                         response.status = 404;
                         return;
                     }
                     auto text = read_transcript(files, bot);
                     if (!text) {
                         response.status = 404;
                         response.set_content(text.error() + "\n", "text/plain");
                         return;
                     }
                     response.set_header("Cache-Control", "no-store");
                     auto body = std::make_shared<const std::string>(std::move(*text));
                     if (body->empty()) {
                         response.set_content("", "text/plain; charset=utf-8");
                         return;
                     }
                     response.set_content_provider(
                         body->size(), "text/plain; charset=utf-8",
                         [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             return sink.write(body->data() + offset, length);
                         });
                 });
}

// The match being played: its frames as server-sent events, and pausing it.
void ViewerServer::add_live_routes() {
    // Pause, resume or one more turn of the match being played. Only the viewer's own pages send
    // the header; a form of another site cannot, and a script of another site would have to ask
    // first (CORS), which this server never allows.
    server_->Post(
        "/api/live/control", [this](const httplib::Request& request, httplib::Response& response) {
            const auto action = request.get_param_value("action");
            if (request.get_header_value("X-Gridarena") != "control") {
                response.status = 403;
                response.set_content("control requests come from the viewer's own page\n",
                                     "text/plain");
                return;
            }
            if (action == "pause") {
                feed_->set_paused(true, page_of(request));
            } else if (action == "resume") {
                feed_->set_paused(false);
            } else if (action == "step") {
                feed_->step(page_of(request));
            } else {
                response.status = 400;
                response.set_content("action must be pause, resume or step\n", "text/plain");
                return;
            }
            response.set_header("Cache-Control", "no-store");
            response.set_content(nlohmann::json{{"paused", feed_->paused()}}.dump(),
                                 "application/json");
        });
    server_->Get("/api/live", [this](const httplib::Request& request, httplib::Response& response) {
        response.set_header("Cache-Control", "no-store");
        const auto page = feed_->stream_opened(max_live_streams);
        if (!page) {
            response.status = 503;
            response.set_header("Retry-After", "5");
            response.set_content("too many live pages are open; close one and reload this one\n",
                                 "text/plain");
            return;
        }
        response.set_header("X-Accel-Buffering", "no");
        response.set_chunked_content_provider(
            "text/event-stream",
            LiveStream(feed_, stopping_, *page,
                       first_missed_frame(request.get_header_value("Last-Event-ID"))));
    });
}

std::expected<void, std::string> ViewerServer::start(const std::string& host, int port) {
    int bound = port;
    if (port == 0) {
        bound = server_->bind_to_any_port(host);
        if (bound <= 0) {
            return std::unexpected("cannot listen on " + host);
        }
    } else if (!server_->bind_to_port(host, port)) {
        return std::unexpected("cannot listen on " + host + ":" + std::to_string(port) +
                               " (in use?)");
    }
    server_->set_listen_queue(listen_queue);
    port_ = bound;
    url_ = "http://" + host + ":" + std::to_string(bound) + "/";
    auto ended = std::make_shared<std::atomic<bool>>(false);
    thread_ = std::thread([this, ended] {
        server_->listen_after_bind();
        ended->store(true);
    });
    // stop() only reaches a server whose accept loop runs, so do not return before it does.
    while (!server_->is_running() && !ended->load()) {
        std::this_thread::sleep_for(1ms);
    }
    if (ended->load()) {
        thread_.join();
        return std::unexpected("cannot serve on " + url_);
    }
    return {};
}

void ViewerServer::stop() {
    stopping_->store(true);
    if (feed_ != nullptr) {
        feed_->wake_all();
        // Streams end their responses on their own when woken; give them that moment.
        (void)feed_->wait_streams_closed(stream_close_time);
    }
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

std::string ViewerServer::url() const {
    return url_;
}

} // namespace gridarena
