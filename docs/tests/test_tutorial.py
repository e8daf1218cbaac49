"""docs/tutorial.md as a newcomer follows it: every file it shows is the file in docs/tutorial/,
each step's bot plays in a folder made by `gridarena new`, its C++ and JavaScript forms give the
same answers as the Python one to the same messages (replay-bot), the bug of step 6 shows where
the page says, and the last bot beats the hunter in the page's own tournament, with the line
the page quotes."""

import glob
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
DOCS = os.path.dirname(HERE)
PAGE = os.path.join(DOCS, "tutorial.md")
STEPS = os.path.join(DOCS, "tutorial")
GRIDARENA = os.path.abspath(os.environ["GRIDARENA"])
HUNTER = os.path.abspath(os.environ["CPP_HUNTER"])
LANGUAGES = {"python": ".py", "cpp": ".cpp", "js": ".js"}
# Far beyond what a loaded machine needs, so that no timeout changes a match: the matches of
# this test are the same on every machine.
RELAXED = {"init_ms": 60000, "turn_ms": 30000, "memory_mb": None}


def page():
    with open(PAGE) as f:
        return f.read()


def shown_files(text):
    """{path under docs/: the code block under its `<!-- file: PATH -->` marker}."""
    return {m[1]: m[2] for m in re.finditer(r"<!-- file: (\S+) -->\n```\w+\n(.*?)```", text, re.S)}


def step_names():
    return sorted(os.path.splitext(os.path.basename(p))[0]
                  for p in glob.glob(os.path.join(STEPS, "python", "*.py")))


class Folder:
    """A bot folder made by `gridarena new`, with one step's code as its bot."""

    def __init__(self, root, language, step, purpose):
        self.path = os.path.join(root, f"{purpose}-{language}-{step}")
        made = subprocess.run([GRIDARENA, "new", language, self.path], capture_output=True,
                              text=True, stdin=subprocess.DEVNULL, timeout=300)
        if made.returncode != 0:
            raise AssertionError(made.stdout + made.stderr)
        suffix = LANGUAGES[language]
        shutil.copy(os.path.join(STEPS, language, step + suffix),
                    os.path.join(self.path, "my_bot" + suffix))
        if language == "cpp":
            built = subprocess.run(["c++", "-std=c++17", "-O2", "-Wall", "-Wextra", "-Werror", "-I",
                                    ".", "my_bot.cpp", "-o", "my_bot"], cwd=self.path,
                                   capture_output=True, text=True, timeout=300)
            if built.returncode != 0:
                raise AssertionError(f"{step}.cpp does not build:\n{built.stderr}")
        self.command = {"python": ["python3", "my_bot.py"], "cpp": ["./my_bot"],
                        "js": ["node", "my_bot.js"]}[language]

    def play(self, out, *args):
        """Plays the folder's match.json as the page does, with `args`; the output folder.
        The limits are lifted (a sanitizer build's hunter needs more address space), which
        changes nothing in a match without timeouts."""
        played = subprocess.run([GRIDARENA, "run", os.path.join(self.path, "match.json"),
                                 "--trust-bots", "--out", out, "--init-ms", "60000", "--turn-ms", "30000",
                                 "--memory-mb", "none", *args], cwd=os.path.dirname(self.path),
                                capture_output=True, text=True, stdin=subprocess.DEVNULL,
                                timeout=600)
        if played.returncode != 0:
            raise AssertionError(played.stdout + played.stderr)
        # The results table, as the run printed it.
        with open(os.path.join(out, "table.txt"), "w") as f:
            f.write(played.stdout[played.stdout.index("rank "):played.stdout.index("\nOutput folder: ")])
        return out


def timeless(text):
    """Text with the measured answer times masked."""
    return re.sub(r"answered in [\d.]+ ms", "answered in T ms", text)


