#!/usr/bin/env python3
# Answers INIT, then reads every message and never answers again, ignoring SIGTERM.
import signal
import sys

signal.signal(signal.SIGTERM, signal.SIG_IGN)
first = True
for line in sys.stdin:
    if line.rstrip("\n") == "." and first:
        sys.stdout.write("1\n.\n")
        sys.stdout.flush()
        first = False
signal.pause()
