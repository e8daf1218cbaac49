/*
 * Lets the program add its match commands to a CLI::App.
 */
#pragma once

namespace CLI {
class App;
}

namespace gridarena {

void register_run_commands(CLI::App& app);

} // namespace gridarena
