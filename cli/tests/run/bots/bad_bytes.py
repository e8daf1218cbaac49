#!/usr/bin/env python3
# Writes bytes that are no UTF-8 on its standard error (one cut multi-byte character among
# them), then fails after its INIT.
import sys

for line in sys.stdin:
    if line.rstrip("\n") == ".":
        break
sys.stderr.buffer.write(b"bad \xff\xfe bytes\n" + "\u00e9".encode()[:1] + b"\n")
sys.stderr.flush()
sys.exit(1)
