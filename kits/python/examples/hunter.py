"""Chases the nearest enemy it sees and shoots where the enemy is going to be. With
nobody in sight it follows its team mates' pings, or waits in the best zone."""

import _path  # noqa: F401  (finds the kit)

import gridarena as ga


class Hunter(ga.Bot):
    def __init__(self):
        super().__init__()
        self.previous = []  # the bots seen last turn, to tell how they move

    def choose_class(self, init):
        self.post = ga.hold_cell(self.map, self.zones, self.my_spawn(), self.number - 1)
        return ga.SHOOTER

    def play(self):
        enemy = ga.nearest(self.position, self.enemies())
        if enemy is not None:
            self.hunt(enemy)
        else:
            pinged = [p.position for p in self.pings if p.value == 1]
            goal = min(pinged, key=lambda p: ga.distance_squared(p, self.position),
                       default=self.post)
            if goal is not None:
                self.move(self.map.step_towards(self.position, goal, self.others()))
        self.previous = self.bots

    def hunt(self, enemy):
        self.ping(enemy.x, enemy.y, 1)  # tell the team where the fight is
        if self.me.cooldown == 0:
            aim = ga.aim_at(self.position, enemy.position, ga.velocity(enemy, self.previous),
                            ga.SHOOTER.bullet_speed)
            if self.map.clear_shot(self.position, aim):
                self.shoot(aim)
                self.debug_line(self.position[0], self.position[1], aim[0], aim[1], ga.RED)
            elif self.map.clear_shot(self.position, enemy.position):
                self.shoot(enemy.position)
        # Close in, but stay out of reach of a body-to-body block.
        if ga.distance(self.position, enemy.position) > 6:
            self.move(self.map.step_towards(self.position, enemy.position, self.others()))


if __name__ == "__main__":
    ga.run(Hunter())
