#!/usr/bin/env python3
"""Whole-program tests of `gridarena tournament`.

Each case runs the real gridarena binary, which plays every match with `gridarena run`, the
real arena-server and the sample bots, then checks exit status, output and the tournament
folder. Usage: tournament_tests.py --gridarena PATH --bin DIR --maps DIR CASE
"""
import argparse
import csv
import ctypes
import gzip
import json
import os
import pty
import random
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
import uuid

# The helpers shared by the command's tests are one folder up.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from checks import Failure, check, check_equal, exported_run  # noqa: E402
from leftovers import kill_tagged_processes, tagged_processes  # noqa: E402

SKIP = 77  # ctest's SKIP_RETURN_CODE for these tests


class Skip(Exception):
    pass


def read(path):
    with open(path) as f:
        return f.read()


# A loaded machine (or a sanitizer build) must not turn answers into timeouts: a timeout would
# change a match, and these tests compare matches.
LIMITS = {"turn_ms": 30000, "init_ms": 60000, "memory_mb": None}


class Env:
    def __init__(self, args, tmp):
        self.gridarena = args.gridarena
        self.bin = args.bin
        self.maps = args.maps
        self.tmp = tmp
        # Every process of a run inherits this tag, so leftovers can be found in /proc.
        self.tag = uuid.uuid4().hex

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def write(self, name, text, mode=0o644):
        path = self.path(name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)
        return path

    def bot(self, name):
        return os.path.join(self.bin, "cpp_" + name)

    def tournament_file(self, name, entrants, maps=("duel",), **extra):
        doc = {
            "entrants": [{"name": n, "command": c} for n, c in entrants],
            "maps": [os.path.join(self.maps, m + ".bmp") for m in maps],
            "bots": 2,
            "turns": 60,
            "limits": LIMITS,
        }
        doc.update(extra)
        return self.write(name, json.dumps(doc))

    def environment(self, extra=None):
        env = dict(os.environ, GRIDARENA_TEST_TAG=self.tag)
        env.update(extra or {})
        return env

    def run(self, *args, timeout=300, env=None):
        return subprocess.run([self.gridarena, "tournament", "--trust-bots", *args], cwd=self.tmp,
                              env=self.environment(env), capture_output=True, text=True,
                              timeout=timeout, stdin=subprocess.DEVNULL)

    def start(self, *args):
        return subprocess.Popen([self.gridarena, "tournament", "--trust-bots", *args], cwd=self.tmp,
                                env=self.environment(), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, stdin=subprocess.DEVNULL)

    def leftovers(self):
        """Processes still alive that were started by a run of this test."""
        return tagged_processes(self.tag)

    def wait_for_no_leftovers(self, seconds=30):
        deadline = time.time() + seconds
        while self.leftovers() and time.time() < deadline:
            time.sleep(0.1)
        check(not self.leftovers(), "processes left behind: %s" % self.leftovers())


def succeeded(proc, what):
    check(proc.returncode == 0, "%s: exit %d\n%s\n%s" % (what, proc.returncode, proc.stdout,
                                                         proc.stderr))


def leaderboard(folder):
    return json.loads(read(os.path.join(folder, "leaderboard.json")))


def matches_csv(folder):
    with open(os.path.join(folder, "matches.csv")) as f:
        return list(csv.DictReader(f))


def schedule(folder):
    return json.loads(read(os.path.join(folder, "tournament.json")))["schedule"]


def names(board):
    return [e["name"] for e in board["entrants"]]


# ---------------------------------------------------------------------------------------------

def case_strength(env):
    """Sample bots on all cores: zone_keeper ends above hunter's and random's ratings, and every
    output file says so."""
    path = env.tournament_file("t.json", [("random", env.bot("random")),
                                          ("keeper", env.bot("zone_keeper")),
                                          ("hunter", env.bot("hunter"))],
                               maps=("duel", "../maps/arena4"), rounds=1, seed=11)
    proc = env.run(path)
    succeeded(proc, "tournament")
    folder = env.path("tournaments", "t")
    # A map named with ".." steps is shown without them.
    arena4 = os.path.normpath(os.path.join(env.maps, "arena4.bmp"))
    check_equal(sorted({row["map"] for row in matches_csv(folder)}),
                sorted([os.path.join(env.maps, "duel.bmp"), arena4]), "the maps as shown")
    check("/../" not in read(os.path.join(folder, "report.html")) and "/../" not in proc.stdout,
          "no map shown with its .. step")
    board = leaderboard(folder)
    order = names(board)
    check(order.index("keeper") < order.index("random"), "keeper above random: %s" % board)
    # Every pairing on every map in both seats: 3 pairings x 2 maps x 2 seats.
    rows = matches_csv(folder)
    check_equal(len(rows), 12, "matches played")
    for row in rows:
        check(os.path.isfile(os.path.join(folder, row["folder"], "results.json")), row)
        check(os.path.isfile(os.path.join(folder, row["folder"], "replay.html")), row)
        check(row["statuses"] == "ok;ok", row)
    keeper = board["entrants"][order.index("keeper")]
    check_equal(keeper["matches"], 8, "keeper's matches")
    check_equal(keeper["wins"] + keeper["draws"] + keeper["losses"], 8, "keeper's record")
    check(abs(keeper["rating"] - (keeper["mu"] - 3 * keeper["sigma"])) < 1e-3, keeper)
    # The table at the end, and the report with a working link per match.
    check(proc.stdout.splitlines()[-1] == "Report: %s" % os.path.join(folder, "report.html"),
          proc.stdout)
    check("rank  entrant" in proc.stdout, proc.stdout)
    report = read(os.path.join(folder, "report.html"))
    for row in rows:
        check('href="%s/replay.html"' % row["folder"] in report, "link to " + row["folder"])
    own = report.replace('xmlns="http://www.w3.org/2000/svg"', "")
    check("http://" not in own and "https://" not in own, "the report fetches nothing")
    check("<svg" in report and "<polyline" in report, "rating chart")
    env.wait_for_no_leftovers()


