#!/usr/bin/env python3
# Answers its INIT, then closes its standard input and goes on running.
import os
import sys
import time

for line in sys.stdin:
    if line.rstrip("\n") == ".":
        break
sys.stdout.write("1\n.\n")
sys.stdout.flush()
os.close(0)
while True:
    time.sleep(60)
