#include "common/ready_set.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <limits>
#include <poll.h>

namespace gridarena {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t no_key = std::numeric_limits<std::size_t>::max();

static_assert(static_cast<std::uint32_t>(Interest::Read) == EPOLLIN && EPOLLIN == POLLIN);
static_assert(static_cast<std::uint32_t>(Interest::Write) == EPOLLOUT && EPOLLOUT == POLLOUT);
static_assert(EPOLLERR == POLLERR && EPOLLHUP == POLLHUP);

// Milliseconds to the deadline for poll() and epoll_wait(), rounded up so that a wait never
// ends before it: -1 without a deadline, 0 for one that has passed.
int timeout_ms(Deadline deadline) {
    if (!deadline) {
        return -1;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

bool passed(Deadline deadline) {
    return deadline && Clock::now() >= *deadline;
}

} // namespace

bool Ready::readable() const {
    return (events & EPOLLIN) != 0;
}
bool Ready::writable() const {
    return (events & EPOLLOUT) != 0;
}
bool Ready::failed() const {
    return (events & EPOLLERR) != 0;
}

ReadySet::ReadySet(bool kept) : epoll_(::epoll_create1(EPOLL_CLOEXEC)), kept_(kept) {}

void ReadySet::want(std::size_t key, int fd, Interest interest) {
    if (fd < 0) {
        forget(key);
        return;
    }
    if (key >= entries_.size()) {
        entries_.resize(key + 1);
        events_.resize(entries_.size());
    }
    const auto events = static_cast<std::uint32_t>(interest);
    auto& e = entries_[key];
    e.wanted = true;
    if (e.fd == fd && e.events == events) {
        return;
    }
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = key;
    const auto number = static_cast<std::size_t>(fd);
    if (number >= key_of_fd_.size()) {
        key_of_fd_.resize(number + 1, no_key);
    }
    const std::size_t holder = key_of_fd_[number];
    if (e.fd != fd) {
        drop(key);
        if (holder != no_key && holder != key) {
            // The number is reused, or the descriptor changes keys: it moves here.
            entries_[holder].fd = -1;
            entries_[holder].events = 0;
        }
    }
    // A number closed since it was added is gone from the set: it is added again.
    if ((holder == no_key || ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, fd, &ev) != 0) &&
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev) != 0 && errno == EEXIST) {
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, fd, &ev);
    }
    key_of_fd_[number] = key;
    e.fd = fd;
    e.events = events;
}

void ReadySet::forget(std::size_t key) {
    if (key < entries_.size()) {
        drop(key);
        entries_[key].wanted = false;
    }
}

void ReadySet::drop(std::size_t key) {
    auto& e = entries_[key];
    if (e.fd >= 0) {
        // Fails harmlessly for a descriptor already closed, which left the set by itself.
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, e.fd, nullptr);
        key_of_fd_[static_cast<std::size_t>(e.fd)] = no_key;
    }
    e.fd = -1;
    e.events = 0;
}

bool ReadySet::wait(Deadline deadline, std::vector<Ready>& ready) {
    // A key not wanted this round has had its descriptor closed or is to be left alone.
    for (std::size_t key = 0; !kept_ && key < entries_.size(); ++key) {
        if (!entries_[key].wanted) {
            drop(key);
        }
        entries_[key].wanted = false;
    }
    ready.clear();
    int n = 0;
    do {
        n = ::epoll_wait(epoll_.get(), events_.data(), static_cast<int>(events_.size()),
                         timeout_ms(deadline));
        if (n < 0 && errno != EINTR) {
            return false;
        }
    } while (n < 0 || (n == 0 && deadline && !passed(deadline)));
    std::sort(events_.begin(), events_.begin() + n,
              [](const epoll_event& a, const epoll_event& b) { return a.data.u64 < b.data.u64; });
    for (int k = 0; k < n; ++k) {
        const auto key = static_cast<std::size_t>(events_[k].data.u64);
        // Still watched: a descriptor closed since is gone from the set.
        if (entries_[key].fd >= 0) {
            ready.push_back(Ready{key, events_[k].events});
        }
    }
    return true;
}

bool wait_ready(int fd, Interest interest, Deadline deadline) {
    for (;;) {
        pollfd entry{fd, static_cast<short>(interest), 0};
        const int n = ::poll(&entry, 1, timeout_ms(deadline));
        if (n > 0) {
            return true;
        }
        if ((n == 0 && (!deadline || passed(deadline))) || (n < 0 && errno != EINTR)) {
            return false;
        }
    }
}

} // namespace gridarena
