"""gridarena new LANGUAGE DIR, as a new author uses it: in a folder outside the repository, the
bot folder of each language plays its match at once."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

GRIDARENA = os.environ["GRIDARENA"]
TURNS = 40


def new(language, folder):
    return subprocess.run([GRIDARENA, "new", language, folder], capture_output=True, text=True,
                          timeout=300, stdin=subprocess.DEVNULL)


class NewBotFolder(unittest.TestCase):
    def setUp(self):
        # Outside the repository, and with the repository's kits out of the bots' reach: the
        # folder must hold everything its bots need.
        self.root = tempfile.mkdtemp(prefix="gridarena-new-")
        self.addCleanup(shutil.rmtree, self.root, True)

    def test_every_language_plays_its_match_at_once(self):
        expected = {
            "python": {"my_bot.py", "opponent.py", "gridarena/__init__.py", "match.json",
                       "README.md", "duel.bmp"},
            "cpp": {"my_bot.cpp", "opponent.cpp", "my_bot", "opponent", "gridarena/kit.hpp",
                    "match.json", "README.md", "duel.bmp"},
            "js": {"my_bot.js", "opponent.js", "gridarena.js", "match.json", "README.md",
                   "duel.bmp"},
        }
        for language, files in expected.items():
            with self.subTest(language=language):
                folder = os.path.join(self.root, language + "_bot")
                made = new(language, folder)
                self.assertEqual(made.returncode, 0, made.stderr)
                match = os.path.join(folder, "match.json")
                self.assertIn(f"gridarena run {match}", made.stdout)
                present = {os.path.relpath(os.path.join(d, f), folder)
                           for d, _, names in os.walk(folder) for f in names}
                self.assertLessEqual(files, present)
                with open(os.path.join(folder, "README.md")) as f:
                    readme = f.read()
                self.assertEqual(len(readme.splitlines()), 5)
                self.assertIn("`gridarena docs`", readme)
                out = os.path.join(self.root, language + "_run")
                env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
                # The folder says that its bots are trusted: they are the author's own.
                played = subprocess.run([GRIDARENA, "run", match, "--turns", str(TURNS),
                                         "--out", out, "--memory-mb", "none"],
                                        capture_output=True, text=True, timeout=600,
                                        stdin=subprocess.DEVNULL, env=env, cwd=self.root)
                self.assertEqual((played.returncode, played.stderr), (0, ""), played.stdout)
                with open(os.path.join(out, "results.json")) as f:
                    results = json.load(f)
                scores = {p["name"]: p["score"] for p in results["players"]}
                for player in results["players"]:
                    for bot in player["bots"]:
                        self.assertEqual(bot["status"], "ok", bot)
                # The zone keeper earns points against the random walkers.
                self.assertGreater(scores["me"], scores["random"], scores)

    def test_mistakes_are_refused_and_nothing_is_overwritten(self):
        unknown = new("cobol", os.path.join(self.root, "x"))
        self.assertEqual(unknown.returncode, 2)
        self.assertIn('unknown language "cobol" (known: python, cpp, js)', unknown.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.root, "x")))
        taken = os.path.join(self.root, "taken")
        os.makedirs(taken)
        with open(os.path.join(taken, "mine.txt"), "w") as f:
            f.write("keep me")
        refused = new("python", taken)
        self.assertEqual(refused.returncode, 1)
        self.assertIn("already exists and is not empty; nothing written", refused.stderr)
        self.assertEqual(os.listdir(taken), ["mine.txt"])
        # An empty folder is fine.
        empty = os.path.join(self.root, "empty")
        os.makedirs(empty)
        self.assertEqual(new("js", empty).returncode, 0)

    def test_a_folder_its_match_could_not_play_is_refused_before_anything_is_written(self):
        """A folder whose path holds white space could never play its match (the map's path is
        one word to the server); a file is no folder; an empty name names none."""
        with open(os.path.join(self.root, "notes.txt"), "w") as f:
            f.write("keep me")
        spaced = os.path.join(self.root, "my bots", "first")
        cases = [
            (spaced, 2, f"gridarena new: {spaced}: a match cannot be played from a folder whose "
                        "path holds white space (a map's path may hold none); choose a folder "
                        "without it; nothing written\n"),
            (os.path.join(self.root, "notes.txt"), 1,
             f"gridarena new: {self.root}/notes.txt is a file, not a folder; nothing written\n"),
            ("", 2, "gridarena new: DIR is empty; name the folder to make, as in: gridarena new "
                    "python my_bot\n"),
        ]
        for folder, status, message in cases:
            with self.subTest(folder=folder):
                made = new("python", folder)
                self.assertEqual((made.returncode, made.stderr, made.stdout),
                                 (status, message, ""))
        self.assertEqual(sorted(os.listdir(self.root)), ["notes.txt"])


if __name__ == "__main__":
    unittest.main()
