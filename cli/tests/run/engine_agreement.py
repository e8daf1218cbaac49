#!/usr/bin/env python3
"""The engine inside gridarena and the arena-server program play the same match to the same
output folder: every sample match (the match files of maps/, each kit's sample bots on the
sample maps) and random ones (random maps, players, bots, limits and faulty answers, from a
seed), each played both ways by the real gridarena binary. The replay, the server's log, the
map, every bot's transcript and log, results.json and what the run prints must be byte for byte
the same, apart from answer times.

    engine_agreement.py --gridarena PATH --server PATH --bin DIR --repo DIR [--node PATH]
                        samples | random [--scenarios N] [--seed N]
"""
import argparse
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from checks import Failure, check, check_equal  # noqa: E402

BOTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bots")
# Generous, so that a loaded machine turns no answer into a timeout: a timeout comes when the
# clock says, not when the match does, and no two runs would agree on it.
PATIENT = ["--init-ms", "60000", "--turn-ms", "30000", "--memory-mb", "none"]


def times_masked(transcript):
    """A transcript with the answer times the runner measured taken out."""
    return re.sub(r"^(### turn \d+ (?:answered in|late answer discarded after) )\d+\.\d ms$",
                  r"\1T ms", transcript, flags=re.M)


def table_masked(printed):
    """What a run prints with the answer times of its results table taken out, and the table's
    columns, as wide as the times in them, closed up."""
    printed = re.sub(r"\d+\.\d/\d+\.\d/\d+\.\d", "T", printed)
    return re.sub(r"(?<=\S)  +(?=\S)", "  ", printed)


def released_exit_masked(transcript):
    """A transcript with the turn of the bot's exit taken out once the runner had let it go
    (out of the match at INIT, or stopped): it then ends in its own time, while the match goes
    on as fast as the other bots answer, in either way of playing and from one run to the
    next."""
    let_go = re.search(r"^### turn \d+ (out of the match at INIT|stopped after)", transcript,
                       re.M)
    if not let_go:
        return transcript
    rest = re.sub(r"^### turn \d+ exited: ", "### turn T exited: ", transcript[let_go.end():],
                  flags=re.M)
    return transcript[:let_go.end()] + rest


def timeless(value):
    """results.json without the answer times."""
    if isinstance(value, dict):
        return {k: timeless(v) for k, v in value.items() if k not in ("answer_ms", "init_ms")}
    if isinstance(value, list):
        return [timeless(v) for v in value]
    return value


