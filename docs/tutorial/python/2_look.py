"""Step 2: what a TURN tells the bot, written to its log (standard error)."""

import gridarena as ga


class MyBot(ga.Bot):
    def choose_class(self, init):
        self.log("I am bot", self.id, "of player", self.player, "at", self.own_spawn())
        return ga.SHOOTER

    def play(self):
        self.log("turn", self.turn, "at", self.position, "health", self.me.health,
                 "cooldown", self.me.cooldown)
        for enemy in self.enemies():
            self.log("  an enemy at", enemy.position)


if __name__ == "__main__":
    ga.run(MyBot())
