"""A team that uses every class: bot 1 shoots and holds the zone, bot 2 heals, bot 3
bombs groups, bot 4 mines the narrowest passage on the enemies' way to the zone (and so
on for more bots)."""

import _path  # noqa: F401  (finds the kit)

import gridarena as ga

ROLES = [ga.SHOOTER, ga.HEALER, ga.BOMBER, ga.MINER]


class Squad(ga.Bot):
    def __init__(self):
        super().__init__()
        self.previous = []
        self.mate = None  # where the healer last saw a team mate

    def choose_class(self, init):
        self.role = ROLES[(self.number - 1) % len(ROLES)]
        self.post = ga.hold_cell(self.map, self.zones, self.my_spawn(), self.number - 1)
        if self.role is ga.MINER:
            self.post = self.chokepoint() or self.post
        return self.role

    def play(self):
        enemies = self.enemies()
        for e in enemies:
            self.ping(e.x, e.y, 1)
        if self.role is ga.HEALER:
            self.heal()
        elif self.role is ga.BOMBER:
            self.bomb(enemies)
            self.go(self.post)
        elif self.role is ga.MINER:
            self.mine()
        else:
            self.fire(enemies)
            self.go(self.post)
        self.previous = self.bots

    def go(self, goal):
        if goal is not None:
            self.move(self.map.step_towards(self.position, goal, self.others()))

    def fire(self, enemies):
        enemy = ga.nearest(self.position, enemies)
        if enemy is None or self.me.cooldown:
            return
        aim = ga.aim_at(self.position, enemy.position, ga.velocity(enemy, self.previous),
                        self.role.bullet_speed)
        if self.map.clear_shot(self.position, aim):
            self.shoot(aim)

    def heal(self):
        # Healing bullets pass through enemies harmlessly, so any mate in line is a target.
        friends = [f for f in self.friends() if self.map.clear_shot(self.position, f.position)
                   and ga.distance(self.position, f.position) <= ga.HEALER.bullet_range]
        mate = ga.nearest(self.position, self.friends())
        if mate is not None:
            self.mate = mate.position
        if friends and self.me.cooldown == 0:
            self.shoot(ga.nearest(self.position, friends).position)
        # Stay a few cells behind the mate, or go where the team holds the zone.
        goal = self.mate if self.mate is not None else self.post
        if goal is not None and ga.distance(self.position, goal) > 4:
            self.go(goal)

    def bomb(self, enemies):
        if self.me.cooldown or not enemies:
            return
        # A blast covers the 3 x 3 cells around the target, so it touches every body
        # centred within two cells of it.
        best, best_hits = None, 0
        for e in enemies:
            for dx in (-1, 0, 1):
                for dy in (-1, 0, 1):
                    c = (e.x + dx, e.y + dy)
                    if c == self.position or \
                            ga.distance(self.position, c) > ga.BOMBER.bullet_range:
                        continue
                    hits = sum(ga.chebyshev(c, o.position) <= 2 for o in enemies)
                    if hits > best_hits:
                        best, best_hits = c, hits
        if best is not None:
            self.shoot(best)

    def mine(self):
        if self.post is None:
            return
        # Near the passage every mine counts, even when a team mate holds the exact cell.
        if ga.distance(self.position, self.post) <= 4:
            if self.me.cooldown == 0:
                self.shoot(self.position)  # a mine stays on the miner's own cell
            # Wander about the passage so the next mine lands on a fresh cell.
            moves = [m for m in self.map.legal_moves(self.position, self.others())
                     if ga.distance(m, self.post) <= 4]
            if moves:
                self.move(moves[self.turn % len(moves)])
        else:
            self.go(self.post)

    def chokepoint(self):
        """The narrowest cell on the enemies' shortest way to our zone post."""
        if self.post is None or not self.enemy_spawns():
            return None
        start = min(self.enemy_spawns(), key=lambda s: ga.distance_squared(s, self.post))
        path = self.map.shortest_path(self.map.nearest_fit(start), self.post)
        if not path or len(path) < 12:
            return None
        middle = path[5:-5]

        def width(c):
            return sum(self.map.fits((c[0] + dx, c[1] + dy))
                       for dx in range(-3, 4) for dy in range(-3, 4))

        return min(middle, key=width)


if __name__ == "__main__":
    ga.run(Squad())