class Agreement:
    def __init__(self, args, tmp):
        self.args = args
        self.tmp = tmp
        self.played = 0
        self.statuses = {}  # what became of the bots, over all matches: what was tried

    def play(self, name, match_args):
        """Plays the match both ways; raises Failure where the two folders differ."""
        runs = {}
        for way, extra in (("inside", []), ("program", ["--server", self.args.server])):
            out = os.path.join(self.tmp, "%s-%s" % (name, way))
            proc = subprocess.run([self.args.gridarena, "run", "--trust-bots", *match_args,
                                   *PATIENT, *extra, "--out", out], cwd=self.tmp,
                                  capture_output=True, text=True, timeout=600,
                                  stdin=subprocess.DEVNULL)
            runs[way] = (out, proc)
        (inside, a), (program, b) = runs["inside"], runs["program"]
        what = "%s (%s)" % (name, " ".join(match_args))
        check_equal(a.returncode, b.returncode, "%s: exit status\n%s\n%s" % (what, a.stderr,
                                                                             b.stderr))
        check(a.returncode in (0, 1), "%s: exit %d: %s" % (what, a.returncode, a.stderr))
        same = lambda text, way_out: table_masked(text.replace(way_out, "OUT"))  # noqa: E731
        check_equal(same(a.stdout, inside), same(b.stdout, program), "%s: what the run printed"
                    % what)
        check_equal(same(a.stderr, inside), same(b.stderr, program), "%s: its errors" % what)
        files = sorted(os.path.relpath(os.path.join(d, f), inside)
                       for d, _, fs in os.walk(inside) for f in fs)
        check_equal(files, sorted(os.path.relpath(os.path.join(d, f), program)
                                  for d, _, fs in os.walk(program) for f in fs),
                    "%s: the files of the output folder" % what)
        for file in files:
            if file == "match.json":
                continue
            with open(os.path.join(inside, file), "rb") as f:
                mine = f.read()
            with open(os.path.join(program, file), "rb") as f:
                theirs = f.read()
            if file == "results.json":
                mine, theirs = (timeless(json.loads(x)) for x in (mine, theirs))
                for bot in (b for p in mine["players"] for b in p["bots"]):
                    self.statuses[bot["status"]] = self.statuses.get(bot["status"], 0) + 1
            elif file.endswith(".io"):
                mine, theirs = (released_exit_masked(times_masked(x.decode("utf-8", "replace")))
                                for x in (mine, theirs))
            if mine != theirs:
                raise Failure("%s: %s differs; the two folders are kept in %s" %
                              (what, file, self.keep(inside, program)))
        # match.json says what played the match, and nothing else differs.
        plays = [json.loads(open(os.path.join(d, "match.json")).read()) for d in (inside, program)]
        check_equal(plays[0]["versions"]["server_program"], None, "%s: who played it" % what)
        check_equal(plays[1]["versions"]["server_program"], self.args.server,
                    "%s: the server program" % what)
        for play in plays:
            del play["versions"]
        check_equal(plays[0], plays[1], "%s: match.json" % what)
        self.played += 1
        for out in (inside, program):
            shutil.rmtree(out)

    def keep(self, inside, program):
        kept = tempfile.mkdtemp(prefix="engine-agreement-")
        shutil.copytree(inside, os.path.join(kept, "inside"))
        shutil.copytree(program, os.path.join(kept, "program"))
        return kept


def sample_matches(agreement, args):
    repo, maps = args.repo, os.path.join(args.repo, "maps")
    cpp = {n: os.path.join(args.bin, "cpp_" + n) for n in ("hunter", "random", "squad",
                                                            "zone_keeper")}
    # The match files as they are, their compiled players taken from this build.
    for match in sorted(f for f in os.listdir(maps) if f.endswith(".json")):
        with open(os.path.join(maps, match)) as f:
            doc = json.load(f)
        # Tournament files lie beside the match files; their matches are played as these are.
        if "entrants" in doc:
            continue
        players = doc["players"]
        # A match file without a seed is played with one drawn at random: both ways get one.
        overrides = [] if "seed" in doc else ["--seed", "3"]
        for player in players:
            command = player["command"]
            program = os.path.basename(command if isinstance(command, str) else command[0])
            if program.startswith("cpp_"):
                overrides += ["--player", "%s=%s" % (player["name"], cpp[program[4:]])]
        agreement.play(match[:-5], [os.path.join(maps, match), *overrides])
    # Each kit's four sample bots on the sample maps, one map each, and all three kits together.
    kits = {"cpp": lambda n: cpp[n],
            "python": lambda n: "python3 %s" % os.path.join(repo, "kits", "python", "examples",
                                                            n.replace("random", "random_bot")
                                                            + ".py")}
    if args.node:
        kits["js"] = lambda n: "%s %s" % (args.node, os.path.join(
            repo, "kits", "js", "examples", n.replace("random", "random_bot") + ".js"))
    samples = ("hunter", "random", "squad", "zone_keeper")
    for kit, the_map, bots, turns in (("cpp", "large", 4, 300), ("python", "maze", 2, 200),
                                      ("js", "cover", 3, 200), ("cpp", "duel", 1, 300)):
        if kit not in kits:
            continue
        players = [p for n in samples[:2 if the_map in ("duel", "cover") else 4]
                   for p in ("--player", "%s:%d=%s" % (n, bots, kits[kit](n)))]
        agreement.play("%s-%s" % (kit, the_map),
                       ["--map", os.path.join(maps, the_map + ".bmp"), "--turns", str(turns),
                        "--seed", "7", *players])
    players = [p for kit in sorted(kits) for n in ("hunter", "squad")
               for p in ("--player", "%s-%s:2=%s" % (kit, n, kits[kit](n)))]
    agreement.play("kits-large", ["--map", os.path.join(maps, "large.bmp"), "--turns", "200",
                                  "--seed", "11", *players])


