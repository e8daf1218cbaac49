#!/usr/bin/env python3
# Answers every message on time, except TURN 1, whose answer comes after LATE_MS.
import os
import time

from botlib import answer, messages

late = int(os.environ.get("LATE_MS", "400")) / 1000.0
for message in messages():
    if message[0].startswith("INIT"):
        answer("1")
    else:
        turn = int(message[0].split()[1])
        if turn == 1:
            time.sleep(late)
        answer("MOVE %d 0" % turn)
