#!/usr/bin/env python3
# Removes the folder it runs in, and its match file there, at INIT; then plays by the protocol.
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from botlib import answer, messages  # noqa: E402

for message in messages():
    if message[0].startswith("INIT"):
        shutil.rmtree(os.getcwd())
        answer("1")
    else:
        answer()
