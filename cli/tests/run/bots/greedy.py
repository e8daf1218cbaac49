#!/usr/bin/env python3
# Asks for far more memory than a bot is allowed.
from botlib import answer, messages

for message in messages():
    block = bytearray(512 * 1024 * 1024)
    answer("1")
