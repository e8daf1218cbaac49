#!/usr/bin/env python3
"""The server's log, read three ways, on the logs of real matches and of the real server driven
by hand: the runner's reader (taken from the server's own words), the viewer's (splitLog of
viewer/js/log.js, run by node) and the stand-in server's (LOG_LINES of fake_server.py) must
read each line alike.

Usage: log_agreement.py --gridarena PATH --server PATH --reader PATH --node PATH
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
BOT = os.path.join(HERE, "bots", "every_line.py")
sys.path.insert(0, HERE)
import fake_server  # noqa: E402

ARGS = None

# Eight spawn points with room for a body each, all in sight of each other.
OPEN_MAP = """\
#################
#...............#
#.S...S...S...S.#
#...............#
#...............#
#...............#
#.S...S...S...S.#
#...............#
#################"""
# A spawn point in the wall: the bot there cannot enter.
WALLED_MAP = "#S#####\n#.....#\n#..S..#\n#.....#\n#######"

# What the viewer makes of a log: every line of each section with the bot it marks and whether
# it shows as a problem.
VIEWER = """
import fs from "node:fs";
import { pathToFileURL } from "node:url";
const [module, log] = process.argv.slice(1);
const { splitLog } = await import(pathToFileURL(module));
const sections = splitLog(fs.readFileSync(log, "utf8"));
const lines = sections.setup.map((line) => ({ ...line, turn: null }));
for (const [turn, section] of sections.turns) lines.push(...section.map((line) => ({ ...line, turn })));
process.stdout.write(JSON.stringify(lines));
"""


class Logs:
    """Real server logs in a temporary folder, each with the names of its bots."""

    def __init__(self, root):
        self.root = root
        self.logs = []  # (what, path, bot names)

    def text_map(self, name, text):
        source = os.path.join(self.root, name + ".txt")
        with open(source, "w") as f:
            f.write(text + "\n")
        target = os.path.join(self.root, name + ".bmp")
        subprocess.run([ARGS.gridarena, "map", "from-text", source, "-o", target], check=True,
                       capture_output=True)
        return target

    def play(self, what, map_path, turns, players):
        """A match played by gridarena run: players are (name, bots)."""
        out = os.path.join(self.root, what)
        command = [ARGS.gridarena, "run", "--trust-bots", "--server", ARGS.server, "--map", map_path,
                   "--turns", str(turns), "--seed", "4", "--out", out,
                   # Far beyond what a loaded machine needs: no answer of this match is late.
                   "--init-ms", "60000", "--turn-ms", "30000"]
        for name, bots in players:
            command += ["--player", "%s:%d=%s" % (name, bots, BOT)]
        done = subprocess.run(command, capture_output=True, text=True, timeout=240,
                              stdin=subprocess.DEVNULL)
        if done.returncode != 0:
            raise AssertionError("gridarena run: %d\n%s%s" % (done.returncode, done.stdout,
                                                             done.stderr))
        names = ["%s_%d" % (name, k) for name, bots in players for k in range(1, bots + 1)]
        self.logs.append((what, os.path.join(out, "server.log"), names))

    def serve(self, what, configuration, names, refuse=()):
        """The server driven by hand as the runner would: every message delivered and every
        player answering "1", but for the destinations in `refuse`, which answer "LOST"."""
        log_path = os.path.join(self.root, what + ".log")
        with open(log_path, "wb") as log:
            server = subprocess.Popen([ARGS.server], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, stderr=log)
            server.stdin.write(("OK\n%s\n.\n" % configuration).encode())
            server.stdin.flush()
            while True:
                header = server.stdout.readline().decode()
                if not header:
                    break
                while server.stdout.readline() not in (b".\n", b""):
                    pass
                if header.startswith("END"):
                    server.stdin.close()
                    continue
                refused = any(header.startswith(d) for d in refuse)
                reply = "LOST\n.\n" if refused else (
                    "OK\n1\n.\n" if header.startswith("READ PLAYER") else "OK\n.\n")
                server.stdin.write(reply.encode())
                server.stdin.flush()
            if not server.stdin.closed:
                server.stdin.close()
            server.stdout.close()
            server.wait(timeout=60)
        self.logs.append((what, log_path, names))


def reader_lines(path):
    done = subprocess.run([ARGS.reader, path], capture_output=True, text=True, check=True)
    return [json.loads(line) for line in done.stdout.splitlines()]


