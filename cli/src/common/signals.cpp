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
    blocks_sigpipe_ = sigismember(&set, SIGPIPE) == 1 && sigismember(&previous_, SIGPIPE) == 0;
}

BlockedSignals::~BlockedSignals() {
    fd_.reset();
    // A write to a pipe whose reader had gone (a bot that ended as it was written to) said so
    // with EPIPE; the SIGPIPE it raised too, if nobody took it, must not end the program once
    // the signal is let through again.
    if (blocks_sigpipe_) {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        const timespec now{0, 0};
        while (::sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {
        }
    }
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
