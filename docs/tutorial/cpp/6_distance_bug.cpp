// Step 6, first try: keep out of the enemy's reach. It has a bug.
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
        if (enemy != nullptr && ga::distance(position(), enemy->position) < 5) {
            // Too close: one step away from it.
            const auto [x, y] = position();
            move((x > enemy->position.x) - (x < enemy->position.x),
                 (y > enemy->position.y) - (y < enemy->position.y));
        } else if (post_) {
            move(map.step_towards(position(), *post_, others()));
        }
        if (enemy != nullptr && me.cooldown == 0) {
            fire_at(*enemy);
        }
        // Saved last, because fire_at needs the bots of the turn before; saved any earlier, each
        // enemy would match itself and its velocity would be zero.
        previous_ = bots;
    }

private:
    void fire_at(const ga::SeenBot& enemy) {
        const ga::Point moving = ga::velocity(enemy, previous_);
        // From (0, 0) at speed 6, an enemy at (12, 0) stepping (1, 0) gives times of 3, 3.5 and
        // about 3.58 turns, so the aim is (16, 0).
        ga::Point aim = ga::aim_at(position(), enemy.position, moving, ga::shooter.bullet_speed);
        // When a wall cuts off the predicted cell, the enemy's present cell is tried instead; the
        // check below drops the shot if that is blocked too.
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
