#include "map/map_commands.hpp"

#include <CLI/CLI.hpp>

namespace gridarena {

void register_map_commands(CLI::App& /*app*/) {}

} // namespace gridarena
