#include "view/bounded_http.hpp"

#include "common/ready_set.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace gridarena {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {
constexpr auto eviction_check = 50ms; // how often a connection past the bound looks for room
}

// One accepted connection, from its thread's start to the close of its socket.
struct Connection {
    Connection(int socket, Clock::time_point opened, Clock::duration request_time)
        : socket(socket), opened(opened), deadline(opened + request_time) {}

    const int socket;
    const Clock::time_point opened;
    const Clock::time_point deadline; // for the request's headers
    std::atomic<bool> arrived{false}; // the headers are in: the request is being answered
    bool closed = false;              // shut down to make room (guarded by the registry)
};

// The open connections, so that one waiting for its request can be closed to make room. A
// connection leaves before its socket is closed: a socket shut down from here is never one
// whose number the kernel has already given to a newer connection.
class ConnectionRegistry {
public:
    void add(Connection& connection) {
        const std::lock_guard lock(mutex_);
        connections_.push_back(&connection);
    }

    void remove(Connection& connection) {
        const std::lock_guard lock(mutex_);
        std::erase(connections_, &connection);
    }

    /// Shuts down the connection that has waited longest for its request, if one opened before
    /// `opened_before`; false when none did.
    bool close_oldest_waiting(Clock::time_point opened_before) {
        const std::lock_guard lock(mutex_);
        Connection* oldest = nullptr;
        for (auto* connection : connections_) {
            if (!connection->arrived && !connection->closed && connection->opened < opened_before &&
                (oldest == nullptr || connection->opened < oldest->opened)) {
                oldest = connection;
            }
        }
        if (oldest == nullptr) {
            return false;
        }
        oldest->closed = true;
        ::shutdown(oldest->socket, SHUT_RDWR);
        return true;
    }

    void close_all_waiting() {
        const std::lock_guard lock(mutex_);
        for (auto* connection : connections_) {
            if (!connection->arrived && !connection->closed) {
                connection->closed = true;
                ::shutdown(connection->socket, SHUT_RDWR);
            }
        }
    }

private:
    std::mutex mutex_;
    std::vector<Connection*> connections_;
};

namespace {

// True when the socket became ready (or has an error or hang-up, which a read or write then
// reports) within `timeout`.
bool wait_for(int socket, Interest interest, Clock::duration timeout) {
    return wait_ready(socket, interest, Clock::now() + timeout);
}

void address_of(int socket, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    if ((peer ? ::getpeername(socket, raw, &length) : ::getsockname(socket, raw, &length)) != 0) {
        return;
    }
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (address.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &in->sin_addr, text.data(), text.size());
        port = ntohs(in->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* in = reinterpret_cast<const sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &in->sin6_addr, text.data(), text.size());
        port = ntohs(in->sin6_port);
    }
    ip = text.data();
}

