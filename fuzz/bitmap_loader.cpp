// The map loader on any bytes: header reading, pixel rows, colour decoding, the log lines.
#include "memory_file.hpp"
#include "world/bmp_loader.hpp"

#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::MemoryFile file;
    const std::string path = file.hold(data, size);
    std::ostringstream log;
    auto map = arena::load_map(path, log);
    auto read = arena::read_bitmap_file(path);
    // Both readers agree on whether the pixels can be read at all.
    if (map.has_value() && !read.has_value()) {
        __builtin_trap();
    }
    if (!read) {
        (void)arena::log_text(read.error(), path);
    }
    return 0;
}
