#!/usr/bin/env python3
# Plays sensibly but writes 1 MB to its standard error every turn.
import sys

from botlib import answer, messages

chunk = ("x" * 1023 + "\n") * 1024
for message in messages():
    if message[0].startswith("INIT"):
        answer("1")
    else:
        sys.stderr.write(chunk)
        sys.stderr.write("flood_stderr: end of %s\n" % message[0])
        sys.stderr.flush()
        answer("MOVE 2 2")
