#!/usr/bin/env python3
# Answers INIT, then writes answer lines without end.
import sys

from botlib import answer, messages

for message in messages():
    break
answer("1")
chunk = "DEBUG_DOT 1 1 0xff0000\n" * 4096
while True:
    sys.stdout.write(chunk)
    sys.stdout.flush()
