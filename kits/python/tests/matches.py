"""Plays real matches with `gridarena run` for the tests of the sample bots."""

import json
import os
import shutil
import subprocess
import tempfile
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
GRIDARENA = os.path.abspath(os.environ.get("GRIDARENA", os.path.join(REPO, "build", "release", "bin", "gridarena")))
BIN = os.path.dirname(GRIDARENA)
EXAMPLES = os.path.join(REPO, "kits", "python", "examples")
MAPS = os.path.join(REPO, "maps")


# The Python random walker is random_bot.py: a random.py would hide Python's own module.
PYTHON_FILES = {"random": "random_bot"}


def python_bot(name):
    return ["python3", os.path.join(EXAMPLES, PYTHON_FILES.get(name, name) + ".py")]


def js_bot(name):
    return ["node", os.path.join(REPO, "kits", "js", "examples", JS_FILES.get(name, name) + ".js")]


JS_FILES = {"random": "random_bot"}


def cpp_bot(name):
    return [os.path.join(BIN, "cpp_" + name)]


def play(map_name, turns, seed, players, out_dir):
    """Runs one match; players are (name, bots, command). Returns the results."""
    match = {
        "map": os.path.join(MAPS, map_name + ".bmp"),
        "turns": turns,
        "seed": seed,
        "players": [{"name": n, "bots": b, "command": c} for n, b, c in players],
        # Sanitizer builds on a machine busy with other tests are many times slower than a
        # quiet one, and sanitizers reserve more address space than any sensible memory
        # limit. The limits are not what these tests check: a bot that overran one would
        # change the game and fail a test for the machine's load, so they are far out of reach.
        "limits": {"turn_ms": 30000, "init_ms": 60000, "memory_mb": None},
    }
    match_file = out_dir + ".json"
    with open(match_file, "w") as f:
        json.dump(match, f)
    done = subprocess.run([GRIDARENA, "run", match_file, "--trust-bots", "--out", out_dir],
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=600)
    if done.returncode != 0:
        raise AssertionError(f"gridarena run failed ({done.returncode}):\n{done.stdout}\n{done.stderr}")
    with open(os.path.join(out_dir, "results.json")) as f:
        return json.load(f)


# Matches played at once by one test. Each holds a server and up to a dozen bots; ctest runs
# other tests beside this one (tests.cmake reserves this many processors for it).
WORKERS = 2


def play_all(test, matches, workers=WORKERS):
    """Plays (map, turns, seed, players) matches side by side; returns (results, folder) for
    each. The folders go when the test passes; a failed test keeps them for a look, and so
    does GRIDARENA_KEEP_RUNS."""
    root = tempfile.mkdtemp(prefix="gridarena-kits-")
    failures_before = _failures(test)

    def remove_if_passed():
        if _failures(test) == failures_before and not os.environ.get("GRIDARENA_KEEP_RUNS"):
            shutil.rmtree(root, ignore_errors=True)

    test.addCleanup(remove_if_passed)

    def one(indexed):
        i, (map_name, turns, seed, players) = indexed
        out_dir = os.path.join(root, f"match-{i}")
        return play(map_name, turns, seed, players, out_dir), out_dir

    with ThreadPoolExecutor(max_workers=workers) as pool:
        return list(pool.map(one, enumerate(matches)))


def _failures(test):
    """How many failures the running test has had so far, subtests included."""
    outcome = getattr(test, "_outcome", None)
    held = getattr(outcome, "errors", None)  # Python before 3.11 reports them at the end
    if held is not None:
        return sum(exc_info is not None for _, exc_info in held)
    result = getattr(outcome, "result", None)
    return len(result.failures) + len(result.errors) if result is not None else 0


def scores(results):
    return {p["name"]: p["score"] for p in results["players"]}
