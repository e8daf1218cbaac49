// Step 1: a bot that plays. It answers INIT with a class and every TURN with no orders.
#include <gridarena/kit.hpp>

namespace ga = gridarena;

class MyBot : public ga::Bot {
public:
    ga::BotClass choose_class(const ga::Init& /*init*/) override { return ga::shooter; }
    void play() override {}
};

int main() {
    MyBot bot;
    ga::run(bot);
}
