#!/usr/bin/env python3
"""inprocess_replay says whether the game wrote the recorded bytes: a recorded match passes,
and the same match with one byte changed in a message or in the log fails.

    check_inprocess_replay.py BENCH_DIR SERVER WORK_DIR
"""

import json
import subprocess
import sys
from pathlib import Path


def records(data):
    """(kind, start, length) of each record: a tag, ten digits of length, a line feed, bytes."""
    at = 0
    while at < len(data):
        length = int(data[at + 1:at + 11])
        yield chr(data[at]), at + 12, length
        at += 12 + length


def same_output(bench, scenario):
    result = subprocess.run([str(bench / "inprocess_replay"), str(scenario)],
                            capture_output=True, text=True, check=False)
    return json.loads(result.stdout)["same_output"]


def main():
    bench, server, work = Path(sys.argv[1]), sys.argv[2], Path(sys.argv[3])
    work.mkdir(parents=True, exist_ok=True)
    scenario = work / "recorded"
    subprocess.run([str(bench / "bench_driver"), "record", "--server", server, "--out",
                    str(scenario), "--side", "100", "--players", "2", "--bots", "2", "--turns",
                    "3"], check=True, stdout=subprocess.DEVNULL)
    failures = []
    if not same_output(bench, scenario):
        failures.append("the recorded match does not pass")
    data = scenario.read_bytes()
    for kind, what in (("M", "a message"), ("L", "the log")):
        start, length = next((s, n) for k, s, n in records(data) if k == kind and n > 20)
        changed = bytearray(data)
        at = start + length // 2
        changed[at] = ord("#") if changed[at] != ord("#") else ord("%")
        copy = work / f"changed-{kind}"
        copy.write_bytes(changed)
        # The recorded configuration names the map beside the recording, which the copy shares.
        if same_output(bench, copy):
            failures.append(f"a byte changed in {what} passes")
    for failure in failures:
        print(failure)
    print(f"{3 - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
