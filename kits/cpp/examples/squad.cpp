// A team that uses every class: bot 1 shoots and holds the zone, bot 2 heals, bot 3 bombs
// groups, bot 4 mines the narrowest passage on the enemies' way to the zone (and so on for
// more bots).
#include <gridarena/kit.hpp>
#include <optional>
#include <vector>

namespace ga = gridarena;

class Squad : public ga::Bot {
public:
    ga::BotClass choose_class(const ga::Init& /*init*/) override {
        static const ga::BotClass roles[] = {ga::shooter, ga::healer, ga::bomber, ga::miner};
        role_ = roles[((number - 1) % 4 + 4) % 4];
        post_ = ga::hold_cell(map, zones, my_spawn(), number - 1);
        if (role_.id == ga::miner.id) {
            if (const auto choke = chokepoint()) {
                post_ = choke;
            }
        }
        return role_;
    }

    void play() override {
        const auto seen = enemies();
        for (const ga::SeenBot& e : seen) {
            ping(e.position, 1);
        }
        if (role_.id == ga::healer.id) {
            heal();
        } else if (role_.id == ga::bomber.id) {
            bomb(seen);
            go(post_);
        } else if (role_.id == ga::miner.id) {
            mine();
        } else {
            fire(seen);
            go(post_);
        }
        previous_ = bots;
    }

private:
    void go(std::optional<ga::Point> goal) {
        if (goal) {
            move(map.step_towards(position(), *goal, others()));
        }
    }

    void fire(const std::vector<ga::SeenBot>& seen) {
        const ga::SeenBot* enemy = ga::nearest(position(), seen);
        if (enemy == nullptr || me.cooldown != 0) {
            return;
        }
        const ga::Point aim = ga::aim_at(position(), enemy->position,
                                         ga::velocity(*enemy, previous_), role_.bullet_speed);
        if (map.clear_shot(position(), aim)) {
            shoot(aim);
        }
    }

    void heal() {
        // Healing bullets pass through enemies harmlessly, so any mate in line is a target.
        const auto mates = friends();
        std::vector<ga::SeenBot> in_line;
        for (const ga::SeenBot& f : mates) {
            if (map.clear_shot(position(), f.position) &&
                ga::distance(position(), f.position) <= ga::healer.bullet_range()) {
                in_line.push_back(f);
            }
        }
        if (const ga::SeenBot* mate = ga::nearest(position(), mates)) {
            mate_ = mate->position;
        }
        if (!in_line.empty() && me.cooldown == 0) {
            shoot(ga::nearest(position(), in_line)->position);
        }
        // Stay a few cells behind the mate, or go where the team holds the zone.
        const std::optional<ga::Point> goal = mate_ ? mate_ : post_;
        if (goal && ga::distance(position(), *goal) > 4) {
            go(goal);
        }
    }

    void bomb(const std::vector<ga::SeenBot>& seen) {
        if (me.cooldown != 0 || seen.empty()) {
            return;
        }
        // A blast covers the 3 x 3 cells around the target, so it touches every body centred
        // within two cells of it.
        std::optional<ga::Point> best;
        int best_hits = 0;
        for (const ga::SeenBot& e : seen) {
            for (const ga::Point c : ga::body_cells(e.position)) {
                if (c == position() || ga::distance(position(), c) > ga::bomber.bullet_range()) {
                    continue;
                }
                int hits = 0;
                for (const ga::SeenBot& o : seen) {
                    hits += ga::chebyshev(c, o.position) <= 2 ? 1 : 0;
                }
                if (hits > best_hits) {
                    best = c;
                    best_hits = hits;
                }
            }
        }
        if (best) {
            shoot(*best);
        }
    }

    void mine() {
        if (!post_) {
            return;
        }
        // Near the passage every mine counts, even when a team mate holds the exact cell.
        if (ga::distance(position(), *post_) <= 4) {
            if (me.cooldown == 0) {
                shoot(position()); // a mine stays on the miner's own cell
            }
            // Wander about the passage so the next mine lands on a fresh cell.
            std::vector<ga::Point> moves;
            for (const ga::Point m : map.legal_moves(position(), others())) {
                if (ga::distance(m, *post_) <= 4) {
                    moves.push_back(m);
                }
            }
            if (!moves.empty()) {
                move(moves[turn % moves.size()]);
            }
        } else {
            go(post_);
        }
    }

    /// The narrowest cell on the enemies' shortest way to our zone post.
    std::optional<ga::Point> chokepoint() const {
        const auto theirs = enemy_spawns();
        if (!post_ || theirs.empty()) {
            return std::nullopt;
        }
        ga::Point start = theirs.front();
        for (const ga::Point s : theirs) {
            if (ga::distance_squared(s, *post_) < ga::distance_squared(start, *post_)) {
                start = s;
            }
        }
        const auto path = map.shortest_path(map.nearest_fit(start), *post_);
        if (path.size() < 12) {
            return std::nullopt;
        }
        auto width = [this](ga::Point c) {
            int free = 0;
            for (int dx = -3; dx <= 3; ++dx) {
                for (int dy = -3; dy <= 3; ++dy) {
                    free += map.fits(c + ga::Point{dx, dy}) ? 1 : 0;
                }
            }
            return free;
        };
        ga::Point best = path[5];
        for (std::size_t i = 5; i + 5 < path.size(); ++i) {
            if (width(path[i]) < width(best)) {
                best = path[i];
            }
        }
        return best;
    }

    ga::BotClass role_ = ga::shooter;
    std::optional<ga::Point> post_;
    std::optional<ga::Point> mate_; // where the healer last saw a team mate
    std::vector<ga::SeenBot> previous_;
};

int main() {
    Squad bot;
    ga::run(bot);
}