// The socket of one connection as httplib reads and writes it. Until the blank line that ends
// the request's headers has gone through it, reads end at the connection's deadline; after that
// each read and write has its own timeout. Writes never block past their timeout, even for a
// client that takes a little now and then.
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(Connection& connection, const ConnectionLimits& limits)
        : connection_(connection), limits_(limits) {}

    [[nodiscard]] bool is_readable() const override {
        return begin_ < end_ || wait_for(connection_.socket, Interest::Read, read_time_left());
    }

    [[nodiscard]] bool is_writable() const override {
        return wait_for(connection_.socket, Interest::Write, limits_.write_timeout) && peer_open();
    }

    ssize_t read(char* out, std::size_t size) override {
        if (begin_ == end_) {
            const auto got = receive();
            if (got <= 0) {
                return got;
            }
            begin_ = 0;
            end_ = static_cast<std::size_t>(got);
        }
        const auto count = std::min(size, end_ - begin_);
        note_headers(std::string_view(buffer_.data() + begin_, count));
        std::memcpy(out, buffer_.data() + begin_, count);
        begin_ += count;
        return static_cast<ssize_t>(count);
    }

    ssize_t write(const char* data, std::size_t size) override {
        std::size_t done = 0;
        while (done < size) {
            if (!wait_for(connection_.socket, Interest::Write, limits_.write_timeout)) {
                return -1;
            }
            const auto sent =
                ::send(connection_.socket, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
                continue;
            }
            if (sent < 0) {
                return -1;
            }
            done += static_cast<std::size_t>(sent);
        }
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        address_of(connection_.socket, true, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        address_of(connection_.socket, false, ip, port);
    }
    [[nodiscard]] socket_t socket() const override { return connection_.socket; }

private:
    [[nodiscard]] Clock::duration read_time_left() const {
        if (connection_.arrived) {
            return limits_.read_timeout;
        }
        return std::clamp<Clock::duration>(connection_.deadline - Clock::now(), 0ms,
                                           limits_.read_timeout);
    }

    // A reader that has closed its end is gone even while its socket can still take bytes.
    [[nodiscard]] bool peer_open() const {
        char byte = 0;
        const auto got = ::recv(connection_.socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return got > 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
    }

    ssize_t receive() {
        for (;;) {
            const auto left = read_time_left();
            if (left <= 0ms || !wait_for(connection_.socket, Interest::Read, left)) {
                return -1;
            }
            const auto got =
                ::recv(connection_.socket, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
            if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
                continue;
            }
            return got;
        }
    }

    // The headers end with an empty line; a line ends with "\n", a "\r" before it is not part
    // of it.
    void note_headers(std::string_view bytes) {
        if (connection_.arrived) {
            return;
        }
        for (const char c : bytes) {
            if (c == '\n') {
                if (line_length_ == 0 && lines_ > 0) {
                    connection_.arrived = true;
                    return;
                }
                ++lines_;
                line_length_ = 0;
            } else if (c != '\r') {
                ++line_length_;
            }
        }
    }

    Connection& connection_;
    const ConnectionLimits& limits_;
    std::array<char, 4096> buffer_{};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::size_t lines_ = 0;
    std::size_t line_length_ = 0;
};

// Said to a connection that finds every place taken. Its request is read away first, briefly,
// so that closing does not reset the connection before the client has read the answer.
void answer_busy(int socket, const ConnectionLimits& limits) {
    constexpr std::string_view body = "the viewer is busy; try again in a moment\n";
    const auto answer = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\n"
                        "Content-Length: " +
                        std::to_string(body.size()) +
                        "\r\nRetry-After: 1\r\nConnection: close\r\n\r\n" + std::string(body);
    Connection connection(socket, Clock::now(), 500ms);
    ConnectionStream stream(connection, limits);
    if (stream.write(answer.data(), answer.size()) > 0) {
        ::shutdown(socket, SHUT_WR);
        std::array<char, 4096> ignored{};
        while (stream.read(ignored.data(), ignored.size()) > 0) {
        }
    }
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
}

// A thread per connection: httplib's own pool has a fixed number of workers that a few slow
// clients or open event streams use up. A connection that finds every place taken waits for one
// on its own thread, so the accept loop goes on taking connections; only when `limits.waiting`
// of them wait at once does the accept loop wait too, and the kernel's listen queue holds the
// connections that follow.
class ConnectionThreads final : public httplib::TaskQueue {
public:
    ConnectionThreads(std::shared_ptr<ConnectionRegistry> registry, const ConnectionLimits& limits)
        : registry_(std::move(registry)), limits_(limits) {}
    ~ConnectionThreads() override { ConnectionThreads::shutdown(); }
    ConnectionThreads(const ConnectionThreads&) = delete;
    ConnectionThreads& operator=(const ConnectionThreads&) = delete;

    void enqueue(std::function<void()> fn) override {
        std::unique_lock lock(mutex_);
        if (!has_place()) {
            registry_->close_oldest_waiting(Clock::now() - limits_.slow_after);
        }
        if (has_place()) {
            ++running_;
            lock.unlock();
            std::thread([this, fn = std::move(fn)] { run(fn, true); }).detach();
            return;
        }
        changed_.wait(lock, [this] { return waiting_ < limits_.waiting; });
        ++waiting_;
        lock.unlock();
        std::thread([this, fn = std::move(fn)] { run(fn, wait_for_place()); }).detach();
    }

    void shutdown() override {
        registry_->close_all_waiting();
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return running_ == 0 && waiting_ == 0; });
    }

    // httplib hands each connection over as a bare call; this tells it, on the connection's own
    // thread, whether the connection got a place.
    static thread_local bool refused_here;

private:
    [[nodiscard]] bool has_place() const { return running_ < limits_.connections; }

    // Closes slow clients one by one as they become old enough, so that this connection takes
    // the place of the first of them; true once it has a place.
    bool wait_for_place() {
        std::unique_lock lock(mutex_);
        const auto until = Clock::now() + limits_.queue_wait;
        while (!has_place() && Clock::now() < until) {
            registry_->close_oldest_waiting(Clock::now() - limits_.slow_after);
            changed_.wait_for(lock, eviction_check, [this] { return has_place(); });
        }
        if (!has_place()) {
            return false; // still counted as waiting while it is answered
        }
        --waiting_;
        ++running_;
        changed_.notify_all();
        return true;
    }

    void run(const std::function<void()>& fn, bool placed) {
        refused_here = !placed;
        fn();
        const std::lock_guard done(mutex_);
        --(placed ? running_ : waiting_);
        changed_.notify_all();
    }

    std::shared_ptr<ConnectionRegistry> registry_;
    ConnectionLimits limits_;
    std::size_t running_ = 0;
    std::size_t waiting_ = 0; // past the bound: waiting for a place, or being answered 503
    std::mutex mutex_;
    std::condition_variable changed_;
};

thread_local bool ConnectionThreads::refused_here = false;

} // namespace

BoundedServer::BoundedServer(const ConnectionLimits& limits)
    : registry_(std::make_shared<ConnectionRegistry>()), limits_(limits) {
    new_task_queue = [registry = registry_, limits] {
        return new ConnectionThreads(registry, limits);
    };
}

void BoundedServer::set_listen_queue(int length) {
    // Listening again on a listening socket only changes the length of its queue.
    if (svr_sock_ != INVALID_SOCKET) {
        ::listen(svr_sock_, length);
    }
}

bool BoundedServer::process_and_close_socket(socket_t socket) {
    if (ConnectionThreads::refused_here) {
        answer_busy(socket, limits_);
        return false;
    }
    Connection connection(socket, Clock::now(), limits_.request_time);
    registry_->add(connection);
    bool served = false;
    {
        ConnectionStream stream(connection, limits_);
        // One request per connection: a refused request's unread body is never taken for the
        // next request, and no connection waits idle for a second one.
        bool closed_by_client = false;
        served = process_request(stream, true, closed_by_client, nullptr);
    }
    registry_->remove(connection);
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
    return served;
}

} // namespace gridarena
