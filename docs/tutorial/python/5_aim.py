"""Step 5: shoot only where the bullet gets through, at where the enemy will be."""

import gridarena as ga


class MyBot(ga.Bot):
    def __init__(self):
        super().__init__()
        self.previous = []  # the bots seen last turn, to tell how they move

    def choose_class(self, init):
        self.post = ga.hold_cell(self.map, self.zones, self.my_spawn(), self.number - 1)
        return ga.SHOOTER

    def play(self):
        if self.post is not None:
            self.move(self.map.step_towards(self.position, self.post, self.others()))
        enemy = ga.nearest(self.position, self.enemies())
        if enemy is not None and self.me.cooldown == 0:
            self.fire_at(enemy)
        self.previous = self.bots

    def fire_at(self, enemy):
        moving = ga.velocity(enemy, self.previous)
        aim = ga.aim_at(self.position, enemy.position, moving, ga.SHOOTER.bullet_speed)
        if not self.map.clear_shot(self.position, aim):
            aim = enemy.position  # the led shot would hit a wall: aim at the enemy itself
        if self.map.clear_shot(self.position, aim):
            self.shoot(aim)


if __name__ == "__main__":
    ga.run(MyBot())