def case_same_seed(env):
    """The same command and seed give the same schedule and, with deterministic bots, the same
    leaderboard; another seed gives another schedule."""
    path = env.tournament_file("t.json", [("keeper", env.bot("zone_keeper")),
                                          ("random", env.bot("random"))], matches=6,
                               turns=40)
    # Flags add to the file: a third entrant, and the seed.
    common = [path, "--entrant", "hunter=" + env.bot("hunter"), "--jobs", "3"]
    runs = {}
    for name, seed in (("a", "5"), ("b", "5"), ("c", "6")):
        proc = env.run(*common, "--seed", seed, "--out", name)
        succeeded(proc, "run " + name)
        runs[name] = env.path(name)
    check_equal(schedule(runs["b"]), schedule(runs["a"]), "schedule with the same seed")
    check(schedule(runs["c"]) != schedule(runs["a"]), "another seed, another schedule")
    check_equal(leaderboard(runs["b"]), leaderboard(runs["a"]), "leaderboard")
    check_equal(read(os.path.join(runs["b"], "matches.csv")),
                read(os.path.join(runs["a"], "matches.csv")), "matches.csv")
    # Without a seed one is drawn, recorded, and found again by the same command.
    first = env.run(*common)
    succeeded(first, "drawn seed")
    folder = env.path("tournaments", "t")
    board = leaderboard(folder)
    again = env.run(*common)
    succeeded(again, "same command again")
    check("6 matches, 6 played already" in again.stdout, again.stdout)
    check_equal(leaderboard(folder), board, "leaderboard kept")


def case_resume(env):
    """A tournament killed or interrupted at a random moment and run again gives the
    leaderboard of a run that was never stopped."""
    path = env.tournament_file("t.json", [("keeper", env.bot("zone_keeper")),
                                          ("random", env.bot("random")),
                                          ("hunter", env.bot("hunter"))],
                               maps=("duel", "arena4"), matches=10, seed=21, turns=50)
    started = time.time()
    whole = env.run(path, "--out", "whole", "--jobs", "2")
    succeeded(whole, "uninterrupted run")
    duration = time.time() - started
    expected = leaderboard(env.path("whole"))
    expected_rows = read(os.path.join(env.path("whole"), "matches.csv"))
    rng = random.Random()
    for name, sig in (("killed", signal.SIGKILL), ("interrupted", signal.SIGINT)):
        moment = rng.uniform(0.1, max(0.2, duration * 0.8))
        proc = env.start(path, "--out", name, "--jobs", "2")
        if sig == signal.SIGINT:
            # Ctrl-C is taken from the first write to the folder on; the first line comes
            # after it. A kill may come at any moment, even while the folder is prepared.
            proc.stdout.readline()
        time.sleep(moment)
        proc.send_signal(sig)
        stdout, stderr = proc.communicate(timeout=120)
        if proc.returncode == 0:
            # It finished first: the moment fell at the very end. Still a valid resume below.
            pass
        elif sig == signal.SIGINT:
            check_equal(proc.returncode, 130, "exit status after Ctrl-C (%s)" % stderr)
            check("run the same command again to go on" in stderr, stderr)
        # A killed tournament cannot stop its matches; they end on their own.
        env.wait_for_no_leftovers(120)
        resumed = env.run(path, "--out", name, "--jobs", "2")
        succeeded(resumed, "resumed after %s at %.2f s" % (name, moment))
        check_equal(leaderboard(env.path(name)), expected,
                    "leaderboard after %s at %.2f s" % (name, moment))
        check_equal(read(os.path.join(env.path(name), "matches.csv")), expected_rows,
                    "matches.csv after %s" % name)
        left = [n for n in os.listdir(env.path(name, "matches")) if ".attempt-" in n]
        check_equal(left, [], "attempts left behind")
    # A half-written match folder (here: a result that never completed) is played again.
    victim = env.path("whole", "matches", "0003", "results.json")
    doc = json.loads(read(victim))
    doc["completed"] = False
    with open(victim, "w") as f:
        json.dump(doc, f)
    again = env.run(path, "--out", "whole", "--jobs", "2")
    succeeded(again, "run after a broken match folder")
    check("10 matches, 9 played already" in again.stdout, again.stdout)
    check_equal(again.stderr, "gridarena: matches/0003: the match did not complete; kept as "
                "0003.unreadable-1 and played again\n", "note on the broken folder")
    check(os.path.isdir(env.path("whole", "matches", "0003.unreadable-1")), "kept aside")
    check_equal(leaderboard(env.path("whole")), expected, "leaderboard after replaying one")


