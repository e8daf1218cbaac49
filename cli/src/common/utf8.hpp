#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace gridarena {

/// The length of the well-formed UTF-8 character at `pos`, or 0 when the bytes there are none.
[[nodiscard]] std::size_t utf8_char_length(std::string_view text, std::size_t pos);

/// Whether the bytes are well-formed UTF-8.
[[nodiscard]] bool is_utf8(std::string_view text);

/// Text that is safe to print on one terminal line: bytes that are no UTF-8 become U+FFFD,
/// control characters (an escape sequence a bot wrote, say) become '?'.
[[nodiscard]] std::string printable(std::string_view text);

} // namespace gridarena
