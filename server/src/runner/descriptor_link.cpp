#include "runner/descriptor_link.hpp"

#include <cerrno>
#include <string_view>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>

namespace arena {

DescriptorLink::DescriptorLink(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {}

void DescriptorLink::send(const Message& message) {
    if (output_failed_) {
        return;
    }
    // A pipe takes one buffer in one write faster than the same bytes gathered from four
    // pieces, and nearly every message is a few hundred bytes, cheaper to copy than to gather.
    // A large body (a frame of the whole board is tens of kilobytes) is not copied next to its
    // header but leaves with it in one gathering write.
    if (message.body.size() <= copied_body_limit) {
        outgoing_.clear();
        frame_into(outgoing_, message);
        std::array<::iovec, 1> whole{{{outgoing_.data(), outgoing_.size()}}};
        write_pieces(whole);
        return;
    }
    const std::array<std::string_view, 4> frame = frame_pieces(message);
    std::array<::iovec, frame.size()> pieces{};
    for (std::size_t i = 0; i < frame.size(); ++i) {
        pieces[i] = {const_cast<char*>(frame[i].data()), frame[i].size()};
    }
    write_pieces(pieces);
}

void DescriptorLink::write_pieces(std::span<::iovec> pieces) {
    std::size_t first = 0;
    while (first < pieces.size()) {
        const std::size_t count = pieces.size() - first;
        const ssize_t n = count == 1
                              ? ::write(out_fd_, pieces[first].iov_base, pieces[first].iov_len)
                              : ::writev(out_fd_, pieces.data() + first, static_cast<int>(count));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            output_failed_ = true;
            return;
        }
        // A write cut short (a signal in a large one) goes on from where it stopped.
        auto left = static_cast<std::size_t>(n);
        while (first < pieces.size() && left >= pieces[first].iov_len) {
            left -= pieces[first].iov_len;
            ++first;
        }
        if (first < pieces.size()) {
            pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + left;
            pieces[first].iov_len -= left;
        }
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
