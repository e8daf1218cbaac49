"""Step 1: a bot that plays. It answers INIT with a class and every TURN with no orders."""

import gridarena as ga


class MyBot(ga.Bot):
    def choose_class(self, init):
        return ga.SHOOTER

    def play(self):
        pass


if __name__ == "__main__":
    ga.run(MyBot())
