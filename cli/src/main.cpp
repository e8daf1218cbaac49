#include "common/command_names.hpp"
#include "ladder/ladder_entry.hpp"
#include "map/map_commands.hpp"
#include "new/docs_command.hpp"
#include "new/new_command.hpp"
#include "run/run_commands.hpp"
#include "sandbox/sandbox_check.hpp"
#include "tournament/tournament_commands.hpp"
#include "view/view_commands.hpp"

#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

// Status of a command line that could not be understood (an unknown flag, a bad value).
constexpr int usage_status = 2;

std::vector<std::string> command_names(const CLI::App& level) {
    std::vector<std::string> names;
    for (const CLI::App* command : level.get_subcommands({})) {
        names.push_back(command->get_name());
    }
    return names;
}

// Where the command words of `args` lead: the deepest command they name, its path
// ("gridarena map") and how many words named commands. The walk ends at the first word that
// is an option or names no command of the level reached.
struct CommandWalk {
    const CLI::App* level;
    std::string path;
    std::size_t words = 0;
    std::optional<std::string_view> unknown; // a word where a command was expected
};

CommandWalk walk_commands(const CLI::App& app, std::span<char* const> args) {
    // Named as a person types it, not by the path the program was started with.
    CommandWalk walk{&app, "gridarena", 0, std::nullopt};
    for (const std::string_view word : args) {
        const auto commands = walk.level->get_subcommands({});
        if (commands.empty() || word.starts_with('-')) {
            return walk;
        }
        const CLI::App* next = nullptr;
        for (const CLI::App* command : commands) {
            if (command->check_name(std::string(word))) {
                next = command;
            }
        }
        if (next == nullptr) {
            walk.unknown = word;
            return walk;
        }
        walk.path += " " + next->get_name();
        walk.level = next;
        ++walk.words;
    }
    return walk;
}

// The first word that stands where a command of `app` or of one of its subcommands is
// expected but names none, said the way a person can act on: CLI11 itself says only "A
// subcommand is required". Options end the walk, as does a command that takes no commands.
std::optional<std::string> mistyped_command(const CLI::App& app, std::span<char* const> args) {
    const CommandWalk walk = walk_commands(app, args);
    if (walk.unknown) {
        return gridarena::unknown_command_message(walk.path, *walk.unknown,
                                                  command_names(*walk.level));
    }
    if (walk.level->get_require_subcommand_min() > 0 && walk.words == args.size()) {
        return gridarena::missing_command_message(walk.path, command_names(*walk.level));
    }
    return std::nullopt;
}

// After CLI11 found words it did not expect: the first flag the command does not have, with
// the nearest one it has (CLI11 only lists the words, last first). Words after "--" are a
// program's own (replay-bot), and a flag's value after '=' is no flag.
std::optional<std::string> mistyped_option(const CLI::App& app, std::span<char* const> args) {
    const CommandWalk walk = walk_commands(app, args);
    for (const std::string_view word : args.subspan(walk.words)) {
        if (word == "--") {
            break;
        }
        if (!word.starts_with("--") || walk.level->get_option_no_throw(std::string(
                                           word.substr(0, word.find('=')))) != nullptr) {
            continue;
        }
        std::vector<std::string> flags;
        for (const CLI::Option* option : walk.level->get_options()) {
            for (const auto& name : option->get_lnames()) {
                flags.push_back("--" + name);
            }
        }
        return gridarena::unknown_option_message(walk.path, word, flags);
    }
    return std::nullopt;
}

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
    gridarena::register_docs_command(app);
    gridarena::register_view_commands(app);
    gridarena::register_tournament_commands(app);
    gridarena::ladder::register_ladder_entry(app);
    gridarena::register_sandbox_commands(app);
    if (const auto message = mistyped_command(app, std::span(argv + 1, static_cast<std::size_t>(argc - 1)))) {
        std::cerr << *message << "\n";
        return usage_status;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::RuntimeError& e) {
        return e.get_exit_code();
    } catch (const CLI::ExtrasError& e) {
        if (const auto message =
                mistyped_option(app, std::span(argv + 1, static_cast<std::size_t>(argc - 1)))) {
            std::cerr << *message << "\n";
            return usage_status;
        }
        return app.exit(e) == 0 ? 0 : usage_status;
    } catch (const CLI::ParseError& e) {
        // Prints the help or version text, or the error with a pointer to --help.
        const int status = app.exit(e);
        return status == 0 ? 0 : usage_status;
    }
    return 0;
}
