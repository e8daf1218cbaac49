#pragma once

#include <filesystem>
#include <string>

namespace gridarena {

/// Why `program` could not be started, from the error its exec gave (`error`, an errno value),
/// in words a bot author can act on. A script whose first line names an interpreter that does
/// not exist fails with "No such file or directory" although the script is there: the
/// interpreter is named instead, and a line end from Windows is pointed out.
[[nodiscard]] std::string start_failure(const std::filesystem::path& program, int error);

} // namespace gridarena
