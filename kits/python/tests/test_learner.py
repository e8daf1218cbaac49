"""The example learner learns: trained for a fixed number of matches in the environment, its
bot beats the sample random bot in a small tournament, the win rate's whole 95 % interval
above one half."""

import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from matches import EXAMPLES, GRIDARENA, MAPS  # noqa: E402

sys.path.insert(0, EXAMPLES)

import learner  # noqa: E402


class Learner(unittest.TestCase):
    def test_the_learned_bot_beats_the_random_bot(self):
        # A fixed number of matches, so that a busy machine learns the same as an idle one.
        policy, history = learner.train(episodes=100, seed=1)
        # It learned something in the environment already: its last matches beat its first.
        first = sum(ours for ours, _ in history[:20])
        last = sum(ours for ours, _ in history[-20:])
        self.assertGreater(last, first)
        with tempfile.TemporaryDirectory() as work:
            weights = os.path.join(work, "learned.npz")
            policy.save(weights)
            tournament = {
                "entrants": [
                    # The learned bot runs as a real bot program, in the Python that has NumPy.
                    {"name": "learned",
                     "command": [sys.executable, os.path.join(EXAMPLES, "learner.py"), "play",
                                 weights]},
                    {"name": "random",
                     "command": [os.path.join(os.path.dirname(GRIDARENA), "cpp_random")]},
                ],
                "maps": [os.path.join(MAPS, "duel.bmp")],
                "bots": 2, "turns": 150, "matches": 20, "seed": 3,
                # Far out of reach: a late answer on a busy machine would change a match.
                "limits": {"turn_ms": 30000, "init_ms": 60000, "memory_mb": None},
            }
            path = os.path.join(work, "tournament.json")
            with open(path, "w") as f:
                json.dump(tournament, f)
            done = subprocess.run([GRIDARENA, "tournament", path, "--trust-bots", "--jobs", "2",
                                   "--out", os.path.join(work, "out")],
                                  capture_output=True, text=True, timeout=900)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        found = re.search(r"overall: ([\d.]+) % \(95 % interval ([\d.]+) % to ([\d.]+) %\)",
                          done.stdout)
        self.assertIsNotNone(found, done.stdout)
        self.assertGreater(float(found.group(2)), 50.0, done.stdout)


if __name__ == "__main__":
    unittest.main()
