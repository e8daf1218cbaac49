#pragma once

#include <chrono>
#include <cstddef>
#include <httplib.h>
#include <memory>

namespace gridarena {

/// How much of the viewer's process its clients may take.
struct ConnectionLimits {
    std::size_t connections = 128; // served at once, each by a thread of its own
    std::size_t waiting = 16;      // past the bound: waiting for a place, or answered "busy"
    std::chrono::milliseconds request_time{5000}; // for a request's line and headers to arrive
    std::chrono::milliseconds read_timeout{5000}; // for each read once the headers are in
    std::chrono::milliseconds write_timeout{5000};
    // A connection still without its whole request after this long may be closed to make room;
    // a younger one may only not have been read yet.
    std::chrono::milliseconds slow_after{1000};
    std::chrono::milliseconds queue_wait{2000}; // a connection past the bound waits for a place
};

class ConnectionRegistry;

/// An HTTP server that serves one request per connection, a thread each, within `limits`.
/// A connection whose request has not arrived whole within `request_time` is closed, however
/// slowly it trickles in. When every place is taken, the connection that has waited longest for
/// its request (at least `slow_after`) is closed to make room; if none does (all are being
/// answered), a new one waits up to `queue_wait` for a place and is then answered 503.
class BoundedServer final : public httplib::Server {
public:
    explicit BoundedServer(const ConnectionLimits& limits);

    /// After a bind: lets this many connections wait in the kernel to be accepted, more than the
    /// library's few, so that a burst of them is taken in instead of retried for seconds.
    void set_listen_queue(int length);

private:
    bool process_and_close_socket(socket_t socket) override;

    std::shared_ptr<ConnectionRegistry> registry_;
    ConnectionLimits limits_;
};

} // namespace gridarena
