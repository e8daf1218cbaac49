"""Wanders about with legal random steps and fires in random directions."""

import _path  # noqa: F401  (finds the kit)

import random

import gridarena as ga


class RandomBot(ga.Bot):
    def __init__(self):
        super().__init__()
        self.rng = random.Random(self.name)  # the same bot name plays the same game

    def play(self):
        moves = self.map.legal_moves(self.position, self.others())
        if moves:
            self.move(self.rng.choice(moves))
        if self.me.cooldown == 0:
            x, y = self.position
            target = (x + self.rng.randint(-10, 10), y + self.rng.randint(-10, 10))
            if target != self.position:
                self.shoot(target)


if __name__ == "__main__":
    ga.run(RandomBot())
