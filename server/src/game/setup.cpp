#include "game/setup.hpp"

namespace arena {

// FIXME: placeholder so the server links while match setup is being written.
SetupResult setup_match(const std::vector<std::string>& /*names*/,
                        const std::string& /*map_file*/, std::uint32_t /*turn_limit*/,
                        std::int32_t /*seed*/, RunnerLink& /*link*/, std::ostream& /*log*/) {
    return std::unexpected(SetupError{1, false});
}

} // namespace arena
