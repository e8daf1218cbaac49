// The class number a player answers to INIT.
#include "protocol/spawning.hpp"

#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream answer(std::string(reinterpret_cast<const char*>(data), size));
    (void)arena::read_class_number(answer);
    return 0;
}
