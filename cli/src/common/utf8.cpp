/*
 * Decodes one UTF-8 character at a time to validate text or make it printable. Both loops advance
 * by the length utf8_char_length returns and treat 0 as a malformed byte.
 */
#include "common/utf8.hpp"

#include <cstdint>

namespace gridarena {

// The caller must pass a pos inside the text, because the first byte is read unchecked.
std::size_t utf8_char_length(std::string_view text, std::size_t pos) {
    const auto c = static_cast<unsigned char>(text[pos]);
    std::size_t extra = 0;
    std::uint32_t code = 0;
    if (c < 0x80) {
        return 1;
    }
    if ((c & 0xE0) == 0xC0) {
        extra = 1;
        code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2;
        code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3;
        code = c & 0x07;
    } else {
        return 0;
    }
    // The last byte needed is at pos + extra, so a sequence cut off by the end of the text is
    // refused before it is read.
    if (pos + extra >= text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto d = static_cast<unsigned char>(text[pos + k]);
        if ((d & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits: C3 A9 starts with 3 and gives 3 * 64 + 0x29 =
        // 0xE9.
        code = (code << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past the last code point are no UTF-8.
    constexpr std::uint32_t lowest[] = {0, 0x80, 0x800, 0x10000};
    if (code < lowest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return extra + 1;
}

bool is_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto n = utf8_char_length(text, i);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto n = utf8_char_length(text, i);
        if (n == 0) {
            out += "\uFFFD";
            // Skips only one byte, so a valid character right after a bad byte is still found.
            ++i;
            continue;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (n == 1 && (c < 0x20 || c == 0x7F)) {
            out.push_back('?');
        } else {
            out.append(text.substr(i, n));
        }
        i += n;
    }
    return out;
}

} // namespace gridarena
