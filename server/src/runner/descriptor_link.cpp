#include "runner/descriptor_link.hpp"

#include <cerrno>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace arena {

DescriptorLink::DescriptorLink(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {}

void DescriptorLink::send(const Message& message) {
    if (output_failed_) {
        return;
    }
    frame_into(wire_, message);
    std::size_t done = 0;
    while (done < wire_.size()) {
        const ssize_t n = ::write(out_fd_, wire_.data() + done, wire_.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            output_failed_ = true;
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

Reply DescriptorLink::receive() {
    for (;;) {
        if (std::optional<Reply> reply = replies_.next()) {
            return std::move(*reply);
        }
        if (input_ended_ || !read_more()) {
            input_ended_ = true;
            return replies_.cut_off();
        }
    }
}

void DescriptorLink::drain() {
    (void)replies_.cut_off();
    while (!input_ended_) {
        input_ended_ = read_input() == 0;
    }
}

bool DescriptorLink::read_more() {
    const std::size_t n = read_input();
    if (n == 0) {
        return false;
    }
    replies_.feed(std::string_view(input_.data(), n));
    return true;
}

std::size_t DescriptorLink::read_input() {
    ssize_t n = 0;
    do {
        n = ::read(in_fd_, input_.data(), input_.size());
    } while (n < 0 && errno == EINTR);
    // An error ends the input as its end does.
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

} // namespace arena
