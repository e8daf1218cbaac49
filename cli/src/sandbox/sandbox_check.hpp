#pragma once

namespace CLI {
class App;
}

namespace gridarena {

class Sandbox;

/// What the sandbox enforces and what not, as `gridarena sandbox-check` prints it.
void print_sandbox_report(const Sandbox& sandbox);

/// `gridarena sandbox-check`: what `run --sandbox` will and will not enforce on this machine.
void register_sandbox_commands(CLI::App& app);

} // namespace gridarena
