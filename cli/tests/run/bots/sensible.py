#!/usr/bin/env python3
# Plays by the protocol: class 1 at INIT, then STEP cells east every turn (default 1).
import os
import sys

from botlib import answer, messages

name = os.environ.get("GRIDARENA_BOT", "?")
step = int(sys.argv[1]) if len(sys.argv) > 1 else 1
for message in messages():
    if message[0].startswith("INIT"):
        answer("1")
    else:
        x, y = map(int, message[2].split()[:2])
        sys.stderr.write("%s %s\n" % (name, message[0]))
        answer("MOVE %d %d" % (x + step, y))
