// Step 2: what a TURN tells the bot, written to its log (standard error).
#include <gridarena/kit.hpp>

namespace ga = gridarena;

class MyBot : public ga::Bot {
public:
    ga::BotClass choose_class(const ga::Init& /*init*/) override {
        log("I am bot ", id.value_or(-1), " of player ", player, " at ",
            own_spawn().value_or(my_spawn()));
        return ga::shooter;
    }

    void play() override {
        log("turn ", turn, " at ", position(), " health ", me.health, " cooldown ", me.cooldown);
        for (const ga::SeenBot& enemy : enemies()) {
            log("  an enemy at ", enemy.position);
        }
    }
};

int main() {
    MyBot bot;
    ga::run(bot);
}
