/*
 * Declares the function that adds the viewer's subcommand to the program's CLI.
 */
#pragma once

namespace CLI {
class App;
}

namespace gridarena {

void register_view_commands(CLI::App& app);

} // namespace gridarena
