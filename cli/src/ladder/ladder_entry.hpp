#pragma once

namespace CLI {
class App;
}

namespace gridarena::ladder {

/// `gridarena ladder ...`: hands everything after the word over to the gridarena-ladder
/// program beside gridarena.
void register_ladder_entry(CLI::App& app);

} // namespace gridarena::ladder
