#!/usr/bin/env python3
# For the fork tests: class 1 at INIT, then one step a turn towards DIRECTION (east, west or
# stay). --noise adds to every answer a debug dot of a colour drawn at random, so that no two
# runs answer alike; --late K answers TURN K after 6 s; --exit K ends the program at TURN K.
import argparse
import os
import sys
import time

from botlib import answer, messages

parser = argparse.ArgumentParser()
parser.add_argument("direction", choices=["east", "west", "stay"])
parser.add_argument("--noise", action="store_true")
parser.add_argument("--late", type=int)
parser.add_argument("--exit", type=int)
args = parser.parse_args()
step = {"east": 1, "west": -1, "stay": 0}[args.direction]

for message in messages():
    if message[0].startswith("INIT"):
        answer("1")
        continue
    turn = int(message[0].split()[1])
    if turn == args.exit:
        sys.exit(3)
    if turn == args.late:
        time.sleep(6)
    x, y = map(int, message[2].split()[:2])
    lines = ["MOVE %d %d" % (x + step, y)]
    if args.noise:
        lines.append("DEBUG_DOT %d %d %d" % (x, y, int.from_bytes(os.urandom(3), "big")))
    answer(*lines)
