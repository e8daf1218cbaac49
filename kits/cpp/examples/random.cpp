// Wanders about with legal random steps and fires in random directions.
#include <gridarena/kit.hpp>
#include <random>
#include <string>

namespace ga = gridarena;

class RandomBot : public ga::Bot {
public:
    // The same bot name plays the same game.
    RandomBot() : rng_(static_cast<unsigned>(std::hash<std::string>{}(name))) {}

    void play() override {
        const auto moves = map.legal_moves(position(), others());
        if (!moves.empty()) {
            move(moves[static_cast<std::size_t>(pick(0, static_cast<int>(moves.size()) - 1))]);
        }
        if (me.cooldown == 0) {
            const ga::Point target = position() + ga::Point{pick(-10, 10), pick(-10, 10)};
            if (target != position()) {
                shoot(target);
            }
        }
    }

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    std::mt19937 rng_;
};

int main() {
    RandomBot bot;
    ga::run(bot);
}
