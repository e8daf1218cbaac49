// A bot that prints to standard output in every way C++ allows; the kit's run() must keep all
// of it out of the answers (kits/tests/test_kits.py).
#include <cstdio>
#include <gridarena/kit.hpp>
#include <iostream>

namespace ga = gridarena;

class NoisyBot : public ga::Bot {
public:
    ga::BotClass choose_class(const ga::Init& /*init*/) override {
        std::cout << "choosing a class\n" << std::flush;
        return ga::miner;
    }
    void play() override {
        std::cout << "turn " << turn << '\n';
        std::printf("printf in turn %d\n", turn);
        std::puts("puts");
        move(position().x, position().y);
    }
};

int main() {
    NoisyBot bot;
    ga::run(bot);
}
