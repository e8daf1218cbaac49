/*
 * Closes a held descriptor before storing the next, and adds O_NONBLOCK while keeping the other
 * status flags.
 */
#include "common/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace gridarena {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

bool set_nonblocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

} // namespace gridarena
