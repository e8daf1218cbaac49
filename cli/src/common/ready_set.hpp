#pragma once

#include "common/unique_fd.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <sys/epoll.h>
#include <vector>

namespace gridarena {

/// When a wait gives up; none: it waits as long as it takes.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

/// What a descriptor is waited for. An error or a hang-up ends a wait whatever was asked: the
/// read or write that follows says which it was.
enum class Interest : std::uint32_t { None = 0, Read = 1U << 0, Write = 1U << 2 };

/// A descriptor that is ready, under the key it was wanted with.
struct Ready {
    std::size_t key = 0;
    std::uint32_t events = 0;

    [[nodiscard]] bool readable() const;
    [[nodiscard]] bool writable() const;
    /// An error on the descriptor, as a pipe whose reader has gone away reports it.
    [[nodiscard]] bool failed() const;
};

/// Descriptors waited on together, each under a key the caller chooses. The set is an epoll
/// instance told only what changed since the last round, so that a round of waiting costs the
/// same with three descriptors or two hundred.
///
/// Every round the caller wants the descriptors it waits on; one not wanted again before a
/// wait leaves the set. A key stands for one open descriptor: one closed and replaced by
/// another of the same number under the same key before the next wait must be forgotten first.
class ReadySet {
public:
    /// With `kept`, a key stays in the set until it is wanted otherwise or forgotten, so that a
    /// caller with many descriptors tells it only what changed: a wait then costs the same
    /// with a thousand keys as with three. Its caller forgets a key before the descriptor
    /// closes, or in the same round, before any other key is wanted.
    explicit ReadySet(bool kept = false);
    /// False when the system gave no epoll instance (errno says why).
    [[nodiscard]] bool valid() const { return epoll_.valid(); }

    /// Watches `fd` under `key` in the next wait.
    void want(std::size_t key, int fd, Interest interest);
    /// Takes `key` out of the set at once, while its descriptor is still open.
    void forget(std::size_t key);

    /// Waits until a wanted descriptor is ready or the deadline passes; `ready` holds the ready
    /// ones in key order, none when the deadline passed. A signal does not end the wait. False
    /// when the system refuses to wait (errno says why).
    [[nodiscard]] bool wait(Deadline deadline, std::vector<Ready>& ready);

private:
    struct Entry {
        int fd = -1;
        std::uint32_t events = 0;
        bool wanted = false;
    };

    void drop(std::size_t key);

    UniqueFd epoll_;
    bool kept_ = false;
    std::vector<Entry> entries_;
    // The key each descriptor number is watched under, so that a number closed and reused
    // under another key is moved, never removed from under its new owner.
    std::vector<std::size_t> key_of_fd_;
    std::vector<epoll_event> events_ = std::vector<epoll_event>(1); // room for every key at once
};

/// Waits for one descriptor: true when it is ready (or has an error or a hang-up) before the
/// deadline. A signal does not end the wait; a descriptor below 0 never becomes ready.
[[nodiscard]] bool wait_ready(int fd, Interest interest, Deadline deadline);

} // namespace gridarena
