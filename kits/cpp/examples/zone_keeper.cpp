// Walks to the richest zone it can reach, holds it, and shoots whoever comes near.
#include <gridarena/kit.hpp>
#include <optional>
#include <vector>

namespace ga = gridarena;

class ZoneKeeper : public ga::Bot {
public:
    ga::BotClass choose_class(const ga::Init& /*init*/) override {
        // Team mates take neighbouring places instead of queueing for the same cell.
        post_ = ga::hold_cell(map, zones, my_spawn(), number - 1);
        return ga::shooter;
    }

    void play() override {
        if (post_) {
            move(map.step_towards(position(), *post_, others()));
        }
        const auto seen = enemies();
        const ga::SeenBot* enemy = ga::nearest(position(), seen);
        if (enemy != nullptr && me.cooldown == 0) {
            ga::Point aim = ga::aim_at(position(), enemy->position, ga::velocity(*enemy, previous_),
                                       ga::shooter.bullet_speed);
            if (!map.clear_shot(position(), aim)) {
                aim = enemy->position;
            }
            if (map.clear_shot(position(), aim)) {
                shoot(aim);
            }
        }
        previous_ = bots;
    }

private:
    std::optional<ga::Point> post_;
    std::vector<ga::SeenBot> previous_;
};

int main() {
    ZoneKeeper bot;
    ga::run(bot);
}
