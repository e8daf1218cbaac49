"""The sample strategies are real: over ten fixed seeds on the sample maps zone_keeper beats
random every time, and hunter beats random most of the time, in both kits."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from matches import cpp_bot, play_all, python_bot, scores  # noqa: E402

MAPS = ["duel", "arena4", "cover", "maze"]
SEEDS = range(1, 11)
KITS = {"python": python_bot, "cpp": cpp_bot}


def duels(strategy, kit):
    command = KITS[kit]
    return [(MAPS[seed % len(MAPS)], 300, seed,
             [("keeper" if strategy == "zone_keeper" else "hunter", 2, command(strategy)),
              ("random", 2, command("random"))])
            for seed in SEEDS]


class Strength(unittest.TestCase):
    def wins(self, strategy, kit):
        matches = duels(strategy, kit)
        outcomes = []
        for (map_name, _, seed, players), (results, folder) in zip(matches, play_all(self, matches)):
            s = scores(results)
            outcomes.append((map_name, seed, s[players[0][0]], s["random"], folder))
        return outcomes

    def test_zone_keeper_always_beats_random(self):
        for kit in KITS:
            for map_name, seed, ours, theirs, folder in self.wins("zone_keeper", kit):
                with self.subTest(kit=kit, map=map_name, seed=seed):
                    self.assertGreater(ours, theirs, folder)

    def test_hunter_mostly_beats_random(self):
        for kit in KITS:
            outcomes = self.wins("hunter", kit)
            won = sum(ours > theirs for _, _, ours, theirs, _ in outcomes)
            with self.subTest(kit=kit):
                self.assertGreater(won, len(outcomes) // 2, outcomes)


if __name__ == "__main__":
    unittest.main()
