#include "map/map_commands.hpp"
#include "run/run_commands.hpp"
#include "view/view_commands.hpp"

#include <CLI/CLI.hpp>

// Subcommands report their exit status by throwing CLI::RuntimeError(status).
int main(int argc, char** argv) {
    CLI::App app{"gridarena: play, inspect and watch programmed-bot matches"};
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string(GRIDARENA_VERSION));
    gridarena::register_run_commands(app);
    gridarena::register_map_commands(app);
    gridarena::register_view_commands(app);
    CLI11_PARSE(app, argc, argv);
    return 0;
}
