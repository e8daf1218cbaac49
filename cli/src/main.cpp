#include "map/map_commands.hpp"
#include "new/new_command.hpp"
#include "run/run_commands.hpp"
#include "sandbox/sandbox_check.hpp"
#include "tournament/tournament_commands.hpp"
#include "view/view_commands.hpp"

#include <CLI/CLI.hpp>

namespace {

// Status of a command line that could not be understood (an unknown flag, a bad value).
constexpr int usage_status = 2;

} // namespace

// Subcommands report their exit status by throwing CLI::RuntimeError(status). Any other
// exception is a bug and ends the program through std::terminate, with its message.
int main(int argc, char** argv) { // NOLINT(bugprone-exception-escape)
    CLI::App app{"gridarena: play, inspect and watch programmed-bot matches"};
    app.require_subcommand(1);
    // The runner is this program; the server and the kits come from the same source tree.
    app.set_version_flag("--version",
                         "gridarena " GRIDARENA_VERSION "\n"
                         "runner " GRIDARENA_VERSION ", arena-server " GRIDARENA_SERVER_VERSION "\n"
                         "kits: " GRIDARENA_KIT_VERSIONS);
    gridarena::register_run_commands(app);
    gridarena::register_map_commands(app);
    gridarena::register_new_command(app);
    gridarena::register_view_commands(app);
    gridarena::register_tournament_commands(app);
    gridarena::register_sandbox_commands(app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::RuntimeError& e) {
        return e.get_exit_code();
    } catch (const CLI::ParseError& e) {
        // Prints the help or version text, or the error with a pointer to --help.
        const int status = app.exit(e);
        return status == 0 ? 0 : usage_status;
    }
    return 0;
}
