#include "view/view_commands.hpp"

#include <CLI/CLI.hpp>

namespace gridarena {

void register_view_commands(CLI::App& /*app*/) {}

} // namespace gridarena
