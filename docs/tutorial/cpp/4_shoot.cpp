// Step 4: hold the zone and shoot the nearest enemy in sight.
#include <gridarena/kit.hpp>
#include <optional>

namespace ga = gridarena;

class MyBot : public ga::Bot {
public:
    ga::BotClass choose_class(const ga::Init& /*init*/) override {
        // With number 1 the index is 0, the best cell; post_ stays empty when no scoring cell can
        // be reached, and the bot then gives no move.
        post_ = ga::hold_cell(map, zones, my_spawn(), number - 1);
        return ga::shooter;
    }

    void play() override {
        if (post_) {
            move(map.step_towards(position(), *post_, others()));
        }
        // Kept in a named vector because nearest returns a pointer into it, or null when it is
        // empty.
        const auto seen = enemies();
        const ga::SeenBot* enemy = ga::nearest(position(), seen);
        if (enemy != nullptr && me.cooldown == 0) {
            shoot(enemy->position);
        }
    }

private:
    std::optional<ga::Point> post_;
};

int main() {
    MyBot bot;
    ga::run(bot);
}