def random_map(rng, gridarena, path, spawns):
    """A text map of floor inside a wall, with random walls, obstacles, cover, zones and
    `spawns` spawn points (some of them without room for a body, now and then)."""
    width, height = 14 + rng.randrange(20), 12 + rng.randrange(16)
    inside = "..............#~*.RYO"
    rows = [["#"] * width for _ in range(height)]
    for y in range(1, height - 1):
        for x in range(1, width - 1):
            rows[y][x] = rng.choice(inside)
    cells = [(x, y) for y in range(3, height - 3) for x in range(3, width - 3)]
    for x, y in rng.sample(cells, spawns):
        # Most get the free 3 x 3 cells a body needs; the others may have no room for one.
        if rng.randrange(6):
            for row in rows[y - 1:y + 2]:
                row[x - 1:x + 2] = [c if c in "S" else "." for c in row[x - 1:x + 2]]
        rows[y][x] = "S"
    with open(path + ".txt", "w") as f:
        f.write("\n".join("".join(r) for r in rows) + "\n")
    subprocess.run([gridarena, "map", "from-text", path + ".txt", "-o", path + ".bmp"],
                   check=True, capture_output=True)
    return path + ".bmp"


def random_matches(agreement, args):
    rng = random.Random(args.seed)
    bot = os.path.join(BOTS, "random_orders.py")
    for scenario in range(args.scenarios):
        players = [(("p%d" % p), 1 + rng.randrange(3)) for p in range(1 + rng.randrange(4))]
        bots = sum(n for _, n in players)
        the_map = random_map(rng, args.gridarena, os.path.join(agreement.tmp, "map%d" % scenario),
                             bots + rng.randrange(5))
        limits = {"answer_bytes": 512 + rng.randrange(2500),
                  "notes_per_answer": rng.randrange(4), "drawings_per_turn": rng.randrange(6)}
        match = os.path.join(agreement.tmp, "match%d.json" % scenario)
        with open(match, "w") as f:
            json.dump({"map": the_map, "turns": rng.randrange(50), "seed": rng.randrange(1 << 31),
                       "limits": limits,
                       "players": [{"name": name, "bots": n,
                                    "command": ["python3", bot, str(3 + rng.randrange(10))]}
                                   for name, n in players]}, f)
        agreement.play("random%d" % scenario, [match])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--gridarena", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--bin", required=True, help="where the sample C++ bots are")
    parser.add_argument("--repo", required=True)
    parser.add_argument("--node")
    parser.add_argument("--scenarios", type=int, default=60)
    parser.add_argument("--seed", type=int, default=20270104)
    parser.add_argument("which", choices=["samples", "random"])
    args = parser.parse_args()
    for name in ("gridarena", "server", "bin", "repo"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    with tempfile.TemporaryDirectory(prefix="gridarena-agreement-") as tmp:
        agreement = Agreement(args, tmp)
        try:
            (sample_matches if args.which == "samples" else random_matches)(agreement, args)
        except Failure as e:
            print("FAILED %s: %s" % (args.which, e))
            return 1
    print("ok %s: %d matches played both ways, the same; their bots: %s" % (
        args.which, agreement.played,
        ", ".join("%d %s" % (n, s) for s, n in sorted(agreement.statuses.items()))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