def case_faults(env):
    """A crashing entrant takes the last place with its status recorded; a failing server makes
    each match be retried once and reported, never dropped."""
    crasher = env.write("crash.sh", "#!/bin/sh\nexit 3\n", 0o755)
    path = env.tournament_file("t.json", [("keeper", env.bot("zone_keeper")),
                                          ("crasher", crasher),
                                          ("random", env.bot("random"))],
                               players_per_match=3, matches=2, seed=3, turns=30)
    proc = env.run(path)
    succeeded(proc, "tournament with a crashing entrant")
    rows = matches_csv(env.path("tournaments", "t"))
    for row in rows:
        seats = row["entrants"].split(";")
        ranks = dict(zip(seats, row["ranks"].split(";")))
        statuses = dict(zip(seats, row["statuses"].split(";")))
        check_equal((ranks["crasher"], statuses["crasher"]), ("3", "crashed"), "crasher's place")
        check_equal(statuses["keeper"], "ok", "keeper's status")
    board = leaderboard(env.path("tournaments", "t"))
    check_equal(names(board)[-1], "crasher", "last entrant")
    # Its faults are counted per entrant: two bots crashed in each of its two matches.
    faults = {e["name"]: (e["crashed"], e["timeouts"], e["refused"], e["unreadable"])
              for e in board["entrants"]}
    check_equal(faults["crasher"], (4, 0, 0, 0), "the crasher's faults")
    check_equal(faults["keeper"], (0, 0, 0, 0), "the keeper's faults")
    check_equal(board["matches_without_healthy_entrant"], 0, "matches nobody played")
    table = proc.stdout[proc.stdout.index("rank  entrant"):]
    check("crashed  timeouts  refused  unreadable" in table.splitlines()[0], table)
    check(re.search(r"crasher .* 4 +0 +0 +0$", table, re.M), table)
    report = read(env.path("tournaments", "t", "report.html"))
    # The chart draws mu, which a loss never raises (SVG's y grows downwards), in its band.
    line = re.search(r'<polyline points="([^"]*)"[^>]*><title>crasher</title>', report)
    check(line, "the crasher's line in the chart")
    ys = [float(point.split(",")[1]) for point in line.group(1).split()]
    check_equal(len(ys), 3, "points of the crasher's line: the start and two matches")
    check(all(a <= b for a, b in zip(ys, ys[1:])), "the crasher's line climbs: %s" % ys)
    check_equal(report.count('<polygon class="band"'), 3, "a band per entrant")
    # Each head-to-head cell gives its 95 % interval.
    check(re.search(r"<td>\d+\.\d % <span class=\"interval\">\(\d+\.\d % &ndash; "
                    r"\d+\.\d %\)</span> \(2\)</td>", report), "an interval in the matrix")

    # When nobody could play, the tournament says so and fails.
    hopeless = env.tournament_file("hopeless.json", [("crash1", crasher), ("crash2", crasher)],
                                   matches=2, seed=3, turns=30)
    proc = env.run(hopeless)
    check_equal(proc.returncode, 1, "exit status when no entrant was ever healthy")
    check("gridarena: warning: in 2 of 2 matches no entrant was healthy" in proc.stderr,
          proc.stderr)
    check_equal(leaderboard(env.path("tournaments", "hopeless"))
                ["matches_without_healthy_entrant"], 2, "matches nobody played")

    server = env.write("bad_server.sh", "#!/bin/sh\necho 'out of memory' >&2\nexit 1\n", 0o755)
    proc = env.run(path, "--server", server, "--out", "broken")
    check_equal(proc.returncode, 1, "exit status with a failing server (%s)" % proc.stderr)
    check("2 match(es) failed twice" in proc.stderr, proc.stderr)
    check(proc.stderr.count("; playing it again") == 2, proc.stderr)
    rows = matches_csv(env.path("broken"))
    check_equal([r["statuses"].startswith("failed: gridarena run ended with status 1")
                 for r in rows], [True, True], "failed matches in matches.csv: %s" % rows)
    check("failed" in read(env.path("broken", "report.html")), "failures in the report")
    env.wait_for_no_leftovers()


def case_as_it_goes(env):
    """The leaderboard, matches.csv and the report are there while the tournament plays,
    rating the matches finished so far."""
    gate = env.path("go")
    first = env.path("first")
    # Its first match plays at once; the others wait until the test has looked.
    gated = env.write("gated.sh", "#!/bin/sh\nif mkdir %s 2>/dev/null; then exec %s; fi\n"
                      "while [ ! -e %s ]; do sleep 0.05; done\nexec %s\n"
                      % (first, env.bot("random"), gate, env.bot("random")), 0o755)
    path = env.tournament_file("t.json", [("keeper", env.bot("zone_keeper")),
                                          ("gated", gated)], matches=3, seed=4, turns=30,
                               bots=1)
    folder = env.path("tournaments", "t")
    proc = env.start(path, "--jobs", "1")
    try:
        wait_until(lambda: os.path.exists(os.path.join(folder, "report.html")) or
                   proc.poll() is not None, 120, "the first outputs")
        check(proc.poll() is None, "the tournament ended before its second match")
        check_equal(leaderboard(folder)["matches"], 1, "matches rated so far")
        rows = matches_csv(folder)
        check_equal([r["statuses"] != "not played" for r in rows], [True, False, False],
                    "matches.csv so far")
        check("1 of 3 matches played" in read(os.path.join(folder, "report.html")),
              "the report so far")
        check_equal([n for n in os.listdir(folder) if n.endswith(".partial")], [],
                    "half-written files")
    finally:
        open(gate, "w").close()
    stdout, stderr = proc.communicate(timeout=120)
    check_equal(proc.returncode, 0, "exit status (%s)" % stderr)
    check_equal(leaderboard(folder)["matches"], 3, "matches rated at the end")


