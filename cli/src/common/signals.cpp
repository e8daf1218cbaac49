/*
 * Turns blocked signals into data read from a signalfd. The constructor blocks the set and opens
 * the descriptor, take() drains it, and the destructor closes it before restoring the saved mask.
 */
#include "common/signals.hpp"

#include <sys/signalfd.h>
#include <unistd.h>

namespace gridarena {

BlockedSignals::BlockedSignals(std::initializer_list<int> signals) {
    sigset_t set;
    sigemptyset(&set);
    for (int s : signals) {
        sigaddset(&set, s);
    }
    ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
    fd_.reset(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
}

BlockedSignals::~BlockedSignals() {
    fd_.reset();
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

std::vector<int> BlockedSignals::take() {
    std::vector<int> out;
    signalfd_siginfo info{};
    // The descriptor is non-blocking, so once the queue is empty the read fails and the loop ends.
    while (::read(fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        out.push_back(static_cast<int>(info.ssi_signo));
    }
    return out;
}

} // namespace gridarena
