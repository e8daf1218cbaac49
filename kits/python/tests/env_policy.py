"""A policy written for the environment, played as a real bot program by PolicyBot."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import gridarena as ga  # noqa: E402
from gridarena.env import PolicyBot  # noqa: E402


def policy(obs):
    """East or south when it can, else any legal move; shoots the nearest enemy in sight."""
    moves = [m for m in (1, 3, 2, 4, 0) if obs.move_mask[m]]
    return (moves[0] if moves else 0, 1 if obs.act_mask[1] else 0)


if __name__ == "__main__":
    ga.run(PolicyBot(policy))
