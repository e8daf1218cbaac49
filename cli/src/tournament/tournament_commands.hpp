#pragma once

namespace CLI {
class App;
}

namespace gridarena {

/// Adds `gridarena tournament`.
void register_tournament_commands(CLI::App& app);

} // namespace gridarena
