#include "ladder/ladder_entry.hpp"

#include "common/own_program.hpp"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace gridarena::ladder {

void register_ladder_entry(CLI::App& app) {
    auto* ladder = app.add_subcommand(
        "ladder", "Host a ladder: bots uploaded in the browser, matches around the clock");
    // Every word after it, --help too, is the ladder program's to read.
    ladder->prefix_command();
    ladder->set_help_flag();
    ladder->callback([ladder] {
        const std::string program = (own_directory() / "gridarena-ladder").string();
        std::vector<std::string> words = {"gridarena ladder"};
        for (const auto& word : ladder->remaining()) {
            words.push_back(word);
        }
        std::vector<char*> argv;
        argv.reserve(words.size() + 1);
        for (auto& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        // The same process goes on as the ladder's program: its signals and status are the
        // ladder's.
        ::execv(program.c_str(), argv.data());
        fmt::print(stderr, "gridarena: cannot run {}: {} (it is installed beside gridarena)\n",
                   program, std::strerror(errno));
        throw CLI::RuntimeError(1);
    });
}

} // namespace gridarena::ladder
