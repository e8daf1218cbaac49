"""A bot whose answers on some turns are longer than a small answer size limit, never three
times in a row (test_env.py runs it and plays it in the environment)."""

import sys

LIMIT = 100
BIG_TURNS = frozenset({1, 2, 4, 5})


def answer_for(turn: int, big_turns=BIG_TURNS) -> str:
    """The answer's lines in turn `turn`: a shot, which shows in the replay when it is taken,
    padded over the limit on the big turns."""
    return "SHOOT 20 12\n" + ("MOVE 0 0\n" * 12 if turn in big_turns else "")


def main():
    lines = []
    for line in sys.stdin:
        line = line.rstrip("\n")
        if line != ".":
            lines.append(line)
            continue
        first = lines[0].split() if lines else []
        lines = []
        if first[:1] == ["INIT"]:
            sys.stdout.write("1\n.\n")
        elif first[:1] == ["TURN"]:
            sys.stdout.write(answer_for(int(first[1])) + ".\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
