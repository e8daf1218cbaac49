#pragma once

namespace CLI {
class App;
}

namespace gridarena::ladder {

/// `gridarena ladder`'s commands (init, serve, submit, verify, copy-db) on `app`, the program
/// gridarena-ladder that `gridarena ladder` hands over to.
void register_ladder_commands(CLI::App& app);

/// The name the ladder's program has beside gridarena.
constexpr const char* ladder_program = "gridarena-ladder";

} // namespace gridarena::ladder