def viewer_lines(path):
    done = subprocess.run([ARGS.node, "--input-type=module", "-e", VIEWER,
                           os.path.join(REPO, "viewer", "js", "log.js"), path],
                          capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


class Agreement(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="gridarena-log-agreement-")
        logs = Logs(cls.root)
        open_map = logs.text_map("open", OPEN_MAP)
        # Two sides that shoot, ping and move, and four players that cannot play.
        logs.play("match", open_map, 30, [("red", 2), ("blue", 2), ("word", 1), ("nine", 1),
                                          ("gone", 1), ("quitter", 1)])
        logs.play("walled", logs.text_map("walled", WALLED_MAP), 2, [("a", 1), ("b", 1)])
        logs.serve("unacknowledged", "x_1\n%s 1 1" % open_map, ["x_1"],
                   refuse=("TO OBSERVER", "SCORES"))
        too_many = ["x_%d" % k for k in range(1, 10)]
        logs.serve("too_few_spawn_points", "%s\n%s 1 1" % (" ".join(too_many), open_map),
                   too_many)
        logs.serve("no_map", "x_1\n%s 1 1" % os.path.join(cls.root, "none.bmp"), ["x_1"])
        logs.serve("bad_name", "plain\n%s 1 1" % open_map, [])
        logs.serve("no_turn_limit", "x_1\n%s" % open_map, ["x_1"])
        cls.logs = [(what, reader_lines(path), path, names) for what, path, names in logs.logs]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, True)

    def test_the_runners_reader_knows_every_line_the_server_wrote(self):
        kinds = set()
        for what, lines, _, _ in self.logs:
            for line in lines:
                kinds.add(line["kind"])
                # The spawn list and the empty lines around turn headers are the only lines
                # of no kind; by hand, also the loader's reason and the refused name.
                known = line["text"] == "" or re.fullmatch(r"\d+ -?\d+ -?\d+", line["text"])
                if what == "no_map":
                    known = known or line["text"].startswith("Can not open file: ")
                if what == "bad_name":
                    known = known or line["text"] == "plain"
                if line["kind"] == "Other":
                    self.assertTrue(known, "%s: %r" % (what, line["text"]))
        # The logs hold a line of every kind, so that the readings below are of every kind.
        every_kind = {"Seed", "BotNamed", "SpawnPositions", "TurnHeader", "Spawning", "SendFailed",
                      "DiedDuringInit", "UnreadableClass", "InitFailed", "InvalidClass",
                      "IntersectsWall", "TakingTurn", "NoAnswer", "InvalidAnswer", "Moved",
                      "MoveRefused", "Shot", "ShotRefused", "Pinged", "PingRefused", "Died",
                      "NotAcknowledged", "SetupFailed", "Fatal", "Other"}
        self.assertEqual(kinds, every_kind)

    def test_the_viewer_splits_and_marks_the_log_as_the_runners_reader(self):
        for what, lines, path, names in self.logs:
            with self.subTest(log=what):
                # The viewer keeps no empty line and takes the turn headers as the bounds of
                # its sections.
                expected = [line for line in lines
                            if line["text"] != "" and line["kind"] != "TurnHeader"]
                seen = [line for line in viewer_lines(path) if line["text"] != ""]
                self.assertEqual([(line["turn"], line["text"]) for line in seen],
                                 [(line["turn"], line["text"]) for line in expected])
                for mine, theirs in zip(seen, expected):
                    # A mark that names no bot of the match marks nothing on the page.
                    bot = mine["bot"] if mine["bot"] in names else None
                    self.assertEqual(bot, theirs["bot"], mine["text"])
                    # The lines of a bot that tell of a failure carry its badge.
                    if bot is not None:
                        self.assertEqual(mine["problem"], theirs["failure"], mine["text"])

    def test_the_stand_in_server_writes_the_servers_words(self):
        read = set()
        for what, lines, _, _ in self.logs:
            for line in lines:
                found = fake_server.read_log_line(line["text"])
                if found is not None:
                    with self.subTest(log=what, line=line["text"]):
                        self.assertEqual(found, (line["kind"], line["bot"]))
                    read.add(found[0])
        # Each line the stand-in writes is a line the server writes.
        self.assertEqual(read, set(fake_server.LOG_LINES))


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__)
    for name in ("gridarena", "server", "reader", "node"):
        parser.add_argument("--" + name, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
