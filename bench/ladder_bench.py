"""The ladder's part of `make bench`: its throughput against `gridarena tournament`, its pages'
times with a database of a long-running ladder, page viewers polling while matches are played,
and a simulated week of its matchmaking. Each figure goes beside its goal."""

import json
import os
import pwd
import random
import re
import shutil
import socket
import statistics
import subprocess
import threading
import time
import urllib.request
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PASSWORD = "organiser-secret"


def percentile(values, p):
    ordered = sorted(values)
    if not ordered:
        return None
    return ordered[min(len(ordered) - 1, int(round(p / 100.0 * (len(ordered) - 1))))]


class Serving:
    """A `gridarena ladder serve` for the length of a measurement."""

    def __init__(self, gridarena, folder, *args):
        self.proc = subprocess.Popen([str(gridarena), "ladder", "serve", str(folder), "--port",
                                      "0", *args], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.url = None
        for line in self.proc.stdout:
            found = re.search(r"Serving at (http://\S+)", line)
            if found:
                self.url = found.group(1).rstrip("/")
            if "Press Ctrl-C" in line:
                break
        if self.proc.poll() is not None:
            raise RuntimeError("ladder serve ended at once")
        # What it says from now on is not read; a thread keeps its pipe from filling.
        threading.Thread(target=lambda: [None for _ in self.proc.stdout], daemon=True).start()

    def get(self, path):
        started = time.perf_counter()
        with urllib.request.urlopen(self.url + path, timeout=60) as response:
            body = response.read()
        return time.perf_counter() - started, body

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=120)


def init_ladder(bench, folder, *args):
    password = bench.work / "ladder-password"
    password.write_text(PASSWORD + "\n")
    done = subprocess.run([str(bench.bin / "gridarena"), "ladder", "init", str(folder),
                           "--admin", "boss", "--admin-password-file", str(password), *args],
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"ladder init: {done.stderr.strip()}")


def rated_done(db_file):
    import sqlite3
    with sqlite3.connect(db_file) as c:
        return c.execute("SELECT count(*) FROM matches WHERE state = 'done' AND kind = 'rated'"
                         ).fetchone()[0]


def throughput(bench):
    """Matches an hour of the ladder and of a tournament: the same two bots, map, turns and
    workers, both sandboxed when the tournament can be."""
    workers = 2 if bench.smoke else 4
    turns = 60 if bench.smoke else 200
    matches = 8 if bench.smoke else 120
    group = f"Ladder against gridarena tournament ({workers} workers, {turns} turns, duel.bmp)"
    examples = ROOT / "kits" / "python" / "examples"
    tournament_help = subprocess.run([str(bench.bin / "gridarena"), "tournament", "--help"],
                                     capture_output=True, text=True).stdout
    sandbox = ["--sandbox"] if "--sandbox" in tournament_help else []
    out = bench.work / "throughput-tournament"
    # A sandboxed bot sees only its folder: the samples' is the kit's, which they import.
    entrants = bench.work / "throughput-tournament.json"
    entrants.write_text(json.dumps({
        "entrants": [{"name": name, "command": ["python3", str(examples / script)],
                      "folder": str(examples.parent)}
                     for name, script in (("sample_random", "random_bot.py"),
                                          ("sample_keeper", "zone_keeper.py"))],
        "maps": [str(ROOT / "maps" / "duel.bmp")]}))
    started = time.monotonic()
    done = subprocess.run([str(bench.bin / "gridarena"), "tournament", str(entrants),
                           "--matches", str(matches),
                           "--turns", str(turns), "--jobs", str(workers), "--out", str(out),
                           *sandbox], capture_output=True, text=True, timeout=3600)
    tournament_seconds = time.monotonic() - started
    if not bench.check(done.returncode == 0, f"tournament: {done.stderr.strip()[-300:]}"):
        return
    tournament_rate = matches / tournament_seconds * 3600
    folder = bench.work / "throughput-ladder"
    init_ladder(bench, folder, "--turns", str(turns))
    serving = Serving(bench.bin / "gridarena", folder, "--workers", str(workers))
    try:
        db = folder / "ladder.db"
        # Both samples through their checks and into the matches first.
        deadline = time.monotonic() + 600
        while rated_done(db) < workers and time.monotonic() < deadline:
            time.sleep(0.2)
        first, t0 = rated_done(db), time.monotonic()
        while rated_done(db) < first + matches and time.monotonic() < deadline + 3600:
            time.sleep(0.2)
        ladder_rate = (rated_done(db) - first) / (time.monotonic() - t0) * 3600
    finally:
        serving.stop()
    ratio = ladder_rate / tournament_rate
    bench.figure(group, "gridarena tournament", tournament_rate, "matches/h",
                 detail="sandboxed" if sandbox else "its bots not sandboxed (no --sandbox here)")
    bench.figure(group, "gridarena ladder", ladder_rate, "matches/h", detail="sandboxed")
    bench.figure(group, "ladder / tournament", ratio, "", goal=">= 0.9",
                 holds=None if bench.smoke else ratio >= 0.9)


