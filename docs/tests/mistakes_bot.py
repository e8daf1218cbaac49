"""Answers every message with one of the mistakes docs/protocol.md lists, turn after turn, so
that the page's table of refusals can be checked against the server's log."""

import sys
import time

CLASS = sys.argv[1] if len(sys.argv) > 1 else "1"


def messages():
    lines = []
    for line in sys.stdin:
        line = line.rstrip("\n")
        if line == ".":
            yield lines
            lines = []
        else:
            lines.append(line)


def mistake(turn, x, y):
    """The answer of one turn; the bot that starts at the top of the map does the moves."""
    side = -1 if x < 7 else 1
    top = y < 4
    return {
        0: [f"MOVE {x + 2} {y}"],                       # too far
        1: [f"SHOOT {x} {y}"],                          # own position
        2: ["SHOOT 100000001 0"],                       # coordinates out of bounds
        3: [f"SHOOT {x - side * 5} {y}"],
        4: [f"SHOOT {x - side * 6} {y}"],               # cooldown
        5: ["PING 1 1 5"],                              # too high
        6: ["PING -1 3 1"],                             # outside the map
        7: [f"MOVE {x + side} {y}"],                    # into the wall beside the spawn point
        8: [f"MOVE {x} {y + 1}"] if top else ["PING 1 1 2"],
        9: [f"MOVE {x} {y + 1}"] if top else ["move 1 1"],  # into the mate below; not understood
    }.get(turn, [])


for message in messages():
    if message[0].startswith("INIT"):
        answer = [CLASS]
    else:
        turn = int(message[0].split()[1])
        x, y = map(int, message[2].split()[:2])
        if turn == 10:
            time.sleep(3)                               # too late
        answer = mistake(turn, x, y)
    sys.stdout.write("".join(line + "\n" for line in answer) + ".\n")
    sys.stdout.flush()
