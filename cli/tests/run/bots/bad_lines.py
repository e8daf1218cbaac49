#!/usr/bin/env python3
# Answers every TURN with one order the server reads and lines it cannot read.
from botlib import answer, messages

for message in messages():
    if message[0].startswith("INIT"):
        answer("1")
    else:
        answer("MOVE 38,6", "MOVE 1 0", "move 3 4", "", "SHOOT 3", "MOVE 37.5 6")
