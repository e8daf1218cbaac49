#pragma once

namespace CLI {
class App;
}

namespace gridarena {

/// `gridarena sandbox-check`: what `run --sandbox` will and will not enforce on this machine.
void register_sandbox_commands(CLI::App& app);

} // namespace gridarena