class Postgres:
    """A PostgreSQL server of the benchmark's own, in its folder."""

    def __init__(self, root):
        self.root = Path(root)
        self.bin = None
        self.runner = []
        self.port = None

    def start(self):
        base = Path("/usr/lib/postgresql")
        versions = sorted(base.iterdir(), reverse=True) if base.is_dir() else []
        found = [v / "bin" for v in versions if (v / "bin" / "initdb").exists()]
        if not found:
            return None
        self.bin = found[0]
        self.root.mkdir(parents=True)
        if os.geteuid() == 0:
            user = pwd.getpwnam("postgres")
            os.chown(self.root, user.pw_uid, user.pw_gid)
            self.runner = ["runuser", "-u", "postgres", "--"]
        subprocess.run(self.runner + [str(self.bin / "initdb"), "-D", str(self.root / "data"),
                                      "-A", "trust", "-U", "ladder", "--no-sync"],
                       check=True, capture_output=True)
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        subprocess.run(self.runner + [str(self.bin / "pg_ctl"), "-D", str(self.root / "data"),
                                      "-w", "-l", str(self.root / "log"), "-o",
                                      f"-p {self.port} -k {self.root} -c listen_addresses=127.0.0.1 "
                                      "-c fsync=off -c shared_buffers=512MB", "start"],
                       check=True, capture_output=True)
        subprocess.run(self.runner + [str(self.bin / "createdb"), "-h", "127.0.0.1", "-p",
                                      str(self.port), "-U", "ladder", "ladder"], check=True,
                       capture_output=True)
        return f"postgresql://ladder@127.0.0.1:{self.port}/ladder"

    def stop(self):
        if self.bin:
            subprocess.run(self.runner + [str(self.bin / "pg_ctl"), "-D", str(self.root / "data"),
                                          "-m", "fast", "-w", "stop"], capture_output=True)


def pages(bench):
    """The leaderboard, a bot's page and a match's page (what each page fetches) with 1,000 bots
    and 1,000,000 matches in the database, on SQLite and on PostgreSQL."""
    bots = 50 if bench.smoke else 1000
    matches = 2000 if bench.smoke else 1000000
    requests = 20 if bench.smoke else 300
    for kind in ("SQLite", "PostgreSQL"):
        folder = bench.work / f"pages-{kind}"
        pg = None
        url = ""
        if kind == "PostgreSQL":
            pg = Postgres(bench.work / "pages-pg")
            url = pg.start()
            if url is None:
                bench.figure(f"Ladder pages, {kind}", "not measured", None, "",
                             detail="PostgreSQL is not installed")
                continue
        try:
            init_ladder(bench, folder, "--no-samples", *(["--db", url] if url else []))
            fill = subprocess.run([str(bench.bench / "ladder_fill"), str(folder),
                                   *(["--db", url] if url else []), "--bots", str(bots),
                                   "--matches", str(matches)], capture_output=True, text=True,
                                  timeout=7200)
            # The database's own words come first; the statement and its values follow.
            if not bench.check(fill.returncode == 0, f"ladder_fill ({kind}): {fill.stderr[:400]}"):
                continue
            filled = json.loads(fill.stdout.strip().splitlines()[-1])
            serving = Serving(bench.bin / "gridarena", folder, "--no-matches")
            group = f"Ladder pages, {kind} ({bots} bots, {matches} matches)"
            try:
                rng = random.Random(3)
                first = filled["first_bot"]
                paths = {
                    "leaderboard": lambda: "/api/leaderboard",
                    "a bot's page": lambda: f"/api/bots/{first + rng.randrange(bots)}",
                    "a match's page": lambda: f"/api/matches/{rng.randrange(1, matches + 1)}",
                    "the page itself (its HTML)": lambda: "/",
                }
                for name, path in paths.items():
                    serving.get(path())  # warm
                    times = [serving.get(path())[0] * 1000 for _ in range(requests)]
                    p95 = percentile(times, 95)
                    bench.check(p95 > 0, f"{name}: no time")
                    bench.figure(group, f"{name}, p95", p95, "ms", goal="< 50 ms",
                                 holds=None if bench.smoke else p95 < 50,
                                 detail=f"median {statistics.median(times):.1f} ms")
                bench.figure(group, "filling the database", filled["fill_seconds"], "s")
            finally:
                serving.stop()
        finally:
            if pg:
                pg.stop()
            shutil.rmtree(folder, ignore_errors=True)


