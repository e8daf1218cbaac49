"""Heads for the richest zone, across and then down, and shoots every enemy in its line of fire.
It has a bug: it walks straight at its goal, so whatever stands in the way stops it for good."""

import os
import sys

# The kit, from this checkout (an installed kit needs none of this).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../kits/python"))

import gridarena as ga  # noqa: E402


class WallHunter(ga.Bot):
    def choose_class(self, init):
        self.goal = max(self.zones, key=lambda zone: zone.points).position
        return ga.SHOOTER

    def play(self):
        enemy = ga.nearest(self.position, self.enemies())
        if enemy is not None and self.me.cooldown == 0:
            if self.map.clear_shot(self.position, enemy.position):
                self.shoot(enemy.position)
        x, y = self.position
        goal_x, goal_y = self.goal
        if goal_x != x:
            self.move(x + (1 if goal_x > x else -1), y)
        else:
            self.move(x, y + (1 if goal_y > y else -1))


if __name__ == "__main__":
    ga.run(WallHunter())
