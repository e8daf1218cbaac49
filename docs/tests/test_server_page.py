"""docs/server.md against the server: its commands, typed as the page gives them, make the map
and play the match, and the server writes the messages and the log the page shows."""

import os
import re
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PAGE = os.path.join(os.path.dirname(HERE), "server.md")
SERVER = os.path.abspath(os.environ.get(
    "ARENA_SERVER", os.path.join(HERE, "..", "..", "build", "release", "bin", "arena-server")))


def blocks(kind):
    with open(PAGE) as f:
        return re.findall(r"```%s\n(.*?)```" % kind, f.read(), re.S)


class ServerPage(unittest.TestCase):
    def test_the_match_typed_by_hand_writes_what_the_page_shows(self):
        make_map, play = blocks("sh")
        messages, log = blocks("text")
        with tempfile.TemporaryDirectory(prefix="gridarena-server-page-") as folder:
            env = dict(os.environ, PATH=os.path.dirname(SERVER) + os.pathsep + os.environ["PATH"])
            for command in (make_map, play):
                done = subprocess.run(["sh", "-e", "-c", command], cwd=folder, env=env,
                                      capture_output=True, timeout=60)
                self.assertEqual(done.returncode, 0, done.stderr)
            with open(os.path.join(folder, "match.log")) as f:
                self.assertEqual(f.read(), log)
        # The page shortens the opening frame where it shows "…".
        shown = re.escape(messages).replace(re.escape("…"), "[^\n]*?")
        self.assertRegex(done.stdout.decode(), re.compile("^" + shown + "$"))


if __name__ == "__main__":
    unittest.main()
