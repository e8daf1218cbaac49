// A whole match in this process: a fuzzed configuration (player names, turn limit, seed), a
// fuzzed map and a fuzzed stream of runner replies, through the server's own stream channel.
//
// Input layout: byte 0 the turn limit (mod 8), bytes 1-4 the seed, then the player names line
// up to a line feed, then two bytes of map length (little-endian), the map bytes, and the rest
// is what the runner answers to every message in turn.
#include "memory_file.hpp"
#include "runner/runner_link.hpp"
#include "runner/serve.hpp"

#include <cstring>
#include <sstream>

namespace {

constexpr std::size_t max_names_bytes = 200;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) {
        return 0;
    }
    const unsigned turns = data[0] % 8;
    std::int32_t seed = 0;
    std::memcpy(&seed, data + 1, sizeof seed);
    std::size_t at = 5;
    const auto* names_end = static_cast<const std::uint8_t*>(std::memchr(data + at, '\n', size - at));
    if (names_end == nullptr) {
        return 0;
    }
    const std::string names(reinterpret_cast<const char*>(data + at),
                            std::min<std::size_t>(static_cast<std::size_t>(names_end - (data + at)),
                                                  max_names_bytes));
    at = static_cast<std::size_t>(names_end - data) + 1;
    if (size - at < 2) {
        return 0;
    }
    const std::size_t map_size = std::min<std::size_t>(data[at] | (data[at + 1] << 8), size - at - 2);
    at += 2;
    static fuzz::MemoryFile map;
    const std::string map_path = map.hold(data + at, map_size);
    at += map_size;

    // The configuration reply, then the fuzzed replies as they come.
    std::string input = "OK\n" + names + "\n" + map_path + " " + std::to_string(turns) + " " +
                        std::to_string(seed) + "\n.\n";
    input.append(reinterpret_cast<const char*>(data + at), size - at);
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream log;
    arena::RunnerLink link(in, out);
    const int status = arena::serve(link, log);
    if (status != 0 && status != 1) {
        __builtin_trap();
    }
    return 0;
}
