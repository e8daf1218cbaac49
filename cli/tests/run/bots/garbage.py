#!/usr/bin/env python3
# Answers every message with words that mean nothing.
from botlib import answer, messages

for message in messages():
    answer("banana", "\x01\x02 ~~~ ")
