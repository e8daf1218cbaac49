"""Walks to the richest zone it can reach, holds it, and shoots whoever comes near."""

import _path  # noqa: F401  (finds the kit)

import gridarena as ga


class ZoneKeeper(ga.Bot):
    def __init__(self):
        super().__init__()
        self.previous = []

    def choose_class(self, init):
        # Team mates take neighbouring places instead of queueing for the same cell.
        self.post = ga.hold_cell(self.map, self.zones, self.my_spawn(), self.number - 1)
        return ga.SHOOTER

    def play(self):
        if self.post is not None:
            self.move(self.map.step_towards(self.position, self.post, self.others()))
        enemy = ga.nearest(self.position, self.enemies())
        if enemy is not None and self.me.cooldown == 0:
            aim = ga.aim_at(self.position, enemy.position, ga.velocity(enemy, self.previous),
                            ga.SHOOTER.bullet_speed)
            if not self.map.clear_shot(self.position, aim):
                aim = enemy.position
            if self.map.clear_shot(self.position, aim):
                self.shoot(aim)
        self.previous = self.bots


if __name__ == "__main__":
    ga.run(ZoneKeeper())