def case_grow(env):
    """A tournament grows in place, more matches or a new entrant, keeping every match it
    played; it never shrinks and never turns into another tournament."""
    path = env.tournament_file("t.json", [("keeper", env.bot("zone_keeper")),
                                          ("random", env.bot("random"))],
                               maps=("duel", "arena4"), matches=4, seed=5, turns=30)
    folder = env.path("tournaments", "t")
    succeeded(env.run(path), "first run")
    played = {n: read(os.path.join(folder, "matches", n, "results.json"))
              for n in ("0001", "0002", "0003", "0004")}
    first = schedule(folder)

    more = env.run(path, "--matches", "6")
    succeeded(more, "more matches")
    check("6 matches, 4 played already" in more.stdout, more.stdout)
    check("gridarena: the tournament grows from 4 to 6 matches; the 4 scheduled before are "
          "kept\n" in more.stderr, more.stderr)
    check_equal(schedule(folder)[:4], first, "the matches scheduled before")

    hunter = ["--entrant", "hunter=" + env.bot("hunter")]
    grown = env.run(path, *hunter, "--matches", "10")
    succeeded(grown, "a new entrant")
    check("10 matches, 6 played already" in grown.stdout, grown.stdout)
    for name, text in played.items():
        check_equal(read(os.path.join(folder, "matches", name, "results.json")), text,
                    "match %s kept as played" % name)
    # The newcomer plays every new match until it has played as often as the others.
    board = {e["name"]: e for e in leaderboard(folder)["entrants"]}
    check_equal(board["hunter"]["matches"], 4, "the new entrant's matches")
    check_equal(sum(e["matches"] for e in board.values()), 20, "seats played")
    check_equal(len(matches_csv(folder)), 10, "rows of matches.csv")
    again = env.run(path, *hunter, "--matches", "10")
    succeeded(again, "the same again")
    check("10 matches, 10 played already" in again.stdout, again.stdout)

    cases = [
        (["--matches", "10"], "holds another tournament"),  # hunter left out
        ([*hunter, "--matches", "9"], "or fewer matches"),
        ([*hunter, "--matches", "12", "--turns", "31"], "holds another tournament"),
        (["--entrant", "keeper=" + env.bot("random"), *hunter, "--matches", "12"],
         "holds another tournament"),
    ]
    for args, said in cases:
        proc = env.run(path, *args)
        check_equal(proc.returncode, 2, "exit status of %s (%s)" % (args, proc.stderr))
        check(said in proc.stderr, proc.stderr)
    # What an entrant's sandboxed bots see is part of the entrant: its matches are not kept
    # for another folder (the one that crashed for want of a kit must be played again).
    doc = json.loads(read(path))
    doc["entrants"][0]["folder"] = env.maps
    path = env.write("t.json", json.dumps(doc))
    proc = env.run(path, *hunter, "--matches", "10")
    check_equal(proc.returncode, 2, "exit status for another folder (%s)" % proc.stderr)
    check("holds another tournament" in proc.stderr, proc.stderr)
    check_equal(len(schedule(folder)), 10, "the schedule after refusals")


def case_keep(env):
    """--keep failures keeps the files only of the matches in which a bot failed, the results
    of the others; --compress packs what is kept, and replay-bot and view read it as it was."""
    crasher = env.write("crash.sh", "#!/bin/sh\nexit 3\n", 0o755)
    path = env.tournament_file("t.json", [("keeper", env.bot("zone_keeper")),
                                          ("random", env.bot("random")),
                                          ("crasher", crasher)], matches=6, seed=5, turns=30)
    plain = env.run(path, "--out", "plain")
    succeeded(plain, "the tournament keeping everything")
    packed = env.run(path, "--out", "packed", "--keep", "failures", "--compress")
    succeeded(packed, "the tournament keeping failures")
    check_equal(leaderboard(env.path("packed")), leaderboard(env.path("plain")), "leaderboard")
    report = read(env.path("packed", "report.html"))
    kept = 0
    for row in matches_csv(env.path("packed")):
        folder = env.path("packed", row["folder"])
        files = sorted(os.listdir(folder))
        if "crasher" not in row["entrants"]:
            check_equal(files, ["match.json", "results.json"], "a healthy match's folder")
            check('href="%s/replay.html"' % row["folder"] not in report, "no link to it")
            continue
        kept += 1
        check_equal(files, ["bots", "map.txt", "match.json", "replay.html", "replay.jsonl.gz",
                            "results.json", "server.log"], "a failed match's folder")
        check(all(n.endswith((".io.gz", ".log")) for n in os.listdir(os.path.join(folder, "bots"))),
              os.listdir(os.path.join(folder, "bots")))
        original = env.path("plain", row["folder"])
        check_equal(gzip.decompress(open(os.path.join(folder, "replay.jsonl.gz"), "rb").read()),
                    open(os.path.join(original, "replay.jsonl"), "rb").read(), "the replay")
        bot = [n for n in os.listdir(os.path.join(original, "bots")) if n.startswith("keeper")
               or n.startswith("random")][0].split(".")[0]
        # replay-bot reads the packed transcript as the plain one.
        replays = [subprocess.run([env.gridarena, "replay-bot", where, bot, "--",
                                   env.bot(bot.rsplit("_", 1)[0].replace("keeper", "zone_keeper"))],
                                  capture_output=True, text=True, timeout=120, cwd=env.tmp)
                   for where in (original, folder)]
        check_equal(replays[1].stdout, replays[0].stdout, "replay-bot on the packed folder")
        check(replays[0].returncode == 0, replays[0].stdout + replays[0].stderr)
        # The viewer's export holds the transcripts as the bots lived them: unpacked, the map
        # put back where each stands for it.
        out = os.path.join(env.tmp, "export.html")
        proc = subprocess.run([env.gridarena, "view", folder, "--export", out],
                              capture_output=True, text=True, timeout=120)
        check(proc.returncode == 0, proc.stderr)
        bundle = exported_run(read(out))
        check_equal(sorted(bundle["io"]), sorted(n.split(".")[0] for n in os.listdir(
            os.path.join(original, "bots")) if n.endswith(".io")), "transcripts exported")
        map_lines = "".join("| %s\n" % l for l in read(os.path.join(folder, "map.txt")).splitlines())
        for name, data in bundle["io"].items():
            stored = gzip.decompress(open(os.path.join(folder, "bots", name + ".io.gz"),
                                          "rb").read()).decode()
            check("|@ map.txt\n" in stored or name.startswith("crasher"),
                  "the packed transcript of %s stands for the map" % name)
            check_equal(gzip.decompress(data).decode(),
                        stored.replace("|@ map.txt\n", map_lines),
                        "the exported transcript of " + name)
    check(kept > 0, "no match with the crasher")
    proc = env.run(path, "--out", "bad", "--keep", "some")
    check_equal((proc.returncode, proc.stderr),
                (2, 'gridarena: --keep: must be all, failures or results, not "some"\n'),
                "a bad --keep")


