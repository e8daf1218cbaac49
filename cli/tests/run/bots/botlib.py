"""Message reading shared by the test bots."""
import sys


def messages():
    """Yields each message (its lines, without the "." line) until the input ends."""
    lines = []
    for line in sys.stdin:
        line = line.rstrip("\n")
        if line == ".":
            yield lines
            lines = []
        else:
            lines.append(line)


def answer(*lines):
    sys.stdout.write("".join(line + "\n" for line in lines) + ".\n")
    sys.stdout.flush()
