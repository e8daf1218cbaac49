#!/usr/bin/env python3
# Reads the INIT message, reports a failure on standard output instead of answering, and exits.
import sys

for line in sys.stdin:
    if line.rstrip("\n") == ".":
        break
sys.stdout.write("Error: cannot start\nsee above")
sys.exit(1)