def case_pinned(env):
    """With several jobs each match runs on CPUs of its own, as many as divide evenly; with
    --no-pin, or one job, on every CPU the tournament may use."""
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) < 2:
        raise Skip("one CPU: nothing to share out")
    seen = env.path("seen")
    os.makedirs(seen)
    # Each bot notes the CPUs it may use, under its own process id.
    noting = env.write("noting.sh", "#!/bin/sh\ngrep Cpus_allowed_list /proc/self/status > "
                       "%s/$$\nexec %s\n" % (seen, env.bot("random")), 0o755)
    path = env.tournament_file("t.json", [("a", noting), ("b", noting)], matches=4, seed=1,
                               turns=10, bots=1)

    def shares(*args):
        for name in os.listdir(seen):
            os.remove(os.path.join(seen, name))
        succeeded(env.run(path, "--out", "t%d" % len(os.listdir(env.tmp)), *args), str(args))
        found = set()
        for name in os.listdir(seen):
            listed = read(os.path.join(seen, name)).split(":")[1].strip()
            found.add(tuple(expand_cpu_list(listed)))
        return found

    width = len(cpus) // 2
    pinned = shares("--jobs", "2")
    check(all(len(s) == width and set(s) <= set(cpus) for s in pinned),
          "shares of %d CPUs: %s" % (width, pinned))
    check(pinned <= {tuple(cpus[:width]), tuple(cpus[width:2 * width])}, pinned)
    for args in (["--jobs", "2", "--no-pin"], ["--jobs", "1"]):
        check_equal(shares(*args), {tuple(cpus)}, "the CPUs of %s" % args)


def expand_cpu_list(text):
    """ "0-2,5" as [0, 1, 2, 5]."""
    out = []
    for part in text.split(","):
        low, _, high = part.partition("-")
        out.extend(range(int(low), int(high or low) + 1))
    return out


