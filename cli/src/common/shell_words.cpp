/*
 * Turns a command line into words and words back into a quoted command line. The splitter makes
 * one pass with an index into the text, and each quoting form appends to the same pending word, so
 * a"b"'c' comes out as the single word abc. The first malformed quote or escape ends the pass with
 * an error message instead of a partial list. The joiner quotes with single quotes only, a form
 * the splitter reads back literally.
 */
#include "common/shell_words.hpp"

namespace gridarena {

std::expected<std::vector<std::string>, std::string> split_shell_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    // A word exists once anything, even an empty pair of quotes, has been seen.
    bool in_word = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (in_word) {
                words.push_back(std::move(word));
                // A moved-from string has an unspecified value, so it is cleared before the next
                // word is collected.
                word.clear();
                in_word = false;
            }
            ++i;
        } else if (c == '\'') {
            const auto end = text.find('\'', i + 1);
            if (end == std::string_view::npos) {
                return std::unexpected("unterminated single quote");
            }
            word.append(text.substr(i + 1, end - i - 1));
            in_word = true;
            i = end + 1;
        } else if (c == '"') {
            ++i;
            bool closed = false;
            while (i < text.size()) {
                const char d = text[i];
                if (d == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                // The backslash is dropped only before one of these four characters; otherwise it
                // stays, so "a\n" keeps both the backslash and the n.
                if (d == '\\' && i + 1 < text.size() &&
                    std::string_view{"\"\\$`"}.find(text[i + 1]) != std::string_view::npos) {
                    word.push_back(text[i + 1]);
                    i += 2;
                    continue;
                }
                word.push_back(d);
                ++i;
            }
            if (!closed) {
                return std::unexpected("unterminated double quote");
            }
            // Set even when nothing was appended, which is how "" becomes an empty word.
            in_word = true;
        } else if (c == '\\') {
            if (i + 1 >= text.size()) {
                return std::unexpected("backslash at the end of the command");
            }
            word.push_back(text[i + 1]);
            in_word = true;
            i += 2;
        } else {
            word.push_back(c);
            in_word = true;
            ++i;
        }
    }
    if (in_word) {
        words.push_back(std::move(word));
    }
    return words;
}

std::string join_shell_words(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& word : words) {
        if (!out.empty()) {
            out.push_back(' ');
        }
        // An empty word is not plain: it has to be written as '' or it would vanish when split.
        const bool plain = !word.empty() &&
                           word.find_first_of(" \t\n'\"\\$`*?[]{}()<>|&;#~!") == std::string::npos;
        if (plain) {
            out += word;
            continue;
        }
        out.push_back('\'');
        for (char c : word) {
            // A single quote cannot stand inside single quotes, so the quoting is closed, an
            // escaped quote added and the quoting reopened: it's becomes 'it'\''s'.
            if (c == '\'') {
                out += "'\\''";
            } else {
                out.push_back(c);
            }
        }
        out.push_back('\'');
    }
    return out;
}

} // namespace gridarena
