/*
 * Declares the registration function, with CLI::App only forward-declared to keep CLI11 out of
 * includers.
 */
#pragma once

namespace CLI {
class App;
}

namespace gridarena {

void register_map_commands(CLI::App& app);

} // namespace gridarena
