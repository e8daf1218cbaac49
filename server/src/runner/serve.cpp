#include "runner/serve.hpp"

#include "game/turn_loop.hpp"
#include "runner/configuration.hpp"
#include "runner/stepped_match.hpp"

#include <ostream>

namespace arena {

int serve(Channel& link, std::ostream& log) {
    SetupResult game = read_configuration(link, log);
    if (!game) {
        log_setup_error(game.error(), log);
        return 1;
    }
    // Over a channel every exchange happens at once, so the match has ended on return.
    run(*game, link).result();
    link.send(bare_message("END"));
    link.drain();
    return 0;
}

} // namespace arena
