"""Lets the examples run straight from a checkout: the kit is imported from the folder above
(an installed kit, pip install ./kits/python, needs none of this)."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
