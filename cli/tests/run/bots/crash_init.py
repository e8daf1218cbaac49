#!/usr/bin/env python3
# Reads the INIT message and dies before answering.
import sys

for line in sys.stdin:
    if line.rstrip("\n") == ".":
        break
sys.stderr.write("crash_init: the map is too big for me\n")
sys.exit(3)
