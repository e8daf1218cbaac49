// Replies of the runner as the server reads them off its input, one after another: from a
// stream, and cut from the bytes as they arrive in pieces by the reader the binary uses.
#include "runner/reply_reader.hpp"

#include "runner/channel.hpp"
#include "runner/runner_link.hpp"

#include <algorithm>
#include <optional>
#include <sstream>

namespace {

// Reply after reply from `text` fed to a ReplyReader in pieces whose sizes the bytes themselves
// choose, as the descriptor link reads them; each reply must be the one read_reply gives.
void check_pieces_against_the_stream(const std::string& text) {
    std::istringstream in(text);
    arena::ReplyReader reader;
    std::size_t fed = 0;
    bool ended = false;
    const auto next_piece = [&]() {
        const std::size_t seed = fed < text.size() ? static_cast<unsigned char>(text[fed]) : 0;
        return std::min<std::size_t>(seed % 13 + 1, text.size() - fed);
    };
    for (std::size_t replies = 0; replies <= text.size() + 1; ++replies) {
        arena::Reply reply;
        for (;;) {
            if (std::optional<arena::Reply> whole = reader.next()) {
                reply = std::move(*whole);
                break;
            }
            if (ended || fed == text.size()) {
                ended = true;
                reply = reader.cut_off();
                break;
            }
            const std::size_t piece = next_piece();
            reader.feed(std::string_view(text).substr(fed, piece));
            fed += piece;
        }
        if (reply != arena::read_reply(in)) {
            __builtin_trap(); // the two readers disagree
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream in(text);
    std::size_t body_bytes = 0;
    // Every reply consumes at least its status line, so the input runs out within its size.
    for (std::size_t replies = 0; in && replies <= size + 1; ++replies) {
        body_bytes += arena::read_reply(in).body.size();
    }
    if (in) {
        __builtin_trap(); // a reply that consumed nothing
    }
    if (body_bytes > size + size) {
        __builtin_trap(); // a body is never longer than the input plus the line ends it adds
    }
    std::istringstream again(text);
    std::ostringstream out;
    arena::RunnerLink link(again, out);
    arena::ReplyStatus status = arena::ReplyStatus::Ok;
    (void)link.receive_reply(status);
    link.drain_input();
    if (link.receive() != arena::Reply{}) {
        __builtin_trap(); // an exhausted input gives Failed and an empty body
    }
    check_pieces_against_the_stream(text);
    return 0;
}
