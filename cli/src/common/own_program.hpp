#pragma once

#include <filesystem>
#include <string>

namespace gridarena {

/// The folder of the running gridarena program (where the server and sample bots stand beside
/// it), or the current folder when the system does not say.
[[nodiscard]] std::filesystem::path own_directory();

/// How a person runs this gridarena again: "gridarena" when that word in PATH finds this very
/// program, else its full path (a build folder's program, not installed).
[[nodiscard]] std::string own_command();

} // namespace gridarena
