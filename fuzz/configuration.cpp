// The configuration reply body: player names, map file, turn limit, seed.
#include "runner/configuration.hpp"

#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream body(std::string(reinterpret_cast<const char*>(data), size));
    std::ostringstream log;
    auto config = arena::parse_configuration(body, log, [] { return std::int64_t{1234567}; });
    if (!config && config.error() != 1) {
        __builtin_trap();
    }
    return 0;
}
