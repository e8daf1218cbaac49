#pragma once

#include "runner/channel.hpp"
#include "runner/reply_reader.hpp"

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <sys/uio.h>

namespace arena {

/// The channel over the runner's pipes themselves, as the server binary has them: each message
/// leaves in one write; a read takes whatever the input holds, and the replies are cut from it
/// as they come, so that bytes read ahead wait for the next reply. Once the input has ended
/// every reply is `Failed` with an empty body and nothing is read again; once a write has
/// failed nothing is written again. Replies and messages behave exactly as over `RunnerLink`.
class DescriptorLink final : public Channel {
public:
    DescriptorLink(int in_fd, int out_fd);

    void send(const Message& message) override;
    [[nodiscard]] Reply receive() override;
    /// Reads and discards the input to its end.
    void drain() override;

private:
    // Bodies up to this size are copied behind their header and written in one piece.
    static constexpr std::size_t copied_body_limit = 4096;

    // Writes the pieces in order, going on after a write cut short; a failed write ends the
    // output.
    void write_pieces(std::span<::iovec> pieces);
    // Reads what the input holds, waiting for it if it is empty, and hands it to the reader;
    // false at its end.
    bool read_more();
    // Reads what the input holds into `input_`; nothing at its end.
    std::size_t read_input();

    int in_fd_;
    int out_fd_;
    ReplyReader replies_;
    bool input_ended_ = false;
    bool output_failed_ = false;
    std::string outgoing_; // the frame of a message being copied
    std::array<char, 65536> input_{};
};

} // namespace arena
