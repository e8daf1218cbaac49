// Step 3: walk to the richest zone and stay there.
#include <gridarena/kit.hpp>
#include <optional>

namespace ga = gridarena;

class MyBot : public ga::Bot {
public:
    ga::BotClass choose_class(const ga::Init& /*init*/) override {
        // A cell in the best zone, a different one for each bot of the team.
        post_ = ga::hold_cell(map, zones, my_spawn(), number - 1);
        return ga::shooter;
    }

    void play() override {
        if (post_) {
            move(map.step_towards(position(), *post_, others()));
        }
    }

private:
    std::optional<ga::Point> post_;
};

int main() {
    MyBot bot;
    ga::run(bot);
}
