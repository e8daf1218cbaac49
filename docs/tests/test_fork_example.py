"""The README's worked example of a fork, as a reader types it: the wall hunter's match, its
story in the server's log, and the fork at its death with the fixed hunter, whose output the
README quotes."""

import os
import re
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
GRIDARENA = os.path.abspath(os.environ["GRIDARENA"])
HUNTER = os.path.abspath(os.environ["CPP_HUNTER"])


def section():
    with open(os.path.join(TOP, "README.md")) as f:
        text = f.read()
    start = text.index("A worked example, in `docs/examples/fork/`")
    return text[start:text.index("\n## ", start)]


def commands(text):
    """The ```sh blocks, each one command with its continuation lines joined."""
    return [block.replace("\\\n", " ").strip()
            for block in re.findall(r"```sh\n(.*?)```", text, re.S)]


def outputs(text):
    """The indented blocks: what the commands print, as the README quotes it."""
    blocks = re.findall(r"((?:\n {4}[^\n]*|\n)+)", text)
    return [[line[4:] for line in b.split("\n") if line.startswith("    ")] for b in blocks
            if b.strip()]


def masked(line):
    """Answer times differ from machine to machine, and the width of their column with them."""
    line = re.sub(r"\d+(\.\d+)?/\d+(\.\d+)?/\d+(\.\d+)?", "T", line)
    return re.sub(r" +", " ", line)


def turns_of(log, wanted):
    """The turns in whose section of the server's log the line stands."""
    turns, turn = [], None
    for line in log.splitlines():
        if line.startswith(" Turn "):
            turn = int(line.split()[1])
        elif line == wanted:
            turns.append(turn)
    return turns


class ForkExample(unittest.TestCase):
    def test_the_readme_example_plays_as_it_says(self):
        text = section()
        typed = commands(text)
        quoted = outputs(text)
        self.assertEqual(len(typed), 2, typed)
        self.assertEqual(len(quoted), 2, quoted)
        with tempfile.TemporaryDirectory() as tmp:
            # The top folder of a checkout, as the README's commands expect, with the hunter of
            # this build where the match file looks for it.
            for name in ("docs", "maps", "kits"):
                os.symlink(os.path.join(TOP, name), os.path.join(tmp, name))
            os.makedirs(os.path.join(tmp, "build", "release"))
            os.symlink(os.path.dirname(HUNTER), os.path.join(tmp, "build", "release", "bin"))
            runs = []
            for command in typed:
                words = subprocess.run(["sh", "-c", 'for w in %s; do echo "$w"; done' % command],
                                       capture_output=True, text=True, check=True).stdout
                words = words.splitlines()
                self.assertEqual(words[0], "gridarena")
                # The tests run as root, where programs outside the sandbox are run only when
                # trusted.
                words.append("--trust-bots")
                if "--from" not in words:
                    # Far beyond what a loaded machine needs, so that no timeout changes the
                    # match, and without the address space limit, which the hunter of a
                    # sanitizer build needs; the fork takes the recorded match's limits.
                    words += ["--turn-ms", "30000", "--init-ms", "60000", "--memory-mb", "none"]
                proc = subprocess.run([GRIDARENA] + words[1:], cwd=tmp, capture_output=True,
                                      text=True, timeout=300, stdin=subprocess.DEVNULL)
                self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
                runs.append(proc.stdout.splitlines())
            for printed, lines in zip(runs, quoted):
                printed = [masked(line) for line in printed]
                for line in lines:
                    if line:
                        self.assertIn(masked(line), printed)

            # The story the README tells from the server's logs.
            with open(os.path.join(tmp, "runs", "wall", "server.log")) as f:
                recorded = f.read()
            with open(os.path.join(tmp, "runs", "wall-fixed", "server.log")) as f:
                forked = f.read()
            self.assertEqual(turns_of(recorded, "Bot me_1 died")[0], 13)
            self.assertEqual(turns_of(recorded, "Bot me_1 failed to move: blocked by wall")[:3],
                             [10, 11, 12])
            self.assertIn("`me_1` steps around the water, lives until turn 16", text)
            self.assertEqual(turns_of(forked, "Bot me_1 died")[0], 16)
            self.assertEqual(turns_of(forked, "Bot me_1 failed to move: blocked by wall")[:1],
                             [])
            self.assertIn("stands in its way stops it for good", text)


if __name__ == "__main__":
    unittest.main()