def untimed_table(text):
    """The lines of a results table with the answer times masked: they are measured, and the
    width of their column with them."""
    return [re.sub(r" +", " ", re.sub(r"\d+\.\d/\d+\.\d/\d+\.\d", "T", line))
            for line in text.strip("\n").splitlines()]


def results(out):
    with open(os.path.join(out, "results.json")) as f:
        return json.load(f)


def refusals(out, player):
    """The server's refusals of the player's orders, from its log: [(bot, reason)]."""
    with open(os.path.join(out, "server.log")) as f:
        return re.findall(rf"^Bot ({player}_\d+) failed to \w+: (.+)$", f.read(), re.M)


class TutorialPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="gridarena-tutorial-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_the_page_shows_every_step_file_as_it_is(self):
        shown = shown_files(page())
        files = sorted(os.path.relpath(p, DOCS)
                       for p in glob.glob(os.path.join(STEPS, "*", "*")))
        self.assertEqual(sorted(shown), files)
        for path, code in shown.items():
            with open(os.path.join(DOCS, path)) as f:
                self.assertEqual(code, f.read(), path)
        for language, suffix in LANGUAGES.items():
            self.assertEqual(
                sorted(os.path.splitext(os.path.basename(p))[0]
                       for p in glob.glob(os.path.join(STEPS, language, "*" + suffix))),
                step_names(), f"the {language} steps")

    def test_every_step_plays_and_its_three_forms_answer_alike(self):
        for step in step_names():
            with self.subTest(step=step):
                python = Folder(self.root, "python", step, "each")
                out = python.play(os.path.join(self.root, f"play-{step}"), "--player",
                                  f"random={HUNTER}", "--turns", "150", "--seed", "3")
                statuses = {b["name"]: b["status"] for p in results(out)["players"]
                            for b in p["bots"]}
                self.assertEqual(set(statuses.values()), {"ok"}, statuses)
                # Only step 6's first try has its orders refused, and only for moving too far.
                refused = refusals(out, "me")
                if step == "6_distance_bug":
                    self.assertTrue(refused, "the bug shows in the server's log")
                    self.assertEqual({reason for _, reason in refused}, {"too far"})
                else:
                    self.assertEqual(refused, [])
                for language in ("cpp", "js"):
                    other = Folder(self.root, language, step, "each")
                    for bot in ("me_1", "me_2", "me_3"):
                        replay = subprocess.run(
                            [GRIDARENA, "replay-bot", out, bot, "--", *other.command],
                            cwd=other.path, capture_output=True, text=True,
                            stdin=subprocess.DEVNULL, timeout=600)
                        self.assertEqual(replay.returncode, 0,
                                         f"{language} {step} {bot}:\n{replay.stdout}")

    def test_step_2_shows_the_log_and_the_transcript_the_bot_writes(self):
        folder = Folder(self.root, "python", "2_look", "look")
        out = folder.play(os.path.join(self.root, "look"), "--turns", "3")
        text = page()
        log = re.search(r"`look/bots/me_1.log` reads:\n\n(.*?)\n\n", text, re.S)[1]
        with open(os.path.join(out, "bots", "me_1.log")) as f:
            self.assertEqual([line[4:] for line in log.splitlines()], f.read().splitlines())
        turn = re.search(r"Turn 1 of it:\n\n(.*?)\n\n", text, re.S)[1]
        with open(os.path.join(out, "bots", "me_1.io")) as f:
            record = f.read()
        shown = "\n".join(line[4:] for line in turn.splitlines())
        # The answer's time is measured; the rest is word for word.
        self.assertIn(timeless(shown), timeless(record))

    def test_the_bug_shows_where_the_page_says_and_replay_bot_shows_the_fix(self):
        folder = Folder(self.root, "python", "6_distance_bug", "bug")
        out = folder.play(os.path.join(self.root, "bug"), "--player", f"random={HUNTER}")
        text = page()
        # The results table the page shows, answer times aside, and the counts in the file.
        table = re.search(r"and why\.\n\n(.*?)\n\n", text, re.S)[1]
        with open(os.path.join(out, "table.txt")) as f:
            got = f.read()
        self.assertEqual(untimed_table("\n".join(line[4:] for line in table.splitlines())),
                         untimed_table(got))
        refused = {b["name"]: b["refused_orders"] for p in results(out)["players"]
                   for b in p["bots"]}
        self.assertEqual(sum(c.get("move: too far", 0) for c in refused.values()),
                         int(re.search(r"orders refused: (\d+) moves", table)[1]))
        line = re.search(r"^    (Bot me_\d failed to move: too far)$", text, re.M)[1]
        with open(os.path.join(out, "server.log")) as f:
            self.assertIn(line, f.read().splitlines())
        # The recorded answer the page shows is one of the bug's.
        shown_move = re.search(r"^    \| (MOVE -?\d+ -?\d+)$", text, re.M)[1]
        bot = line.split()[1]
        with open(os.path.join(out, "bots", bot + ".io")) as f:
            self.assertIn("| " + shown_move, f.read().splitlines())
        fixed = os.path.join(STEPS, "python", "7_distance.py")
        shutil.copy(fixed, os.path.join(folder.path, "my_bot.py"))
        replay = subprocess.run([GRIDARENA, "replay-bot", out, bot, "--", "python3", "my_bot.py"],
                                cwd=folder.path, capture_output=True, text=True,
                                stdin=subprocess.DEVNULL, timeout=600)
        self.assertEqual(replay.returncode, 1, "the fix answers differently")
        # The page shows the start and the last line of what replay-bot says.
        excerpt = re.search(r"replay-bot bug me_\d -- python3 my_bot/my_bot.py\n```\n\n(.*?)\n\n",
                            text, re.S)[1]
        head, _, last = excerpt.partition("\n    ...\n")
        lines = timeless(replay.stdout).splitlines()
        self.assertEqual([line[4:] for line in timeless(head).splitlines()],
                         lines[:len(head.splitlines())])
        self.assertEqual(last[4:], lines[-1])
        # Every answer that differs was a refused MOVE, and each new one a step to a neighbour.
        for old, new in re.findall(r"recorded \(answered in [^)]*\):\n(.*?)  now:\n(.*?)(?=\nturn |\nReplayed)",
                                   replay.stdout, re.S):
            self.assertRegex(old, re.compile(r"\| MOVE -?[01] -?[01]$", re.M))
            self.assertRegex(new, re.compile(r"\| MOVE \d+ \d+$", re.M))

    def test_the_last_bot_beats_the_hunter_as_the_page_shows(self):
        text = page()
        command = re.search(r"^gridarena tournament (.*?)\n\n", text.replace("\\\n  ", ""),
                            re.S | re.M)[1]
        matches = int(re.search(r"--matches (\d+)", command)[1])
        seed = int(re.search(r"--seed (\d+)", command)[1])
        folder = Folder(self.root, "python", "7_distance", "tournament")
        spec = {"entrants": [{"name": "mine", "command": ["python3", "my_bot.py"]},
                             {"name": "hunter", "command": [HUNTER]}],
                "maps": ["duel.bmp"], "bots": 3, "matches": matches, "seed": seed,
                "limits": RELAXED}
        with open(os.path.join(folder.path, "tournament.json"), "w") as f:
            json.dump(spec, f)
        played = subprocess.run([GRIDARENA, "tournament", "tournament.json", "--trust-bots", "--out", "t"],
                                cwd=folder.path, capture_output=True, text=True,
                                stdin=subprocess.DEVNULL, timeout=3600)
        self.assertEqual(played.returncode, 0, played.stdout + played.stderr)
        got = re.search(r"^  overall: .*$", played.stdout, re.M)[0]
        self.assertTrue("    " + got in text.splitlines(),
                        f"the page quotes the tournament's line: {got}")
        low = float(re.search(r"interval ([\d.]+) %", got)[1])
        self.assertGreater(low, 50.0, got)


if __name__ == "__main__":
    unittest.main()
