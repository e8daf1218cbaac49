#!/usr/bin/env python3
# Never reads its input, so a large message fills the pipe to it.
import time

while True:
    time.sleep(60)