def case_errors(env):
    """Bad tournaments are refused before anything is played, naming the file, key and fix."""
    keeper = env.bot("zone_keeper")
    duel = os.path.join(env.maps, "duel.bmp")
    env.write("notjson.json", "{")
    env.write("huge.json", '{"bots": 1e400}')
    env.write("escape.json", json.dumps({"entrants": [{"name": "x\x1b]0;owned\x07",
                                                      "command": keeper},
                                                     {"name": "b", "command": keeper}],
                                        "maps": [duel], "rounds": 1}))
    # A bitmap header that holds only zeros: the server refuses its depth.
    with open(env.path("broken.bmp"), "wb") as f:
        f.write(b"BM" + bytes(60))
    broken_reason = "Unsupported bits per pixel, please use 24"
    cases = [
        (["--entrant", "a=" + keeper, "--map", duel, "--matches", "2"],
         "gridarena: command line: entrants: a tournament needs at least two entrants "
         "(give --entrant)\n"),
        (["--entrant", "a=" + keeper, "--entrant", "b=nosuchprogram", "--map", duel,
          "--matches", "2"],
         "gridarena: command line: entrants[1].command: cannot be started: no program named "
         "nosuchprogram in PATH\n"),
        (["--entrant", "a=" + keeper, "--entrant", "b=" + keeper, "--map", duel],
         "gridarena: command line: matches: is missing: say how many matches (matches) or "
         "rounds (rounds) to play\n"),
        (["--entrant", "a=" + keeper, "--entrant", "b=" + keeper, "--map", duel,
          "--matches", "2", "--players-per-match", "3"],
         "gridarena: command line: players_per_match: is 3 but there are only 2 entrants\n"),
        (["--entrant", "a=" + keeper, "--entrant", "a=" + keeper, "--map", duel,
          "--matches", "0"],
         "gridarena: command line: --matches: must be between 1 and 100000, not 0\n"),
        (["notjson.json"],
         "gridarena: notjson.json: is not valid JSON: parse error at line 1, column 2: "
         "syntax error while parsing object key - unexpected end of input; expected string "
         "literal\n"),
        (["huge.json"],
         "gridarena: huge.json: cannot be read: number overflow parsing '1e400'\n"),
        (["--entrant", "a=" + keeper, "--entrant", "b=" + keeper, "--map", duel,
          "--rounds", "1", "--backend", "cloud"],
         "gridarena: --backend: must be local or slurm, not \"cloud\"\n"),
        # A map without room for a match's bots would fail every match: the setup's fault,
        # said before the first one.
        (["--entrant", "a=" + keeper, "--entrant", "b=" + keeper, "--map", duel,
          "--matches", "2", "--bots", "4"],
         "gridarena: command line: maps[0]: a match has 8 bots (2 players of 4 bots), but the "
         "map %s has 6 spawn points: one for each bot at most; give fewer bots or players per "
         "match, or a larger map\n" % duel),
        (["--entrant", "a=" + keeper, "--entrant", "b=" + keeper, "--map", duel,
          "--map", "broken.bmp", "--matches", "2"],
         "gridarena: command line: maps[1]: %s cannot be loaded by the server: %s (gridarena "
         "map check %s says more)\n"
         % (env.path("broken.bmp"), broken_reason, env.path("broken.bmp"))),
        (["--entrant", "a=" + keeper, "--entrant", "b=" + keeper, "--map", duel,
          "--rounds", "1", "--mem", "100"],
         "gridarena: --mem: only with --backend slurm\n"),
        (["--entrant", "a=" + keeper, "--entrant", "b=" + keeper, "--map", duel,
          "--rounds", "1", "--backend", "slurm", "--matches-per-task", "0"],
         "gridarena: --matches-per-task: must be at least 1\n"),
        (["--entrant", "a=" + keeper, "--entrant", "b=" + keeper, "--map", duel,
          "--rounds", "1", "--tau", "-1"],
         "gridarena: command line: --tau: must be a number from 0 to 2.7778, not -1\n"),
        # What the names held is quoted, but never as the terminal's own escape sequences.
        (["--entrant", "a\x1b[2J\x07=" + keeper, "--entrant", "b=" + keeper, "--map", duel,
          "--rounds", "1"],
         "gridarena: command line: entrants[0].name: \"a?[2J?\" may hold only letters, "
         "digits, '_', '-' and '.'\n"),
        (["escape.json"],
         "gridarena: escape.json: entrants[0].name: \"x?]0;owned?\" may hold only letters, "
         "digits, '_', '-' and '.'\n"),
    ]
    for args, stderr in cases:
        proc = env.run(*args)
        check_equal((proc.returncode, proc.stderr), (2, stderr), "refusal of %s" % args)
    bad_key = env.tournament_file("bad.json", [("a", keeper), ("b", keeper)], map="duel.bmp",
                                  matches=1)
    proc = env.run(bad_key)
    check_equal((proc.returncode, proc.stderr),
                (2, "gridarena: %s: map: a tournament names its maps in \"maps\": [...]\n"
                 % bad_key), "a match file's key")
    # A folder holding another tournament is never overwritten.
    one = env.tournament_file("one.json", [("a", keeper), ("b", keeper)], matches=1, seed=1)
    succeeded(env.run(one, "--out", "shared"), "first tournament")
    two = env.tournament_file("two.json", [("a", keeper), ("b", keeper)], matches=2, seed=1,
                              turns=61)
    proc = env.run(two, "--out", "shared")
    check_equal(proc.returncode, 2, "exit status for a folder of another tournament")
    check("holds another tournament" in proc.stderr, proc.stderr)
    check(not os.path.exists(env.path("tournaments")), "nothing written elsewhere")


def case_terminal(env):
    """On a terminal, one progress line and the leaderboard so far are redrawn in place; the
    per-match lines of a log are left out."""
    path = env.tournament_file("t.json", [("keeper", env.bot("zone_keeper")),
                                          ("random", env.bot("random"))], matches=3, seed=2,
                               turns=30)
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(env.tmp)
        os.execve(env.gridarena, [env.gridarena, "tournament", "--trust-bots", path, "--jobs", "1"],
                  env.environment())
    output = b""
    while True:
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        output += chunk
    _, status = os.waitpid(pid, 0)
    text = output.decode()
    check_equal(os.waitstatus_to_exitcode(status), 0, "exit status (%s)" % text)
    check("0 of 3 done, 1 running, 2 left, time left unknown" in text, text)
    check(re.search(r"1 of 3 done, 0 running, 2 left, about \d+s left", text), text)
    check("3 of 3 done, 0 running, 0 left, nothing left to play" in text, text)
    # The progress line and a line per entrant under the table's head.
    check("\x1b[4F\x1b[J" in text, "the live part is redrawn in place: %r" % text)
    check("match 1 of 3" not in text, "no per-match lines on a terminal: %s" % text)
    check("Report: " in text, text)


