"""What the kits promise together: one API (the same calls in every kit, listed in each kit's
README), and answers that a stray print cannot corrupt."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import api  # noqa: E402

KITS = api.KITS

HERE = os.path.dirname(os.path.abspath(__file__))

# A first INIT and TURN for a miner of player 0 standing at (1, 1) on a 7 x 3 floor.
with open(os.path.join(HERE, "messages", "first_init.txt")) as f:
    INIT = f.read() + ".\n"
TURN = """TURN 0
MY_BOT 3
1 1 4 0
26
0
VISIBLE_BOTS 0
VISIBLE_BULLETS 0
PINGS 0
.
"""


def noisy_bots():
    """(kit, command) of each kit's bot that prints to standard output."""
    bots = [("python", ["python3", os.path.join(KITS, "python", "tests", "noisy_bot.py")]),
            ("js", ["node", os.path.join(KITS, "js", "tests", "noisy_bot.js")])]
    if os.environ.get("CPP_NOISY_BOT"):
        bots.append(("cpp", [os.environ["CPP_NOISY_BOT"]]))
    return bots


def readme_table(kit):
    """{scope: set of names} from the `<!-- table: api -->` table of a kit's README."""
    with open(os.path.join(KITS, kit, "README.md")) as f:
        lines = f.read().split("\n")
    start = lines.index("<!-- table: api -->") + 3
    table = {}
    for line in lines[start:]:
        if not line.startswith("|"):
            break
        scope, names = [cell.strip() for cell in line.strip("|").split("|")][:2]
        table[scope.strip("`")] = set(re.findall(r"`([a-z_][a-z0-9_]*)`", names))
    return table


class OneApi(unittest.TestCase):
    def kits(self):
        return {"python": api.python_calls(), "cpp": api.cpp_calls(), "js": api.js_calls()}

    def test_every_kit_has_the_calls_of_the_others(self):
        kits = self.kits()
        scopes = {scope for calls in kits.values() for scope in calls}
        for scope in sorted(scopes):
            every = set().union(*(calls.get(scope, set()) for calls in kits.values()))
            for kit, calls in kits.items():
                with self.subTest(kit=kit, scope=scope):
                    self.assertEqual(sorted(every - calls.get(scope, set())), [],
                                     f"calls of {scope} that the {kit} kit lacks")

    def test_each_readme_lists_the_calls_of_its_kit(self):
        for kit, calls in self.kits().items():
            with self.subTest(kit=kit):
                self.assertEqual(readme_table(kit), calls)

    def test_the_reader_finds_the_calls_it_must(self):
        # The extraction itself: a few calls every kit has, in every scope.
        for kit, calls in self.kits().items():
            with self.subTest(kit=kit):
                self.assertLessEqual({"run", "trace", "distance"}, calls["module"])
                self.assertLessEqual({"move", "shoot", "ping", "play", "choose_class", "map"},
                                     calls["Bot"])
                self.assertLessEqual({"legal_moves", "fits", "width"}, calls["Map"])


class StrayPrints(unittest.TestCase):
    def test_what_a_bot_prints_goes_to_its_log_not_into_its_answers(self):
        bots = noisy_bots()
        self.assertEqual(len(bots), 3 if os.environ.get("CPP_NOISY_BOT") else 2)
        for kit, command in bots:
            with self.subTest(kit=kit):
                done = subprocess.run(command, input=INIT + TURN, capture_output=True, text=True,
                                      timeout=60)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout, "4\n.\nMOVE 1 1\n.\n")
                self.assertIn("choosing a class", done.stderr)
                self.assertIn("turn 0", done.stderr)


# Debian's Python, whose pip, setuptools and wheel `make test` installs, builds the package
# without a network; another Python on PATH may lack them.
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


class PythonPackage(unittest.TestCase):
    def test_a_bot_outside_the_repository_finds_the_installed_kit(self):
        with tempfile.TemporaryDirectory() as root:
            site = os.path.join(root, "site")
            # A copy, because building leaves its files beside the sources.
            source = os.path.join(root, "kit")
            shutil.copytree(os.path.join(KITS, "python"), source,
                            ignore=shutil.ignore_patterns("tests", "__pycache__"))
            subprocess.run([PYTHON, "-m", "pip", "install", "--quiet", "--no-index",
                            "--no-build-isolation", "--no-deps", "--target", site, source],
                           check=True, capture_output=True, timeout=300)
            bot = os.path.join(root, "my_bot.py")
            with open(bot, "w") as f:
                f.write("import gridarena as ga\n\n\nclass Still(ga.Bot):\n"
                        "    def choose_class(self, init):\n        return ga.MINER\n\n"
                        "    def play(self):\n        self.move(self.position)\n\n\n"
                        "ga.run(Still())\n")
            env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
            alone = subprocess.run([PYTHON, bot], input=INIT, capture_output=True,
                                   text=True, cwd=root, env=env, timeout=60)
            self.assertIn("No module named 'gridarena'", alone.stderr)
            env["PYTHONPATH"] = site
            done = subprocess.run([PYTHON, bot], input=INIT + TURN, capture_output=True,
                                  text=True, cwd=root, env=env, timeout=60)
            self.assertEqual((done.stdout, done.stderr), ("4\n.\nMOVE 1 1\n.\n", ""))


if __name__ == "__main__":
    unittest.main()