def pollers(bench):
    """200 page viewers polling the leaderboard and the matches being played while the ladder
    plays: no match may time out because of the ladder."""
    viewers = 20 if bench.smoke else 200
    seconds = 5 if bench.smoke else 60
    folder = bench.work / "pollers"
    # Time limits as the ladder's default, turns enough to keep the workers busy.
    init_ladder(bench, folder, "--turns", "200")
    serving = Serving(bench.bin / "gridarena", folder, "--workers", "4")
    times = []
    errors = []
    stop = threading.Event()

    def viewer(k):
        paths = ["/api/leaderboard", "/api/live", "/api/bots/1", "/"]
        while not stop.is_set():
            try:
                times.append(serving.get(paths[k % len(paths)])[0] * 1000)
            except Exception as e:  # a refused or failed poll is counted, not fatal
                errors.append(str(e))
            stop.wait(1.0)
    try:
        db = folder / "ladder.db"
        deadline = time.monotonic() + 600
        while rated_done(db) < 2 and time.monotonic() < deadline:
            time.sleep(0.2)
        import sqlite3
        with sqlite3.connect(db) as c:
            since = c.execute("SELECT COALESCE(max(id), 0) FROM matches").fetchone()[0]
        threads = [threading.Thread(target=viewer, args=(k,)) for k in range(viewers)]
        for t in threads:
            t.start()
        time.sleep(seconds)
        stop.set()
        for t in threads:
            t.join()
    finally:
        serving.stop()
    import sqlite3
    with sqlite3.connect(folder / "ladder.db") as c:
        played, timeouts = c.execute(
            "SELECT count(DISTINCT m.id), COALESCE(sum(mp.timeouts), 0) FROM matches m JOIN "
            "match_players mp ON mp.match_id = m.id WHERE m.id > ? AND m.state = 'done'",
            (since,)).fetchone()
        failed = c.execute("SELECT count(*) FROM matches WHERE id > ? AND problem IS NOT NULL",
                           (since,)).fetchone()[0]
    group = f"Ladder under {viewers} page viewers polling every second ({seconds} s of matches)"
    bench.check(played > 0, "pollers: no match was played")
    bench.figure(group, "matches played", played, "")
    bench.figure(group, "answers that timed out in them", timeouts, "", goal="0",
                 holds=None if bench.smoke else timeouts == 0)
    bench.figure(group, "matches that failed or were stopped as hung", failed, "", goal="0",
                 holds=None if bench.smoke else failed == 0)
    bench.figure(group, "poll answered, p95", percentile(times, 95), "ms",
                 detail=f"{len(times)} polls, {len(errors)} failed")
    shutil.rmtree(folder, ignore_errors=True)


def fairness(bench):
    """A week of 100 bots of known strengths in compressed time, through the ladder's own
    matchmaker and ratings."""
    hours = 24 if bench.smoke else 168
    result, status = bench.run_json([bench.bench / "ladder_fairness", "--bots", "100",
                                     "--workers", "8", "--hours", str(hours)])
    if not bench.check(status == 0, "ladder_fairness failed"):
        return
    group = f"Ladder fairness, a simulated {'day' if bench.smoke else 'week'} (100 bots, 8 workers)"
    bench.figure(group, "rating order against the true order (Spearman)", result["spearman"],
                 "", goal=">= 0.9", holds=None if bench.smoke else result["spearman"] >= 0.9)
    bench.figure(group, "longest wait of a new version for its first match",
                 result["longest_first_wait_s"] / 60, "min", goal="<= 10 min",
                 holds=None if bench.smoke else result["longest_first_wait_s"] <= 600)
    bench.figure(group, "fewest matches of any bot in a clock hour", result["fewest_per_hour"],
                 "", goal=f">= {result['min_per_hour_goal']}",
                 holds=None if bench.smoke else
                 result["fewest_per_hour"] >= result["min_per_hour_goal"])
    bench.figure(group, "matches played", result["matches"], "")


def run(bench):
    # The bots run as nobody, who must reach their folders; the benchmark's folder is private.
    os.chmod(bench.work, 0o755)
    for step in (fairness, throughput, pages, pollers):
        print(f"... ladder: {step.__name__}", file=__import__("sys").stderr, flush=True)
        try:
            step(bench)
        except Exception as error:  # a broken benchmark is a problem, not a crash
            bench.problems.append(f"ladder {step.__name__}: {error}")