class SlurmCluster:
    """A one-node Slurm cluster of its own: a munge key made here, munged, slurmctld and slurmd
    in the foreground, state, spool, sockets and logs in a temporary folder, ports nobody else
    uses, and a node named after this machine. Stopping it stops every daemon it started."""

    DAEMONS = ("munged", "slurmctld", "slurmd")
    MAX_ARRAY_SIZE = 4
    MAX_JOB_COUNT = 10

    def __init__(self, root):
        self.root = root
        self.procs = []
        self.conf = os.path.join(root, "slurm.conf")
        self.socket = os.path.join(root, "munge.socket")
        self.host = socket.gethostname().split(".")[0]

    def env(self):
        """The clients' environment: this cluster's configuration."""
        return {"SLURM_CONF": self.conf}

    def _daemon_env(self):
        # The daemons must not carry the test's tag: they are not leftovers of a tournament.
        env = {k: v for k, v in os.environ.items() if k != "GRIDARENA_TEST_TAG"}
        env["SLURM_CONF"] = self.conf
        return env

    def _start(self, name, argv):
        log = open(os.path.join(self.root, name + ".out"), "w")
        # Should this test die without cleaning up, the daemons die with it.
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=subprocess.STDOUT, env=self._daemon_env(),
                                preexec_fn=_die_with_parent)
        self.procs.append((name, proc))
        return proc

    def start(self):
        for sub in ("state", "spool", "munge"):
            os.makedirs(os.path.join(self.root, sub), mode=0o700)
        os.chmod(self.root, 0o700)
        key = os.path.join(self.root, "munge", "munge.key")
        subprocess.run(["mungekey", "--create", "--keyfile", key], check=True,
                       capture_output=True)
        os.chmod(key, 0o400)
        self._start("munged", ["munged", "--foreground", "--force", "--key-file", key,
                               "--socket", self.socket,
                               "--pid-file", os.path.join(self.root, "munged.pid"),
                               "--log-file", os.path.join(self.root, "munged.log"),
                               "--seed-file", os.path.join(self.root, "munge", "seed")])
        wait_until(lambda: os.path.exists(self.socket), 20, "munged's socket")
        ctld_port, slurmd_port = free_port(), free_port()
        cpus = os.cpu_count() or 1
        with open(self.conf, "w") as f:
            f.write("\n".join([
                "ClusterName=gridarenatest",
                "SlurmctldHost=%s(127.0.0.1)" % self.host,
                "SlurmUser=root",
                "SlurmdUser=root",
                "SlurmctldPort=%d" % ctld_port,
                "SlurmdPort=%d" % slurmd_port,
                "AuthType=auth/munge",
                "CredType=cred/munge",
                "AuthInfo=socket=%s" % self.socket,
                "StateSaveLocation=%s" % os.path.join(self.root, "state"),
                "SlurmdSpoolDir=%s" % os.path.join(self.root, "spool"),
                "SlurmctldPidFile=%s" % os.path.join(self.root, "slurmctld.pid"),
                "SlurmdPidFile=%s" % os.path.join(self.root, "slurmd.pid"),
                "SlurmctldLogFile=%s" % os.path.join(self.root, "slurmctld.log"),
                "SlurmdLogFile=%s" % os.path.join(self.root, "slurmd.log"),
                "ProctrackType=proctrack/linuxproc",
                "TaskPlugin=task/none",
                "SelectType=select/cons_tres",
                "SelectTypeParameters=CR_Core",
                "JobAcctGatherType=jobacct_gather/none",
                "AccountingStorageType=accounting_storage/none",
                "MpiDefault=none",
                "ReturnToService=2",
                "SchedulerParameters=sched_interval=1",
                # Small limits, as a site may set them: the tournament must keep to them.
                "MaxArraySize=%d" % self.MAX_ARRAY_SIZE,
                "MaxJobCount=%d" % self.MAX_JOB_COUNT,
                # Ended jobs count against MaxJobCount until the controller forgets them.
                "MinJobAge=2",
                "NodeName=%s NodeAddr=127.0.0.1 CPUs=%d RealMemory=1024 State=UNKNOWN"
                % (self.host, cpus),
                "PartitionName=test Nodes=%s Default=YES MaxTime=INFINITE State=UP" % self.host,
                ""]))
        self._start("slurmctld", ["slurmctld", "-D", "-i", "-f", self.conf])
        self._start("slurmd", ["slurmd", "-D", "-f", self.conf, "-N", self.host])

        def idle():
            for name, proc in self.procs:
                if proc.poll() is not None:
                    raise Failure("%s ended with %s:\n%s" % (name, proc.returncode, self.logs()))
            done = subprocess.run(["sinfo", "--noheader", "--format=%T"], capture_output=True,
                                  text=True, env=dict(os.environ, **self.env()))
            return done.returncode == 0 and done.stdout.strip() == "idle"
        wait_until(idle, 60, "the node to be idle", self.logs)

    def logs(self):
        text = ""
        for name in ("munged.log", "slurmctld.log", "slurmd.log", "munged.out",
                     "slurmctld.out", "slurmd.out"):
            path = os.path.join(self.root, name)
            if os.path.exists(path):
                text += "--- %s\n%s\n" % (name, read(path)[-3000:])
        return text

    def stop(self):
        for name, proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        self.procs = []


def _die_with_parent():
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(condition, seconds, what, details=lambda: ""):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if condition():
            return
        time.sleep(0.2)
    raise Failure("timed out waiting for %s\n%s" % (what, details()))


