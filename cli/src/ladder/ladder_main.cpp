// gridarena-ladder: what `gridarena ladder ...` runs. A program of its own, so that the
// database, crypto and archive libraries it links are loaded by the ladder alone and not by
// every `gridarena run` of a tournament or a ladder.
#include "common/command_names.hpp"
#include "ladder/ladder_commands.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) { // NOLINT(bugprone-exception-escape)
    CLI::App app{"gridarena ladder: host a ladder, bots uploaded in the browser, matches around "
                 "the clock"};
    app.name("gridarena ladder");
    app.require_subcommand(1);
    gridarena::ladder::register_ladder_commands(app);
    if (argc > 1 && argv[1][0] != '-') {
        std::vector<std::string> names;
        for (const CLI::App* command : app.get_subcommands({})) {
            names.push_back(command->get_name());
        }
        if (std::ranges::find(names, std::string(argv[1])) == names.end()) {
            std::cerr << gridarena::unknown_command_message("gridarena ladder", argv[1], names)
                      << "\n";
            return 2;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::RuntimeError& e) {
        return e.get_exit_code();
    } catch (const CLI::ParseError& e) {
        const int status = app.exit(e);
        return status == 0 ? 0 : 2;
    }
    return 0;
}
