"""Lets the examples run straight from a checkout: the kit is imported from the folder
above, and this folder leaves the import path so that random.py does not hide Python's
own random module."""

import os
import sys

_here = os.path.dirname(os.path.abspath(__file__))
sys.path[:] = [p for p in sys.path if os.path.abspath(p or ".") != _here]
sys.path.insert(0, os.path.dirname(_here))