def case_slurm(env):
    """--backend slurm plays the matches as a job array on a one-node cluster started here and
    gives the leaderboard of the local backend; run again it resumes, playing nothing."""
    if os.geteuid() != 0:
        raise Skip("the one-node Slurm cluster runs its daemons as root")
    path = env.tournament_file("t.json", [("keeper", env.bot("zone_keeper")),
                                          ("random", env.bot("random"))],
                               maps=("duel", "arena4"), matches=4, seed=8, turns=40)
    local = env.run(path, "--out", "local")
    succeeded(local, "local backend")
    cluster = SlurmCluster(env.path("cluster"))
    try:
        cluster.start()
        proc = env.run(path, "--out", "slurm", "--backend", "slurm", env=cluster.env())
        check(proc.returncode == 0, "slurm backend: exit %d\n%s\n%s\n%s" % (
            proc.returncode, proc.stdout, proc.stderr, cluster.logs()))
        check("Submitted 4 match(es) as Slurm job array" in proc.stderr, proc.stderr)
        check_equal(leaderboard(env.path("slurm")), leaderboard(env.path("local")),
                    "leaderboard from Slurm")
        check_equal(read(os.path.join(env.path("slurm"), "matches.csv")),
                    read(os.path.join(env.path("local"), "matches.csv")), "matches.csv")
        again = env.run(path, "--out", "slurm", "--backend", "slurm", env=cluster.env())
        succeeded(again, "slurm backend again")
        check("4 matches, 4 played already" in again.stdout, again.stdout)
        check("Submitted" not in again.stderr, again.stderr)

        # More matches than an array may hold: arrays of MaxArraySize tasks, the next one
        # submitted once the earlier ones leave room in half of MaxJobCount; or several matches
        # a task, in one array.
        many = env.tournament_file("many.json", [("keeper", env.bot("zone_keeper")),
                                                 ("random", env.bot("random"))],
                                   maps=("duel", "arena4"), matches=11, seed=8, turns=20)
        succeeded(env.run(many, "--out", "many_local"), "local backend, 11 matches")
        for name, extra, said in (
                ("arrays", [], ["Submitted 4 match(es) as Slurm job array",
                                "Submitted 4 match(es) as Slurm job array",
                                "Submitted 3 match(es) as Slurm job array"]),
                ("per_task", ["--matches-per-task", "3"],
                 ["Submitted 11 match(es), 3 a task, as Slurm job array"])):
            proc = env.run(many, "--out", name, "--backend", "slurm", *extra, env=cluster.env())
            check(proc.returncode == 0, "slurm backend (%s): exit %d\n%s\n%s\n%s" % (
                name, proc.returncode, proc.stdout, proc.stderr, cluster.logs()))
            lines = [l.rsplit(" ", 1)[0] for l in proc.stderr.splitlines()
                     if l.startswith("Submitted")]
            check_equal(lines, said, "arrays submitted (%s)" % name)
            check_equal(leaderboard(env.path(name)), leaderboard(env.path("many_local")),
                        "leaderboard (%s)" % name)
        proc = env.run(many, "--out", "too_large", "--backend", "slurm", "--array-size", "5",
                       env=cluster.env())
        check_equal((proc.returncode, proc.stderr),
                    (2, "gridarena: --array-size: the cluster takes arrays of at most 4 tasks "
                        "(MaxArraySize=4)\n"), "an array larger than the cluster takes")

        # Jobs submitted on hold stay queued: Ctrl-C cancels them; a killed tournament leaves
        # them, and a second run refuses to play their matches twice until they are gone.
        held = [path, "--backend", "slurm", "--sbatch-arg=--hold", "--max-running", "2",
                "--mem", "64"]
        for name, sig in (("interrupted", signal.SIGINT), ("killed", signal.SIGKILL)):
            proc = subprocess.Popen([env.gridarena, "tournament", "--trust-bots", *held, "--out", name],
                                    cwd=env.tmp, env=env.environment(cluster.env()),
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                    stdin=subprocess.DEVNULL)
            line = proc.stderr.readline()
            check(line.startswith("Submitted 4 match(es) as Slurm job array "), line)
            job = line.split()[-1]
            shown = subprocess.run(["scontrol", "show", "job", job], capture_output=True,
                                   text=True, env=dict(os.environ, **cluster.env())).stdout
            check("ArrayTaskThrottle=2" in shown and "MinMemoryNode=64M" in shown,
                  "the throttle and the memory of the array: %s" % shown)
            proc.send_signal(sig)
            proc.communicate(timeout=60)
            queue = subprocess.run(["squeue", "--noheader", "--jobs=" + job, "--format=%i"],
                                   capture_output=True, text=True,
                                   env=dict(os.environ, **cluster.env()))
            if sig == signal.SIGINT:
                check_equal(proc.returncode, 130, "exit status after Ctrl-C")
                check_equal(queue.stdout.strip(), "", "jobs left after Ctrl-C")
            else:
                check(queue.stdout.strip() != "", "held jobs of the killed run")
                refused = env.run(*held, "--out", name, env=cluster.env())
                check_equal((refused.returncode, refused.stderr.split(";")[0]),
                            (2, "gridarena: Slurm still holds job(s) %s of an earlier run of "
                             "this tournament" % job), "a second run beside queued jobs")
                subprocess.run(["scancel", job], check=True,
                               env=dict(os.environ, **cluster.env()))
                wait_until(lambda: subprocess.run(
                    ["squeue", "--noheader", "--jobs=" + job], capture_output=True, text=True,
                    env=dict(os.environ, **cluster.env())).stdout.strip() == "", 30,
                    "the cancelled jobs to go")
            resumed = env.run(path, "--out", name, "--backend", "slurm", env=cluster.env())
            succeeded(resumed, "resumed after %s" % name)
            check_equal(leaderboard(env.path(name)), leaderboard(env.path("local")),
                        "leaderboard after %s" % name)
    finally:
        daemons = list(cluster.procs)
        cluster.stop()
    for name, proc in daemons:
        check(proc.poll() is not None, "%s still running" % name)


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--gridarena", required=True)
    parser.add_argument("--bin", required=True)
    parser.add_argument("--maps", required=True)
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="gridarena-tournament-") as tmp:
        env = Env(args, tmp)
        try:
            CASES[args.case](env)
        except Skip as e:
            print("skipped %s: %s" % (args.case, e))
            return SKIP
        except Failure as e:
            print("FAILED %s: %s" % (args.case, e))
            return 1
        finally:
            kill_tagged_processes(env.tag)
    print("ok %s" % args.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
