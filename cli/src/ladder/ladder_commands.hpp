#pragma once

namespace CLI {
class App;
}

namespace gridarena::ladder {

/// `gridarena ladder init|serve|submit`.
void register_ladder_commands(CLI::App& app);

} // namespace gridarena::ladder
