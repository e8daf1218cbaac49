"""Every sample bot of both kits plays real matches through `gridarena run` without a
single bot problem, and the two kits' samples make the same decisions."""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from matches import REPO, cpp_bot, js_bot, play_all, python_bot  # noqa: E402

SAMPLES = ["random", "hunter", "zone_keeper", "squad"]


def singles():
    players = []
    for kit, command in (("py", python_bot), ("cpp", cpp_bot)):
        for sample in SAMPLES[:3]:
            players.append((f"{kit}_{sample}".replace("_", ""), 1, command(sample)))
    return players


class SampleMatches(unittest.TestCase):
    def test_every_sample_bot_plays_without_problems(self):
        matches = [
            # Three sample bots of each kit fill the duel map's six spawn points.
            ("duel", 150, 5, singles()),
            ("cover", 150, 6, singles()),
            # Whole squads, so that every class is played.
            ("arena4", 150, 7, [("pysquad", 4, python_bot("squad")), ("cppsquad", 4, cpp_bot("squad"))]),
            ("maze", 150, 8, [("pysquad", 4, python_bot("squad")), ("cppsquad", 4, cpp_bot("squad"))]),
            ("large", 80, 9, singles() + [("pysquad", 4, python_bot("squad")),
                                          ("cppsquad", 4, cpp_bot("squad"))]),
        ]
        self.check_clean(matches)

    def test_every_javascript_sample_plays_without_problems(self):
        js = [(f"js{sample}".replace("_", ""), 1, js_bot(sample)) for sample in SAMPLES[:3]]
        squads = [("jssquad", 4, js_bot("squad")), ("cppsquad", 4, cpp_bot("squad"))]
        matches = [
            ("duel", 150, 5, js + [("cpphunter", 1, cpp_bot("hunter")), ("cpprandom", 2, cpp_bot("random"))]),
            ("cover", 150, 6, js + [("cpphunter", 3, cpp_bot("hunter"))]),
            ("arena4", 150, 7, squads),
            ("maze", 150, 8, squads),
            ("large", 80, 9, js + squads),
        ]
        self.check_clean(matches)

    def check_clean(self, matches):
        for (map_name, turns, _, players), (results, folder) in zip(matches, play_all(self, matches)):
            with self.subTest(map=map_name):
                self.assertEqual(results["turns"], turns)
                expected = {f"{name}_{k}" for name, bots, _ in players for k in range(1, bots + 1)}
                bots = {b["name"]: b for p in results["players"] for b in p["bots"]}
                self.assertEqual(set(bots), expected)
                for name, bot in bots.items():
                    # The whole entry says what went wrong (last message, log tail).
                    self.assertEqual((bot["status"], bot["timeouts"], bot["refused"]),
                                     ("ok", 0, 0), f"{name} in {folder}: {bot}")
                # The kits log every failure of a bot's own code; none may happen.
                for log in glob.glob(os.path.join(folder, "bots", "*.log")):
                    with open(log) as f:
                        self.assertEqual(f.read(), "", log)
                with open(os.path.join(folder, "replay.jsonl")) as f:
                    self.assertEqual(len(f.read().splitlines()), turns + 1)
                with open(os.path.join(folder, "server.log")) as f:
                    log = f.read()
                for problem in ("Invalid turn response", "Bot initialization failed",
                                "Invalid bot class", "failed to move: blocked by wall"):
                    self.assertNotIn(problem, log, folder)

    def test_both_kits_play_the_same_game(self):
        # The deterministic samples of the three kits parse, path-find, aim and break ties the
        # same way, so swapping one kit's bots for another's leaves the replay unchanged.
        matches = []
        for sample, map_name, bots in (("hunter", "duel", 2), ("zone_keeper", "cover", 3),
                                       ("squad", "arena4", 4), ("hunter", "maze", 2),
                                       ("squad", "large", 4)):
            for kit in (python_bot, cpp_bot, js_bot):
                matches.append((map_name, 200, 11, [("sample", bots, kit(sample)),
                                                    ("rival", 2, cpp_bot("random")),
                                                    ("hunter", 2, cpp_bot("hunter"))]))
        played = play_all(self, matches)
        for i in range(0, len(played), 3):
            for (_, python_folder), (_, cpp_folder) in ((played[i], played[i + 1]),
                                                        (played[i], played[i + 2])):
                self.same_replays(matches[i], python_folder, cpp_folder)

    def same_replays(self, match, python_folder, other_folder):
        with self.subTest(sample=match[3][0][2][-1], map=match[0]):
            with open(os.path.join(python_folder, "replay.jsonl")) as a, \
                    open(os.path.join(other_folder, "replay.jsonl")) as b:
                python_frames, other_frames = a.read().splitlines(), b.read().splitlines()
            self.assertEqual(len(python_frames), 201, python_folder)
            differ = next((i for i, (p, c) in enumerate(zip(python_frames, other_frames))
                           if p != c), None)
            self.assertTrue(differ is None and len(python_frames) == len(other_frames),
                            f"replays differ from frame {differ}: {python_folder} {other_folder}")

    def test_the_kit_readme_bots_play(self):
        # A new author starts from the bot in each kit's README: it must build and play as
        # written there, the Python one found through PYTHONPATH as the README says.
        def readme_code(kit, language):
            with open(os.path.join(REPO, "kits", kit, "README.md")) as f:
                blocks = re.findall(r"```%s\n(.*?)```" % language, f.read(), re.S)
            self.assertTrue(blocks, f"no {language} example in kits/{kit}/README.md")
            return blocks[0]

        compiler = shutil.which("g++") or shutil.which("c++")
        self.assertIsNotNone(compiler)
        work = tempfile.mkdtemp(prefix="gridarena-readme-")
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        with open(os.path.join(work, "my_bot.py"), "w") as f:
            f.write(readme_code("python", "python"))
        with open(os.path.join(work, "my_bot.cpp"), "w") as f:
            f.write(readme_code("cpp", "cpp"))
        built = subprocess.run([compiler, "-std=c++17", "-O1", "-Wall", "-Wextra", "-Werror",
                                "-I", os.path.join(REPO, "kits", "cpp", "include"),
                                "my_bot.cpp", "-o", "my_bot"],
                               cwd=work, capture_output=True, text=True)
        self.assertEqual(built.returncode, 0, built.stderr)

        python_path = "PYTHONPATH=" + os.path.join(REPO, "kits", "python")
        players = [("pyreadme", 1, ["env", python_path, "python3", os.path.join(work, "my_bot.py")]),
                   ("cppreadme", 1, [os.path.join(work, "my_bot")]),
                   ("random", 2, cpp_bot("random"))]
        [(results, folder)] = play_all(self, [("duel", 40, 3, players)])
        bots = {b["name"]: b for p in results["players"] for b in p["bots"]}
        for name in ("pyreadme_1", "cppreadme_1"):
            with self.subTest(bot=name):
                self.assertEqual(bots[name]["status"], "ok", f"{folder}: {bots[name]}")
                # Both log a line a turn; nothing else may reach the log.
                with open(os.path.join(folder, "bots", name + ".log")) as f:
                    # The runner stamps each line with its turn: "[turn 12] ".
                    lines = [re.sub(r"^\[turn \d+\] ", "", line) for line in f.read().splitlines()]
                self.assertTrue(lines, folder)
                for line in lines:
                    self.assertRegex(line, r"^turn \d+ health \d+$", folder)


if __name__ == "__main__":
    unittest.main()
