#!/usr/bin/env python3
import sys

sys.stderr.write("crash_start: cannot find my brain\n")
sys.exit(1)
