/*
 * Checks a text against a recorded file, or replaces the recording when the environment asks for
 * it. In checking mode a match removes the stale copy of the actual text, while a mismatch writes
 * that copy and reports the first differing line. The recording itself is changed only in update
 * mode.
 */
#include "support/golden.hpp"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <iterator>
#include <string_view>
#include <system_error>

namespace arena::testing {

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Only the exact value "1" switches updating on; an unset variable or any other text leaves the
// recordings alone.
bool updating() {
    const char* update = std::getenv("GRIDARENA_UPDATE_GOLDEN");
    return update != nullptr && std::string_view(update) == "1";
}

} // namespace

void expect_golden(const fs::path& expected, const std::string& actual) {
    if (updating()) {
        // A run that already failed a check is not worth recording.
        ASSERT_FALSE(::testing::Test::HasFailure()) << "not rewriting " << expected;
        write_file(expected, actual);
        std::cout << "rewrote " << expected << "\n";
        return;
    }
    // A failed ASSERT returns from this function, so a missing recording is never read as an empty
    // text.
    ASSERT_TRUE(fs::exists(expected))
        << expected << " is missing; run with GRIDARENA_UPDATE_GOLDEN=1 to record it";
    const fs::path actual_path =
        fs::path(ARENA_GOLDEN_ACTUAL_DIR) / fs::relative(expected, ARENA_TESTS_SOURCE_DIR);
    const std::string recorded = read_file(expected);
    if (recorded == actual) {
        std::error_code ignored;
        fs::remove(actual_path, ignored); // left over from an earlier failure
        return;
    }
    write_file(actual_path, actual);
    std::size_t line = 1;
    std::size_t at = 0;
    while (at < recorded.size() && at < actual.size() && recorded[at] == actual[at]) {
        line += recorded[at] == '\n' ? 1 : 0;
        ++at;
    }
    ADD_FAILURE() << expected.filename().string() << " differs from the recording, first at line "
                  << line << "\n  expected: " << expected << "\n  actual:   " << actual_path
                  << "\n  diff -u " << expected << " " << actual_path;
}

} // namespace arena::testing
