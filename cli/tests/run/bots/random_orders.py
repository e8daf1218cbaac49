#!/usr/bin/env python3
# Plays random orders near itself, drawn from the match's seed and its own name, so that the
# same match always gets the same answers: moves, shots and pings, lines the server cannot read,
# debug drawings past their limit, now and then an answer over answer_bytes, a class the server
# refuses, lines on its standard error, and an end of its own when it is told a turn.
# Usage: random_orders.py [FAULTS], FAULTS one in how many answers goes wrong (default 8).
import os
import random
import sys

from botlib import answer, messages

name = os.environ.get("GRIDARENA_BOT", "?")
faults = int(sys.argv[1]) if len(sys.argv) > 1 else 8
rng = random.Random("%s/%s" % (os.environ.get("GRIDARENA_SEED", "0"), name))
ends_at = rng.randrange(60) if rng.randrange(4) == 0 else None
big_at = -3


def fault():
    return rng.randrange(faults) == 0


def near(around):
    return around + rng.randrange(5) - 2


for message in messages():
    head = message[0] if message else ""
    if head.startswith("INIT"):
        answer(rng.choice(["9", "x", "", "1 2"]) if fault() and fault() else
               str(rng.randrange(1, 5)))
        continue
    turn = int(head.split()[1]) if head.startswith("TURN ") else -1
    if turn == ends_at:
        sys.stderr.write("%s: ending in turn %d\n" % (name, turn))
        sys.stderr.flush()
        # Whatever it had half written to its output is what the runner keeps of it.
        if fault():
            sys.stdout.write("MOVE 1 1\n")
            sys.stdout.flush()
        os._exit(3)
    x, y = 0, 0
    mine = [i for i, line in enumerate(message) if line.startswith("MY_BOT")]
    if mine:
        x, y = map(int, message[mine[0] + 1].split()[:2])
    lines = []
    if rng.randrange(4):
        lines.append("MOVE %d %d" % (near(x), near(y)))
    if rng.randrange(2):
        lines.append("SHOOT %d %d" % (near(near(x)), near(y)))
    if rng.randrange(5) == 0:
        lines.append("PING %d %d %d" % (near(x), y, rng.randrange(6)))
    if fault():
        lines += ["move 1 1", "MOVE x", "SHOOT", "  ", ""]
    if fault():
        lines += ["DEBUG_DOT %d %d 0x00ff00" % (near(x), near(y)) for _ in range(rng.randrange(8))]
        lines.append("DEBUG_LINE %d %d %d %d" % (x, y, near(x), near(y)))
    # Never three answers refused in a row: that would stop the bot, at a time of the runner's.
    if fault() and turn - big_at > 2:
        big_at = turn
        lines.append("DEBUG_DOT 1 1 0x%06x " % rng.randrange(1 << 24) + "x" * 4000)
    if rng.randrange(3) == 0:
        sys.stderr.write("%s: turn %d at %d %d\n" % (name, turn, x, y))
        sys.stderr.flush()
    rng.shuffle(lines)
    answer(*lines)
