#!/usr/bin/env python3
# Answers every message into a buffer it flushes only when its input ends, as a program does
# that never flushes its output (whatever PYTHONUNBUFFERED says). With "turns", it flushes its
# INIT answer and only the TURN answers wait.
import io
import sys

from botlib import messages

out = io.TextIOWrapper(io.BufferedWriter(io.FileIO(1, "w", closefd=False), 1 << 16))
turns_only = sys.argv[1:] == ["turns"]
for message in messages():
    if message[0].startswith("INIT"):
        out.write("1\n.\n")
        if turns_only:
            out.flush()
    else:
        out.write("MOVE 1 1\n.\n")
out.flush()
