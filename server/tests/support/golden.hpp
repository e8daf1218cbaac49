#pragma once

#include <filesystem>
#include <string>

namespace arena::testing {

/// Compares `actual` with the recorded file `expected` (under the tests' source folder). On a
/// difference the actual text is written to the same relative path in the build tree and the
/// failure names both files with a ready diff command. GRIDARENA_UPDATE_GOLDEN=1 rewrites the
/// recording instead, unless the test has failed already.
void expect_golden(const std::filesystem::path& expected, const std::string& actual);

} // namespace arena::testing
