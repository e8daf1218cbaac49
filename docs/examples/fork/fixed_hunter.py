"""wall_hunter.py with its bug fixed: it walks around what stands in its way."""

import os
import sys

# The kit, from this checkout (an installed kit needs none of this).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../kits/python"))

import gridarena as ga  # noqa: E402


class FixedHunter(ga.Bot):
    def choose_class(self, init):
        self.goal = max(self.zones, key=lambda zone: zone.points).position
        return ga.SHOOTER

    def play(self):
        enemy = ga.nearest(self.position, self.enemies())
        if enemy is not None and self.me.cooldown == 0:
            if self.map.clear_shot(self.position, enemy.position):
                self.shoot(enemy.position)
        self.move(self.map.step_towards(self.position, self.goal, self.others()))


if __name__ == "__main__":
    ga.run(FixedHunter())
