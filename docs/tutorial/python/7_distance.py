"""Step 6, fixed: keep out of the enemy's reach, hold the zone, shoot what gets through."""

import gridarena as ga


class MyBot(ga.Bot):
    def __init__(self):
        super().__init__()
        self.previous = []

    def choose_class(self, init):
        self.post = ga.hold_cell(self.map, self.zones, self.my_spawn(), self.number - 1)
        return ga.SHOOTER

    def play(self):
        enemy = ga.nearest(self.position, self.enemies())
        goal = self.post
        if enemy is not None and ga.distance(self.position, enemy.position) < 5:
            # Too close: away from it. MOVE names a cell, so walk towards the cell behind us.
            x, y = self.position
            goal = (x + (x > enemy.x) - (x < enemy.x), y + (y > enemy.y) - (y < enemy.y))
        if goal is not None:
            self.move(self.map.step_towards(self.position, goal, self.others()))
        if enemy is not None and self.me.cooldown == 0:
            self.fire_at(enemy)
        self.previous = self.bots

    def fire_at(self, enemy):
        moving = ga.velocity(enemy, self.previous)
        aim = ga.aim_at(self.position, enemy.position, moving, ga.SHOOTER.bullet_speed)
        if not self.map.clear_shot(self.position, aim):
            aim = enemy.position
        if self.map.clear_shot(self.position, aim):
            self.shoot(aim)


if __name__ == "__main__":
    ga.run(MyBot())
