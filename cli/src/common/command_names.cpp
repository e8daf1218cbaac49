/*
 * Builds the error texts for a mistyped or absent command and for an unknown flag. The builders
 * for a wrong word pass it to nearest_name, which scores a name 0 when it starts with the word and
 * otherwise by edit_distance, and they add a guess only when one comes back. No state is kept
 * between calls.
 */
#include "common/command_names.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <limits>

namespace gridarena {
namespace {

// Edits between two words: insertions, deletions, substitutions, and swaps of two neighbouring
// letters ("rnu" is one swap from "run").
std::size_t edit_distance(std::string_view a, std::string_view b) {
    // Cell (i, j) holds the distance between the first i letters of a and the first j of b. Row 0
    // and column 0 stand for an empty prefix, so either word may be empty.
    const std::size_t width = b.size() + 1;
    std::vector<std::size_t> d((a.size() + 1) * width);
    auto at = [&](std::size_t i, std::size_t j) -> std::size_t& { return d[(i * width) + j]; };
    for (std::size_t i = 0; i <= a.size(); ++i) {
        at(i, 0) = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        at(0, j) = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + change});
            // For "rnu" against "run" at i = 3, j = 3 the last two letters match crosswise, so the
            // cell takes at(1, 1) + 1 = 1 instead of 2. The tests on i and j come first because
            // the unsigned indexes would wrap below zero.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
            }
        }
    }
    return at(a.size(), b.size());
}

} // namespace

std::optional<std::string> nearest_name(std::string_view word,
                                        const std::vector<std::string>& names) {
    constexpr std::size_t most_edits = 2;
    std::optional<std::string> best;
    std::size_t best_distance = std::numeric_limits<std::size_t>::max();
    for (const auto& name : names) {
        // A short word is a prefix of many names; two letters or more say enough.
        const bool prefix = word.size() >= 2 && name.starts_with(word);
        const std::size_t distance = prefix ? 0 : edit_distance(word, name);
        // The limit shrinks with the name: "run" allows 3 / 2 = 1 edit, and a one-letter name
        // allows none, since otherwise any single letter would match it. The strict comparison
        // keeps the earlier name on a tie.
        if (distance < best_distance && (prefix || distance <= std::min(most_edits, name.size() / 2))) {
            best = name;
            best_distance = distance;
        }
    }
    return best;
}

namespace {

std::string command_list(std::string_view path, const std::vector<std::string>& names) {
    return fmt::format("\nThe commands: {}\nRun \"{} --help\" for what each does.",
                       fmt::join(names, ", "), path);
}

} // namespace

std::string unknown_command_message(std::string_view path, std::string_view word,
                                    const std::vector<std::string>& names) {
    std::string text = fmt::format("{}: \"{}\" is not a command", path, word);
    if (const auto guess = nearest_name(word, names)) {
        text += fmt::format("; did you mean \"{}\"?", *guess);
    }
    return text + command_list(path, names);
}

std::string missing_command_message(std::string_view path, const std::vector<std::string>& names) {
    return fmt::format("{}: a command is required", path) + command_list(path, names);
}

std::string unknown_option_message(std::string_view path, std::string_view word,
                                   const std::vector<std::string>& names) {
    // Without a '=' find gives npos and substr keeps the whole word; "--turns=3" becomes
    // "--turns".
    const std::string_view flag = word.substr(0, word.find('='));
    // Compared without their dashes, which every flag shares and which would make "--" the
    // start of them all.
    auto bare = [](std::string_view name) {
        const auto start = name.find_first_not_of('-');
        // A word of dashes alone becomes empty: too short to count as a prefix, and further from
        // any non-empty name than the limit allows.
        return start == std::string_view::npos ? std::string_view{} : name.substr(start);
    };
    std::vector<std::string> bare_names;
    bare_names.reserve(names.size());
    for (const auto& name : names) {
        bare_names.emplace_back(bare(name));
    }
    std::string text = fmt::format("{}: \"{}\" is not an option", path, flag);
    if (const auto guess = nearest_name(bare(flag), bare_names)) {
        // The guess comes from the bare names, so the dashes are put back here.
        text += fmt::format("; did you mean \"--{}\"?", *guess);
    }
    return text + fmt::format("\nRun \"{} --help\" for its options.", path);
}

} // namespace gridarena
