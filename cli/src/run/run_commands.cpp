#include "run/run_commands.hpp"

#include <CLI/CLI.hpp>

namespace gridarena {

void register_run_commands(CLI::App& /*app*/) {}

} // namespace gridarena
