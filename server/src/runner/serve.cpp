#include "runner/serve.hpp"

#include "game/turn_loop.hpp"
#include "runner/configuration.hpp"

#include <ostream>

namespace arena {

int serve(Channel& link, std::ostream& log) {
    SetupResult game = read_configuration(link, log);
    if (!game) {
        // A fatal error ended its line of the log itself and takes no "Error: " line.
        if (!game.error().fatal) {
            log << "Error: " << game.error().code << '\n';
        }
        return 1;
    }
    run(*game, link);
    link.send(bare_message("END"));
    link.drain();
    return 0;
}

} // namespace arena
