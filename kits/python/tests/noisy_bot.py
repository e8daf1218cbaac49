"""A bot that prints to standard output; the kit's run() must keep it out of the answers
(kits/tests/test_kits.py)."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import gridarena as ga  # noqa: E402


class NoisyBot(ga.Bot):
    def choose_class(self, init):
        print("choosing a class")
        return ga.MINER

    def play(self):
        print("turn", self.turn)
        sys.stdout.write("write\n")
        os.write(1, b"os.write\n")
        self.move(*self.position)


ga.run(NoisyBot())
