// Chases the nearest enemy it sees and shoots where the enemy is going to be. With nobody in
// sight it follows its team mates' pings, or waits in the best zone.
#include <gridarena/kit.hpp>
#include <optional>
#include <vector>

namespace ga = gridarena;

class Hunter : public ga::Bot {
public:
    ga::BotClass choose_class(const ga::Init& /*init*/) override {
        post_ = ga::hold_cell(map, zones, my_spawn(), number - 1);
        return ga::shooter;
    }

    void play() override {
        const auto seen = enemies();
        if (const ga::SeenBot* enemy = ga::nearest(position(), seen)) {
            hunt(*enemy);
        } else {
            // The nearest ping of a team mate that saw an enemy, else the post in the zone.
            std::optional<ga::Point> goal;
            for (const ga::Ping& p : pings) {
                if (p.value == 1 && (!goal || ga::distance_squared(p.position, position()) <
                                                  ga::distance_squared(*goal, position()))) {
                    goal = p.position;
                }
            }
            if (!goal) {
                goal = post_;
            }
            if (goal) {
                move(map.step_towards(position(), *goal, others()));
            }
        }
        previous_ = bots;
    }

private:
    void hunt(const ga::SeenBot& enemy) {
        ping(enemy.position, 1); // tell the team where the fight is
        if (me.cooldown == 0) {
            const ga::Point aim =
                ga::aim_at(position(), enemy.position, ga::velocity(enemy, previous_),
                           ga::shooter.bullet_speed);
            if (map.clear_shot(position(), aim)) {
                shoot(aim);
                debug_line(position().x, position().y, aim.x, aim.y, ga::red);
            } else if (map.clear_shot(position(), enemy.position)) {
                shoot(enemy.position);
            }
        }
        // Close in, but stay out of reach of a body-to-body block.
        if (ga::distance(position(), enemy.position) > 6) {
            move(map.step_towards(position(), enemy.position, others()));
        }
    }

    std::optional<ga::Point> post_;
    std::vector<ga::SeenBot> previous_; // the bots seen last turn, to tell how they move
};

int main() {
    Hunter bot;
    ga::run(bot);
}
