// The runner's match file reader on any bytes: JSON, keys, types, players, limits.
#include "memory_file.hpp"
#include "run/match_spec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::MemoryFile file;
    const std::string path = file.hold(data, size);
    auto match = gridarena::load_match_file(path);
    if (!match) {
        (void)match.error().message();
    }
    return 0;
}
