// Step 6, fixed: keep out of the enemy's reach, hold the zone, shoot what gets through.
#include <gridarena/kit.hpp>
#include <optional>
#include <vector>

namespace ga = gridarena;

class MyBot : public ga::Bot {
public:
    ga::BotClass choose_class(const ga::Init& /*init*/) override {
        post_ = ga::hold_cell(map, zones, my_spawn(), number - 1);
        return ga::shooter;
    }

    void play() override {
        const auto seen = enemies();
        const ga::SeenBot* enemy = ga::nearest(position(), seen);
        std::optional<ga::Point> goal = post_;
        if (enemy != nullptr && ga::distance(position(), enemy->position) < 5) {
            // Too close: away from it. MOVE names a cell, so walk towards the cell behind us.
            const auto [x, y] = position();
            goal = ga::Point{x + (x > enemy->position.x) - (x < enemy->position.x),
                             y + (y > enemy->position.y) - (y < enemy->position.y)};
        }
        if (goal) {
            move(map.step_towards(position(), *goal, others()));
        }
        if (enemy != nullptr && me.cooldown == 0) {
            fire_at(*enemy);
        }
        previous_ = bots;
    }

private:
    void fire_at(const ga::SeenBot& enemy) {
        const ga::Point moving = ga::velocity(enemy, previous_);
        ga::Point aim = ga::aim_at(position(), enemy.position, moving, ga::shooter.bullet_speed);
        if (!map.clear_shot(position(), aim)) {
            aim = enemy.position;
        }
        if (map.clear_shot(position(), aim)) {
            shoot(aim);
        }
    }

    std::optional<ga::Point> post_;
    std::vector<ga::SeenBot> previous_;
};

int main() {
    MyBot bot;
    ga::run(bot);
}
