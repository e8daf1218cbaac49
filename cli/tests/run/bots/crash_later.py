#!/usr/bin/env python3
# Plays until turn 2, then dies of a segmentation fault.
import os
import signal
import sys

from botlib import answer, messages

for message in messages():
    if message[0].startswith("INIT"):
        answer("2")
    elif message[0] == "TURN 2":
        sys.stderr.write("crash_later: about to fall over\n")
        sys.stderr.flush()
        os.kill(os.getpid(), signal.SIGSEGV)
    else:
        answer("MOVE 1 1")
