#!/usr/bin/env python3
# Plays by the protocol: class 1 at INIT, then one step east every turn.
import os
import sys

from botlib import answer, messages

name = os.environ.get("GRIDARENA_BOT", "?")
for message in messages():
    if message[0].startswith("INIT"):
        answer("1")
    else:
        x, y = map(int, message[2].split()[:2])
        sys.stderr.write("%s %s\n" % (name, message[0]))
        answer("MOVE %d %d" % (x + 1, y))
