"""Step 4: hold the zone and shoot the nearest enemy in sight."""

import gridarena as ga


class MyBot(ga.Bot):
    def choose_class(self, init):
        self.post = ga.hold_cell(self.map, self.zones, self.my_spawn(), self.number - 1)
        return ga.SHOOTER

    def play(self):
        if self.post is not None:
            self.move(self.map.step_towards(self.position, self.post, self.others()))
        enemy = ga.nearest(self.position, self.enemies())
        if enemy is not None and self.me.cooldown == 0:
            self.shoot(enemy.position)


if __name__ == "__main__":
    ga.run(MyBot())
