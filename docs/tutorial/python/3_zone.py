"""Step 3: walk to the richest zone and stay there."""

import gridarena as ga


class MyBot(ga.Bot):
    def choose_class(self, init):
        # A cell in the best zone, a different one for each bot of the team.
        self.post = ga.hold_cell(self.map, self.zones, self.my_spawn(), self.number - 1)
        return ga.SHOOTER

    def play(self):
        if self.post is not None:
            self.move(self.map.step_towards(self.position, self.post, self.others()))


if __name__ == "__main__":
    ga.run(MyBot())
