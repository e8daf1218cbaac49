// The runner's framing of bot answers and server messages, fed in pieces of fuzzed sizes.
//
// Input layout: byte 0 the answer size limit (in units of 16 bytes), byte 1 the piece size,
// the rest the stream.
#include "run/wire.hpp"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::uint64_t limit = std::uint64_t{data[0]} * 16;
    const std::size_t piece = std::size_t{data[1]} % 64 + 1;
    const std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);

    gridarena::AnswerReader answers(limit);
    gridarena::MessageReader messages;
    std::size_t answer_bytes = 0;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        const auto bytes = stream.substr(at, piece);
        answers.feed(bytes);
        messages.feed(bytes);
        while (auto event = answers.next()) {
            if (event->kind == gridarena::AnswerEvent::Kind::Answer) {
                std::uint64_t bytes_of_answer = 0;
                for (const auto& line : event->lines) {
                    bytes_of_answer += line.size() + 1;
                }
                if (bytes_of_answer > limit) {
                    __builtin_trap(); // an answer over the limit is never handed on
                }
                answer_bytes += bytes_of_answer;
            }
        }
        while (auto message = messages.next()) {
            (void)gridarena::message_turn(message->body);
        }
    }
    (void)answers.unfinished();
    if (answer_bytes > stream.size()) {
        __builtin_trap(); // answers hold nothing that was not in the stream
    }
    return 0;
}
