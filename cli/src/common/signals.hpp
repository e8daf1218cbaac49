#pragma once

#include "common/unique_fd.hpp"

#include <csignal>
#include <initializer_list>
#include <vector>

namespace gridarena {

/// Blocks the given signals for the whole process and delivers them through a descriptor that
/// poll() can wait on. Create it before starting any thread so every thread inherits the mask;
/// the previous mask and actions come back when it goes away. Children started through
/// ChildProcess get an empty mask.
class BlockedSignals {
public:
    explicit BlockedSignals(std::initializer_list<int> signals);
    BlockedSignals(const BlockedSignals&) = delete;
    BlockedSignals& operator=(const BlockedSignals&) = delete;
    ~BlockedSignals();

    [[nodiscard]] int fd() const { return fd_.get(); }
    /// The signals that arrived since the last call (never blocks).
    std::vector<int> take();

private:
    sigset_t previous_{};
    UniqueFd fd_;
    bool blocks_sigpipe_ = false;
};

} // namespace gridarena
