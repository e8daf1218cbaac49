// A player's answer to TURN: MOVE, SHOOT, PING, DEBUG_DOT, DEBUG_LINE lines and colours.
#include "protocol/orders.hpp"

#include <cmath>
#include <string_view>

// Accepts any bytes, including none. A trap aborts the process, which is how the fuzzer learns
// that an input broke a rule.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const arena::TurnOrders orders = arena::parse_orders(text);
    for (const auto& dot : orders.dots) {
        if (!std::isfinite(dot.x) || !std::isfinite(dot.y) || dot.colour > 0xFFFFFF) {
            __builtin_trap();
        }
    }
    for (const auto& line : orders.lines) {
        if (!std::isfinite(line.x1) || !std::isfinite(line.y2) || line.colour > 0xFFFFFF) {
            __builtin_trap();
        }
    }
    // The whole input is also tried as a single colour, whatever orders it held; the result must
    // still fit in 24 bits.
    if (arena::parse_color(text) > 0xFFFFFF) {
        __builtin_trap();
    }
    return 0;
}
