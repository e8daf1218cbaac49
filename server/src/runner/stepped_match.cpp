#include "runner/stepped_match.hpp"

#include "game/turn_loop.hpp"
#include "log_words.hpp"
#include "runner/configuration.hpp"
#include "runner/link.hpp"
#include "runner/task.hpp"

#include <ostream>
#include <utility>

namespace arena {

struct SteppedMatch::State {
    // The match starts as it is made, once the game and the handover it holds are in place.
    explicit State(Game g) : game(std::move(g)), match(run(game, Link{handover})) {}

    Game game;
    Handover handover;
    Task<> match;
};

std::expected<SteppedMatch, SetupError> SteppedMatch::start(const Reply& configuration,
                                                            std::ostream& log) {
    SetupResult game = read_configuration(configuration, log);
    if (!game) {
        log_setup_error(game.error(), log);
        return std::unexpected(game.error());
    }
    return SteppedMatch(std::move(*game));
}

SteppedMatch::SteppedMatch(Game game) : state_(std::make_unique<State>(std::move(game))) {
    if (state_->match.done()) {
        state_->match.result();
    }
}

SteppedMatch::SteppedMatch(SteppedMatch&&) noexcept = default;
SteppedMatch& SteppedMatch::operator=(SteppedMatch&&) noexcept = default;
SteppedMatch::~SteppedMatch() = default;

const Message* SteppedMatch::message() const {
    return state_->handover.message;
}

void SteppedMatch::reply(Reply reply) {
    Handover& handover = state_->handover;
    if (handover.message == nullptr) {
        return;
    }
    handover.reply = std::move(reply);
    std::exchange(handover.waiting, {}).resume();
    if (state_->match.done()) {
        // Throws what the match threw, once.
        state_->match.result();
    }
}

const Game& SteppedMatch::game() const {
    return state_->game;
}

void log_setup_error(const SetupError& error, std::ostream& log) {
    // A fatal error ended its line of the log itself and takes no "Error: " line.
    if (!error.fatal) {
        log << log_words::setup_error << error.code << '\n';
    }
}

} // namespace arena
