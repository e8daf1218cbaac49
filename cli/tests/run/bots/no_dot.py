#!/usr/bin/env python3
# Answers INIT, then writes each TURN answer's lines without the "." line that ends them.
import sys

from botlib import answer, messages

for message in messages():
    if message[0].startswith("INIT"):
        answer("1")
    else:
        sys.stdout.write("MOVE 1 1\n")
        sys.stdout.flush()
