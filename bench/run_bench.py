#!/usr/bin/env python3
"""Runs the benchmarks and prints one table: each figure, its goal and whether it holds.

The results are ratios against floors measured in the same run, because the machines these
run on are shared and noisy; absolute times are printed beside them for reference only.

    bench/run_bench.py [--build build/release] [--json build/bench.json] [--smoke]

--smoke runs every benchmark briefly and checks that its figures are sane (a test, not a
measurement: no goal is checked). GROWTH_SIZES=16,1024 in the environment limits the growth
part (the runner's CPU per bot turn against bots) to those sizes.
"""

import argparse
import json
import os
import platform
import pty
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


class Bench:
    def __init__(self, build, work, smoke, reps):
        self.build = build
        self.bin = build / "bin"
        self.bench = build / "bench"
        self.work = work
        self.smoke = smoke
        self.reps = reps
        self.figures = []
        self.problems = []

    # -- helpers --------------------------------------------------------------------------

    def figure(self, group, name, value, unit, goal=None, holds=None, detail="", trusted=True):
        """A figure measured; one not `trusted` says so in place of whether its goal holds,
        its detail saying why."""
        self.figures.append({"group": group, "name": name, "value": value, "unit": unit,
                             "goal": goal, "holds": holds if trusted else None,
                             "detail": detail, "trusted": trusted})

    def check(self, condition, what):
        if not condition:
            self.problems.append(what)
        return condition

    def run_json(self, args, timeout=900, cpu=None):
        result = subprocess.run([str(a) for a in [*on_cpu(cpu), *args]], capture_output=True,
                                text=True, timeout=timeout)
        lines = [l for l in result.stdout.splitlines() if l.startswith("{")]
        if not lines:
            raise RuntimeError(f"{Path(str(args[0])).name} {args[1]}: exit {result.returncode}: "
                               f"{result.stderr.strip()[-500:]}")
        return json.loads(lines[-1]), result.returncode

    def driver(self, *args, cpu=None):
        return self.run_json([self.bench / "bench_driver", *args], cpu=cpu)

    # -- 1. the server against its I/O floor ------------------------------------------------

    def server_floor(self):
        turns = 30 if self.smoke else 1000
        scenario = self.work / "heavy"
        server = self.bin / "arena-server"
        subprocess.run([self.bench / "bench_driver", "record", "--server", server, "--out",
                        scenario, "--side", "200", "--players", "16", "--bots", "4",
                        "--turns", str(turns)], check=True)
        # Every replay of both programs runs on the same CPU (the driver shares it with the
        # program it runs), and each server run is compared with the floor run right after it:
        # the CPUs of a shared machine differ from one another and from minute to minute, and
        # the server, which has far more code and data to bring back into the caches after
        # each exchange, feels that more than the floor does.
        cpus = sorted(os.sched_getaffinity(0))
        cpu = cpus[len(cpus) // 2]
        runs = {"server": [], "floor": [], "in-process": []}
        for _ in range(self.reps):
            for who, program in (("server", [server]),
                                 ("floor", [self.bench / "bench_floor", scenario])):
                result, status = self.driver("replay", "--scenario", scenario, *program,
                                             cpu=cpu)
                self.check(status == 0 and result["same_output"],
                           f"{who} replay: output differs from the recording or exit "
                           f"{result['exit_status']}")
                runs[who].append(result)
            # The game alone: the same replies in one process, with no exchange between them.
            result, status = self.run_json([self.bench / "inprocess_replay", scenario], cpu=cpu)
            self.check(status == 0 and result["same_output"],
                       f"in-process replay: output differs from the recording or exit {status}")
            runs["in-process"].append(result)
        server_cpu = statistics.median(r["cpu_s"] for r in runs["server"])
        floor_cpu = statistics.median(r["cpu_s"] for r in runs["floor"])
        ratios = [s["cpu_s"] / f["cpu_s"] if f["cpu_s"] > 0 else float("inf")
                  for s, f in zip(runs["server"], runs["floor"])]
        ratio = statistics.median(ratios)
        bot_turns = runs["server"][0]["player_messages"]
        group = f"Server, heavy match (200 x 200, 16 x 4 bots, {turns} turns)"
        self.figure(group, "server CPU / floor CPU", ratio, "x", "<= 1.5", ratio <= 1.5,
                    f"median of {self.reps} pairs, {min(ratios):.2f} to {max(ratios):.2f}: "
                    f"server {server_cpu:.3f} s, floor {floor_cpu:.3f} s")
        self.figure(group, "server CPU per player message",
                    server_cpu / bot_turns * 1e6, "us", detail=f"{bot_turns} messages")
        # The game's own work with warm caches: were that all the server added to the
        # exchanges, the ratio above would be one more than this one.
        inprocess_cpu = statistics.median(r["cpu_s"] for r in runs["in-process"])
        self.figure(group, "server CPU in-process per player message",
                    inprocess_cpu / bot_turns * 1e6, "us",
                    detail=f"the same replies with no pipes, median of {self.reps}: "
                           f"{inprocess_cpu:.3f} s")
        if floor_cpu > 0:
            self.figure(group, "in-process CPU / floor CPU", inprocess_cpu / floor_cpu, "x",
                        detail="the game's work beside the exchanges' cost")
        self.check(inprocess_cpu > 0, "in-process replay: CPU time not positive")
        self.figure(group, "server peak memory",
                    max(r["peak_rss_mb"] for r in runs["server"]), "MB")
        self.check(0 < floor_cpu and 0 < server_cpu, "heavy replay: CPU times not positive")
        self.check(runs["server"][0]["messages"] > turns * 64, "heavy replay: too few messages")
        self.heavy_map = Path(str(scenario) + ".bmp")
        self.heavy_turns = turns
        os.unlink(scenario)

    # -- 2. scaling ---------------------------------------------------------------------------

    def live(self, bots, classes):
        # One spawn cell per 25 x 25 block: the map side grows with the square root of the bots.
        side = {16: 100, 64: 200, 256: 400, 1024: 800}[bots]
        if self.smoke:
            warmup, turns = {16: (3, 8), 64: (3, 6), 256: (2, 4), 1024: (2, 3)}[bots]
        else:
            # Measured once the bullets in flight have settled: a miner's mine lives 30 turns,
            # so before that the larger maps, measured over fewer turns, would carry fewer.
            warmup, turns = {16: (32, 232), 64: (32, 82), 256: (32, 62), 1024: (32, 48)}[bots]
        results = []
        # Three repetitions: the largest maps take a while.
        for _ in range(min(self.reps, 3)):
            result, status = self.driver("live", "--server", self.bin / "arena-server", "--out",
                                         self.work / f"live{bots}", "--side", side,
                                         "--players", bots // 4, "--bots", 4, "--turns", turns,
                                         "--warmup", warmup, "--classes", classes)
            self.check(status == 0 and result["bot_turns"] > 0,
                       f"live match of {bots} bots: exit {status}, no bot turns measured")
            results.append(result)
        os.unlink(self.work / f"live{bots}.bmp")
        return (statistics.median(r["cpu_us_per_bot_turn"] for r in results),
                statistics.median(r["bullets_per_turn"] for r in results) / bots)

    def scaling(self):
        # The smoke run leaves out the largest maps: their first INIT messages alone are large.
        largest = 64 if self.smoke else 1024
        for classes, label in (("mixed", "all four classes"),
                               ("miners", "every bot a miner: the most bullets the rules allow")):
            sizes = [16, 64, 256, 1024] if classes == "mixed" else [16, 1024]
            sizes = [n for n in sizes if n <= largest] + ([largest] if largest not in sizes else [])
            group = f"Scaling at constant density, {label}"
            per_turn = {}
            for bots in sizes:
                cost, bullets = self.live(bots, classes)
                per_turn[bots] = (cost, bullets)
                self.figure(group, f"CPU per bot turn, {bots} bots", cost, "us",
                            detail=f"{bullets:.1f} live bullets per bot")
                self.check(cost > 0, f"scaling {classes} {bots}: CPU per bot turn not positive")
            growth = per_turn[largest][0] / per_turn[16][0]
            self.figure(group, f"growth from 16 to {largest} bots", growth, "x", "< 1.5",
                        growth < 1.5)
            if classes == "miners":
                self.figure(group, "live bullets per bot against all four classes",
                            per_turn[largest][1] / self.mixed_bullets, "x",
                            detail="ten times is out of reach: a bot keeps at most 5 shots alive")
            else:
                self.mixed_bullets = per_turn[largest][1]

    # -- 3. the runner ------------------------------------------------------------------------

    def run_match(self, map_path, turns, players, out, sample=None, one_cpu=True, extra=()):
        """Runs `gridarena run`; returns (wall seconds, peak RSS MB of the runner, samples,
        CPU seconds of the runner process itself)."""
        shutil.rmtree(out, ignore_errors=True)
        args = [self.bin / "gridarena", "run", "--trust-bots", "--map", map_path, "--turns",
                str(turns), "--seed", "1", "--out", out, "--memory-mb", "none", *extra]
        for player in players:
            args += ["--player", player]
        cpu = [next(iter(os.sched_getaffinity(0)))] if one_cpu else None
        start = time.monotonic()
        process = subprocess.Popen([str(a) for a in args], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, text=True,
                                   preexec_fn=(lambda: os.sched_setaffinity(0, cpu))
                                   if one_cpu else None)
        samples = []
        peak = [0.0]
        ended = threading.Event()

        def watch():
            status = Path(f"/proc/{process.pid}/status")
            while not ended.is_set():
                try:
                    text = status.read_text()
                except OSError:
                    break
                hwm = re.search(r"VmHWM:\s+(\d+)", text)
                rss = re.search(r"VmRSS:\s+(\d+)", text)
                if hwm:
                    peak[0] = max(peak[0], int(hwm.group(1)) / 1024)
                if rss:
                    samples.append((time.monotonic() - start, int(rss.group(1)) / 1024))
                time.sleep(sample or 0.05)

        watcher = threading.Thread(target=watch)
        watcher.start()
        err = []
        reader = threading.Thread(target=lambda: err.append(process.stderr.read()))
        reader.start()
        # Waited for without being reaped, so that its own CPU time can still be read.
        os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOWAIT)
        wall = time.monotonic() - start
        cpu_seconds = own_cpu_seconds(process.pid)
        ended.set()
        process.wait(timeout=60)
        reader.join()
        watcher.join()
        self.check(process.returncode == 0, f"gridarena run: exit {process.returncode}: "
                                            f"{''.join(err).strip()[-300:]}")
        return wall, peak[0], samples, cpu_seconds

    def turn_cpu(self, map_path, turns, warmup, players, out, extra=(), one_cpu=False):
        """The runner's own CPU per bot turn once `warmup` turns are played: its CPU time read
        from /proc beside each turn its progress line shows (stderr on a terminal draws it
        about ten times a second), from the first line at `warmup` or later to the last. The
        first INIT, the whole map to every bot, is so left out, however long it takes.
        Returns (microseconds per bot turn, the turns measured)."""
        shutil.rmtree(out, ignore_errors=True)
        args = [self.bin / "gridarena", "run", "--trust-bots", "--map", map_path, "--turns",
                str(turns), "--seed", "1", "--out", out, "--memory-mb", "none", *extra]
        for player in players:
            args += ["--player", player]
        leader, follower = pty.openpty()
        cpu = [next(iter(os.sched_getaffinity(0)))] if one_cpu else None
        process = subprocess.Popen([str(a) for a in args], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=follower,
                                   preexec_fn=(lambda: os.sched_setaffinity(0, cpu))
                                   if one_cpu else None)
        os.close(follower)
        marks = []
        text = b""
        while True:
            try:
                chunk = os.read(leader, 4096)
            except OSError:  # the terminal's other end closed: the runner has ended
                break
            if not chunk:
                break
            seconds = own_cpu_seconds(process.pid)
            text = (text + chunk)[-4096:]
            shown = re.findall(rb"turn (\d+)/", text)
            if shown and seconds is not None:
                turn = int(shown[-1])
                if turn >= warmup and (not marks or turn > marks[-1][0]):
                    marks.append((turn, seconds))
        os.close(leader)
        process.wait(timeout=120)
        self.check(process.returncode == 0, f"gridarena run: exit {process.returncode}")
        bots = len(players) * 4
        # A brief run may show few lines; a measurement must span most of its turns.
        enough = 1 if self.smoke else (turns - warmup) // 2
        if len(marks) < 2 or marks[-1][0] - marks[0][0] < enough:
            if self.smoke:  # a brief match may end before its second progress line
                return None, 0
            self.problems.append(f"turn CPU, {bots} bots: too few turns shown ({marks[:3]})")
            return None, 0
        played = marks[-1][0] - marks[0][0]
        return (marks[-1][1] - marks[0][1]) / (played * bots) * 1e6, played

    def runner_growth(self):
        """The runner's CPU per bot turn against the bots in a match (bots that move and shoot
        every turn, at the density of the scaling benchmark), after a warm-up, over as many bot
        turns at every size: enough for the clock's ticks and the machine's noise."""
        sizes = [16, 64] if self.smoke else [int(n) for n in os.environ.get(
            "GROWTH_SIZES", "16,64,256,1024").split(",")]
        bot_turns = 20000 if self.smoke else 400000
        group = "Runner CPU per bot turn against bots (moving and shooting)"
        # Through the server program the game's work, which grows with the map, is left out;
        # with the engine inside the runner it is part of the figure.
        server = ["--server", self.bin / "arena-server"]
        # On one CPU (the runner, its bots and the server program on the same one) a message
        # wakes its reader only once its writer waits, so that how many wake-ups a turn takes
        # depends little on what else the machine runs; on free CPUs it does.
        modes = [(how, where) for where in ("one CPU", "free CPUs")
                 for how in ("engine inside", "through arena-server")]
        cpu = {mode: {} for mode in modes}
        for bots in sizes:
            side = {16: 100, 64: 200, 256: 400, 1024: 800}[bots]
            map_path = self.work / f"growth{bots}.bmp"
            subprocess.run([self.bench / "bench_driver", "map", str(side), "25", map_path],
                           check=True)
            players = [f"p{p}:4={self.bench / 'bench_bot'} heavy" for p in range(bots // 4)]
            # Past the first turns, when a miner's mines have settled.
            warmup = 5 if self.smoke else 40
            turns = warmup + max(bot_turns // bots, 100)
            runs = {mode: [] for mode in modes}
            played = 0
            for _ in range(min(self.reps, 3)):
                for how, where in modes:
                    value, played = self.turn_cpu(
                        map_path, turns, warmup, players, self.work / f"growth{bots}",
                        server if how == "through arena-server" else [], where == "one CPU")
                    if value is not None:
                        runs[(how, where)].append(value)
            for (how, where), values in runs.items():
                if not values:
                    continue
                cpu[(how, where)][bots] = statistics.median(values)
                self.figure(group, f"runner CPU per bot turn, {bots} bots, {how}, {where}",
                            cpu[(how, where)][bots], "us",
                            detail=f"{played} turns after {warmup}, median of {len(values)}: "
                                   f"{min(values):.2f} to {max(values):.2f}")
            shutil.rmtree(self.work / f"growth{bots}", ignore_errors=True)
            os.unlink(map_path)
        largest = sizes[-1]
        for (how, where), by_bots in cpu.items():
            if 16 in by_bots and largest in by_bots:
                growth = by_bots[largest] / by_bots[16]
                goal = how == "through arena-server"
                self.figure(group, f"runner CPU per bot turn, {largest} / 16 bots, {how}, {where}",
                            growth,
                            "x", "<= 1.5" if goal else None,
                            growth <= 1.5 if goal and not self.smoke else None,
                            "" if goal else "with the game's work, which grows with the map")

    def pipe_floor(self, round_trips, size, one_cpu):
        cpu = next(iter(os.sched_getaffinity(0))) if one_cpu else None
        args = [*on_cpu(cpu), self.bench / "pipe_floor", str(round_trips), str(size)]
        result = subprocess.run([str(a) for a in args], capture_output=True, text=True,
                                check=True)
        return float(result.stdout.strip())

    def runner(self):
        turns = 40 if self.smoke else 2000
        bots = 10
        map_path = self.work / "runner40.bmp"
        subprocess.run([self.bench / "bench_driver", "map", "40", "10", map_path], check=True)
        bot = f"b:{bots}={self.bench / 'bench_bot'}"
        # Over pipes a bot turn takes three round trips (the TURN message, the answer, the
        # hand-over to the bot) and a frame one: the floor of a match through the server
        # program. With the engine inside the runner only the bot's round trip is left.
        round_trips = turns * (3 * bots + 1)
        bot_round_trips = turns * bots
        # Back to back, as the programs normally run (each on the CPU the system gives it), and
        # all on one CPU, where the wall time is the sum of every program's CPU time; the engine
        # inside the runner (as a match is played) and the server program (--server), each run
        # beside the floor runs of the same minutes.
        group = f"Runner, {bots} trivial bots, 40 x 40, {turns} turns"
        server = ["--server", self.bin / "arena-server"]
        peaks = {}
        for one_cpu, where in ((False, "free CPUs"), (True, "one CPU")):
            for way, extra in (("engine inside", []), ("through arena-server", server)):
                ratios, bot_ratios, walls, floors, cpus = [], [], [], [], []
                for _ in range(self.reps):
                    wall, peak, _, cpu = self.run_match(map_path, turns, [bot], self.work / "run",
                                                        one_cpu=one_cpu, extra=extra)
                    peaks[way] = max(peaks.get(way, 0), peak)
                    if self.check(cpu is not None, "the runner's CPU time could not be read"):
                        cpus.append(cpu)
                    floor = self.pipe_floor(round_trips, 200, one_cpu)
                    bot_floor = self.pipe_floor(bot_round_trips, 200, one_cpu)
                    walls.append(wall)
                    floors.append(floor)
                    ratios.append(wall / floor)
                    bot_ratios.append(wall / bot_floor)
                ratio = statistics.median(ratios)
                goal = "<= 1.5" if way == "engine inside" else None
                self.figure(group, f"wall time / pipe round-trip floor, {where}, {way}", ratio,
                            "x", goal, ratio <= 1.5 if goal and not self.smoke else None,
                            f"median of {self.reps} pairs, {min(ratios):.2f} to "
                            f"{max(ratios):.2f}: run {statistics.median(walls):.3f} s, "
                            f"{round_trips} round trips {statistics.median(floors):.3f} s")
                if way == "engine inside":
                    self.figure(group, f"wall time / the bots' round trips alone, {where}, {way}",
                                statistics.median(bot_ratios), "x",
                                detail=f"one round trip per bot turn, {bot_round_trips}: what a "
                                       "bot turn still takes with the engine in the runner")
                # The runner's own share, steadier than the wall time on a shared machine; with
                # the engine inside, the game's work is part of it.
                self.figure(group, f"runner CPU per bot turn, {where}, {way}",
                            statistics.median(cpus) / (turns * bots) * 1e6 if cpus else None,
                            "us", detail=f"median of {self.reps}, the floor's per round trip: "
                                         f"{statistics.median(floors) / round_trips * 1e6:.1f} us")
        self.figure(group, "runner peak memory, engine inside / through arena-server",
                    peaks["engine inside"], "MB", detail=f"{peaks['through arena-server']:.1f} MB "
                                                         "through arena-server")

        # Memory over a long match: the resident size late in the match against early on.
        long_turns = 400 if self.smoke else 20000
        _, peak, samples, _ = self.run_match(map_path, long_turns, [bot], self.work / "run",
                                             sample=0.02)
        if self.check(len(samples) >= 4, "long runner match: too few memory samples"):
            end = samples[-1][0]
            # The last sample in the first fifth of the match; on a busy machine the first
            # sample may come later than that, and it stands in.
            early_at, early = next(((t, rss) for t, rss in reversed(samples) if t <= end * 0.2),
                                   samples[0])
            late = max(rss for t, rss in samples)
            growth = late / early
            self.figure(f"Runner, {long_turns} turns", "resident memory, peak / at 20 %",
                        growth, "x", "<= 1.1", growth <= 1.1,
                        f"{early:.1f} MB at {early_at / end:.0%}, {late:.1f} MB at most")
        shutil.rmtree(self.work / "run", ignore_errors=True)

    def runner_heavy(self):
        turns = self.heavy_turns if self.smoke else 300
        players = [f"p{p}:4={self.bench / 'bench_bot'} heavy" for p in range(16)]
        wall, peak, _, _ = self.run_match(self.heavy_map, turns, players,
                                          self.work / "heavy_run", one_cpu=False)
        wall_program, peak_program, _, _ = self.run_match(
            self.heavy_map, turns, players, self.work / "heavy_run", one_cpu=False,
            extra=["--server", self.bin / "arena-server"])
        group = f"Runner, heavy match (200 x 200, 16 x 4 bots, {turns} turns)"
        self.figure(group, "wall time, engine inside", wall, "s",
                    detail=f"{wall_program:.2f} s through arena-server")
        self.figure(group, "runner peak memory, engine inside", peak, "MB",
                    detail=f"{peak_program:.1f} MB through arena-server")
        shutil.rmtree(self.work / "heavy_run", ignore_errors=True)

    # -- the runner with many bots ----------------------------------------------------------

    def many_bots(self):
        """The runner's memory and output against the bots in a match, at the density of the
        scaling benchmark: bots that move and shoot every turn. (Its CPU per bot turn: the
        growth part.)"""
        sizes = [16, 64] if self.smoke else [16, 64, 256, 1024]
        group = "Runner with many bots (moving and shooting)"
        peak = {}
        for bots in sizes:
            side = {16: 100, 64: 200, 256: 400, 1024: 800}[bots]
            map_path = self.work / f"many{bots}.bmp"
            subprocess.run([self.bench / "bench_driver", "map", str(side), "25", map_path],
                           check=True)
            players = [f"p{p}:4={self.bench / 'bench_bot'} heavy" for p in range(bots // 4)]
            out = self.work / f"many{bots}"
            long = 4 if self.smoke else 10 + max(30, 32768 // bots)
            peaks = []
            for _ in range(min(self.reps, 3)):
                _, mb, _, _ = self.run_match(map_path, long, players, out, sample=0.01,
                                             one_cpu=False)
                peaks.append(mb)
            peak[bots] = statistics.median(peaks)
            self.figure(group, f"runner peak memory, {bots} bots, engine inside", peak[bots],
                        "MB", "< 300" if bots == 1024 else None,
                        peak[bots] < 300 if bots == 1024 else None)
            replay = (out / "replay.jsonl").stat().st_size
            written = folder_bytes(out)
            self.figure(group, f"what the match writes / its replay, {bots} bots, {long} turns",
                        written / replay, "x", "<= 3" if bots == 256 else None,
                        written / replay <= 3 if bots == 256 else None,
                        f"{written / 1e6:.1f} MB, the replay {replay / 1e6:.1f} MB")
            if bots in (256, sizes[-1]):
                self.run_match(map_path, long, players, out, one_cpu=False,
                               extra=["--compress"])
                packed = folder_bytes(out)
                self.figure(group, f"with --compress, / the plain replay, {bots} bots, {long} "
                            "turns",
                            packed / replay, "x", detail=f"{packed / 1e6:.1f} MB")
            shutil.rmtree(out, ignore_errors=True)
            os.unlink(map_path)
        if not self.smoke:
            per_bot = (peak[1024] / 1024) / (peak[256] / 256)
            self.figure(group, "runner memory per bot, 1024 / 256 bots", per_bot, "x", "<= 1.2",
                        per_bot <= 1.2, "linear in bots: a bot costs the same however many")

    # -- the tournament ------------------------------------------------------------------------

    def play_tournament(self, out, jobs, matches, turns, extra=()):
        """Plays a tournament of two sample C++ bots; returns (wall seconds, CPU seconds of the
        tournament process itself)."""
        shutil.rmtree(out, ignore_errors=True)
        # No address-space limit: a sanitizer build's bots reserve far more than one.
        tournament_file = self.work / "tournament.json"
        tournament_file.write_text(json.dumps({
            "entrants": [{"name": "keeper", "command": [str(self.bin / "cpp_zone_keeper")]},
                         {"name": "hunter", "command": [str(self.bin / "cpp_hunter")]}],
            "maps": [str(ROOT / "maps" / "duel.bmp")], "bots": 2, "turns": turns,
            "matches": matches, "seed": 1, "limits": {"memory_mb": None}}))
        args = [self.bin / "gridarena", "tournament", tournament_file, "--trust-bots", "--jobs", str(jobs),
                "--out", out, *extra]
        start = time.monotonic()
        process = subprocess.Popen([str(a) for a in args], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, text=True)
        err = []
        reader = threading.Thread(target=lambda: err.append(process.stderr.read()))
        reader.start()
        os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOWAIT)
        wall = time.monotonic() - start
        cpu_seconds = own_cpu_seconds(process.pid)
        process.wait(timeout=60)
        reader.join()
        self.check(process.returncode == 0, f"gridarena tournament --jobs {jobs}: exit "
                                            f"{process.returncode}: {''.join(err).strip()[-300:]}")
        return wall, cpu_seconds

    def tournament(self):
        cores = len(os.sched_getaffinity(0))
        turns = 30 if self.smoke else 300
        # Enough matches that each job plays several, so that the start and the tail (the
        # last matches, when fewer than `jobs` are left) weigh little.
        per_job = 2 if self.smoke else 20
        group = f"Tournament, 300-turn matches of two sample C++ bots ({cores} cores)" \
            if not self.smoke else "Tournament (smoke)"
        ratios, rates, one_rates, own, pin_gains = [], [], [], [], []
        # Each match played by the engine inside its runner (as by default) against the same
        # matches through the server program, alternated.
        server = ["--server", str(self.bin / "arena-server")]
        inside_gains, inside_gains_n = [], []
        for _ in range(self.reps):
            wall1, _ = self.play_tournament(self.work / "t1", 1, per_job, turns)
            wall1_program, _ = self.play_tournament(self.work / "t1p", 1, per_job, turns, server)
            wall_n, cpu_n = self.play_tournament(self.work / "tn", cores, per_job * cores, turns)
            wall_free, _ = self.play_tournament(self.work / "tf", cores, per_job * cores, turns,
                                                ["--no-pin"])
            wall_n_program, _ = self.play_tournament(self.work / "tnp", cores, per_job * cores,
                                                     turns, server)
            rate1 = per_job / wall1
            rate_n = per_job * cores / wall_n
            one_rates.append(rate1)
            rates.append(rate_n)
            ratios.append(rate_n / rate1)
            pin_gains.append(wall_free / wall_n)
            inside_gains.append(wall1_program / wall1)
            inside_gains_n.append(wall_n_program / wall_n)
            if cpu_n is not None:
                own.append(cpu_n / wall_n)
        ratio = statistics.median(ratios)
        goal = 0.85 * cores
        self.figure(group, f"matches per second, --jobs {cores} / --jobs 1", ratio, "x",
                    f">= {goal:.1f}", ratio >= goal if not self.smoke else None,
                    f"median of {self.reps}, {min(ratios):.2f} to {max(ratios):.2f}")
        self.figure(group, "matches per second, --jobs 1", statistics.median(one_rates), "/s")
        self.figure(group, f"matches per second, --jobs {cores}", statistics.median(rates), "/s")
        if own:
            self.figure(group, f"the tournament process's own CPU at --jobs {cores}",
                        statistics.median(own) * 100, "% of a core",
                        detail="what it does on every match's path, serially")
        self.figure(group, f"matches per second at --jobs {cores}, each match on a CPU of its "
                    "own / on any CPU (--no-pin)", statistics.median(pin_gains), "x",
                    detail=f"median of {self.reps}, {min(pin_gains):.2f} to {max(pin_gains):.2f}")
        for jobs, gains in ((1, inside_gains), (cores, inside_gains_n)):
            self.figure(group, f"matches per second at --jobs {jobs}, engine inside / through "
                        "arena-server", statistics.median(gains), "x",
                        detail=f"median of {self.reps}, {min(gains):.2f} to {max(gains):.2f}")
        self.check(all(r > 0 for r in rates), "tournament: no matches per second")
        for name in ("t1", "t1p", "tn", "tf", "tnp"):
            shutil.rmtree(self.work / name, ignore_errors=True)

    # -- 4. the viewer ------------------------------------------------------------------------

    def viewer(self):
        scripts = ROOT / "viewer" / "bench"
        if shutil.which("node") is None or not (scripts / "large_replay.mjs").exists():
            self.figure("Viewer", "benchmarks", None, "", detail="not run: node or scripts missing")
            return
        env = dict(os.environ, GRIDARENA=str(self.bin / "gridarena"),
                   BENCH_BOT=str(self.bench / "bench_bot"),
                   BENCH_DRIVER=str(self.bench / "bench_driver"))
        runs = [("large_run.mjs", 5000), ("large_replay.mjs", 1000), ("large_replay.mjs", 5000),
                ("log_over_http.mjs", 5000)]
        for script, turns in runs:
            if not (scripts / script).exists():
                self.figure("Viewer", script, None, "", detail="not in the tree")
                continue
            try:
                result = subprocess.run(["node", scripts / script, "--turns", str(turns)],
                                        capture_output=True, text=True, env=env, cwd=ROOT,
                                        timeout=900)
            except subprocess.TimeoutExpired:
                self.check(False, f"{script} --turns {turns}: timed out")
                continue
            if not self.check(result.returncode == 0, f"{script} --turns {turns}: exit "
                                                      f"{result.returncode}: "
                                                      f"{result.stderr.strip()[-300:]}"):
                continue
            data = viewer_figures(result.stdout)
            if data.get("frames", turns + 1) < turns:
                self.figure("Viewer", f"{script} at {turns} turns", None, "",
                            detail=f"not measured: this version of the script plays "
                                   f"{data['frames'] - 1} turns")
                continue
            if script == "large_run.mjs":
                group = (f"Viewer, a real run ({turns} turns, 64 bots, 200 x 200, its log and "
                         f"transcripts, in Chromium)")
                longest = data.get("longest_task_ms")
                self.figure(group, "longest main-thread task (load, select, play, statistics)",
                            longest, "ms", "<= 100", longest is not None and longest <= 100,
                            f"load {number(data.get('load_longest_task_ms'))}, select "
                            f"{number(data.get('select_longest_task_ms'))}, play "
                            f"{number(data.get('play_longest_task_ms'))}, statistics "
                            f"{number(data.get('stats_longest_task_ms'))} ms")
                heap = (data.get("heap_bytes", 0) + (data.get("heap_backing_store_bytes") or 0)) / 2**20
                self.figure(group, "JavaScript heap with its typed arrays", heap, "MB", "< 100",
                            heap < 100, f"{data.get('replay_bytes', 0) / 1e6:.0f} MB replay, "
                                        f"{data.get('log_bytes', 0) / 1e6:.0f} MB log")
                self.figure(group, "load", data.get("load_seconds"), "s")
                self.figure(group, "export", data.get("export_seconds"), "s", "< 3",
                            (data.get("export_seconds") or 99) < 3,
                            f"{data.get('export_bytes', 0) / 1e6:.0f} MB; opening it: longest "
                            f"task {number(data.get('export_load_longest_task_ms'))} ms")
                self.figure(group, "playing at top speed", data.get("play_fps"), "frames/s",
                            detail=f"{number(data.get('play_turns_per_second'))} turns/s")
            elif script == "large_replay.mjs":
                group = f"Viewer, large replay ({turns} turns, 64 bots, 200 x 200, in Chromium)"
                self.figure(group, "load", data.get("load_seconds"), "s",
                            detail=f"{data.get('replay_bytes', 0) / 1e6:.0f} MB")
                self.figure(group, "one turn drawn, mean", data.get("turn_ms"), "ms")
                self.figure(group, "one turn drawn, 95th percentile", data.get("turn_p95_ms"),
                            "ms")
                self.figure(group, "JavaScript heap",
                            data["heap_bytes"] / 2**20 if data.get("heap_bytes") else None, "MB")
                self.figure(group, "playing at top speed", data.get("play_fps"), "frames/s",
                            detail=f"{number(data.get('play_turns_per_second'))} turns/s")
            else:
                group = f"Viewer, log and transcript over HTTP ({turns} turns, 64 bots)"
                self.figure(group, "server log", data.get("log_seconds"), "s",
                            detail=f"{data.get('log_bytes', 0) / 1e6:.0f} MB, "
                                   f"{data.get('log_encoding')}")
                self.figure(group, "one bot's transcript", data.get("transcript_seconds"), "s",
                            detail=f"{data.get('transcript_bytes', 0) / 1e6:.1f} MB")

    # -- 6. the training environment ---------------------------------------------------------

    def env(self):
        python, extra_env = env_python(self.build)
        if python is None:
            self.figure("Training environment (gridarena.env)", "not built", None, "",
                        detail="this build has no engine module (pybind11 or NumPy missing)")
            return
        args = [python, ROOT / "bench" / "env_bench.py", "--build", self.build]
        result = subprocess.run([str(a) for a in args + (["--smoke"] if self.smoke else [])],
                                capture_output=True, text=True, timeout=1800,
                                env=dict(os.environ, **extra_env))
        lines = [l for l in result.stdout.splitlines() if l.startswith("{")]
        if not self.check(result.returncode == 0 and lines,
                          f"env_bench: exit {result.returncode}: {result.stderr.strip()[-500:]}"):
            return
        d = json.loads(lines[-1])
        group = "Training environment (gridarena.env), duel and arena4 maps"
        goal = (lambda text: None) if self.smoke else (lambda text: text)
        holds = (lambda ok: None) if self.smoke else (lambda ok: ok)
        speed = d["arena_steps_per_s"] / d["run_steps_per_s"]
        self.figure(group, "bot-steps per second, Arena.step against gridarena run", speed, "x",
                    goal(">= 30"), holds(speed >= 30),
                    f"{d['arena_steps_per_s']:.0f} steps/s in process (random opponents), "
                    f"{d['run_steps_per_s']:.0f} through gridarena run (compiled random bots)")
        cost = d["env_ratio"]
        self.figure(group, "CPU per step, Arena.step / the engine alone", cost, "x",
                    goal("<= 2"), holds(cost <= 2),
                    f"median of 5 ratios: {d['env_cpu_per_step_us']:.2f} us (the policy's own "
                    f"time taken out) against {d['engine_cpu_per_step_us']:.2f} us replaying the "
                    f"same match from its replies, every bot ours: one Python call a bot-step")
        for key, grids in (("batch", "float32 grids"), ("batch_bytes", "uint8 grids")):
            batch = d[f"{key}_ratio"]
            side = d[f"{key}_side_by_side_cpu_per_step_us"]
            self.figure(group, f"CPU per step, VectorArena's batch ({grids}) / the engine alone",
                        batch, "x", goal("<= 2"), holds(batch <= 2),
                        f"median of 5 ratios: {d[f'{key}_cpu_per_step_us']:.2f} us against "
                        f"{d[f'{key}_engine_cpu_per_step_us']:.2f} us, one thread, "
                        f"{d['batch_matches']} matches; the engine alone on the "
                        f"{d['batch_matches']} side by side takes {side:.2f} us "
                        f"({d[f'{key}_cpu_per_step_us'] / side:.2f} x)")
        scale = d["vector_all_threads"] / (d["cores"] * d["vector_one_thread"])
        ones = ", ".join(f"{load:.1f}" for load in d["vector_one_thread_load"])
        # The figure measures the batch only when its threads had the CPUs they were bound to:
        # with fewer, it measures what the machine gave them.
        had, one_had = d["vector_all_threads_cpus_had"], min(d["vector_one_thread_cpus_had"])
        trusted = self.smoke or (had >= 0.8 * d["cores"] and one_had >= 0.8)
        untrusted = "" if trusted else (
            f"CANNOT BE TRUSTED: the threads had {had:.1f} of the {d['cores']} CPUs they were "
            f"bound to (the one thread {one_had:.2f} of its one), so it measures the machine's "
            f"share of CPU for this bench, not the batch"
            + ("; the kernel shares the CPUs between sessions first (autogroup), so on a "
               "loaded machine all the threads together get one session's share"
               if d.get("autogroup") else "") + ". ")
        self.figure(group, f"VectorArena on {d['cores']} cores / ({d['cores']} x one core)",
                    scale, "x", goal(">= 0.8"), holds(scale >= 0.8),
                    untrusted +
                    f"{d['vector_all_threads']:.0f} bot-steps/s on cores {d['core_list']} "
                    f"(load {d['vector_all_threads_load']:.1f}) against "
                    f"{d['vector_one_thread']:.0f} on core {d['core_list'].split('-')[0].split(',')[0]}"
                    f" alone (load {ones}), {d['vector_matches']} matches, taskset; the threads "
                    f"had {d['vector_all_threads_cpus_had']:.1f} CPUs and made "
                    f"{d['vector_all_threads_per_cpu_s'] / d['vector_one_thread']:.2f} x one "
                    f"core's bot-steps per CPU second ("
                    f"{d['vector_all_threads_per_playing_cpu_s'] / d['vector_one_thread']:.2f} x"
                    f" per CPU second playing rows; {100 * d['vector_all_threads_waiting_share']:.0f}"
                    f" % of their CPU spent waiting, "
                    f"{100 * d['vector_all_threads_rows_taken_share']:.0f} % of the rows played "
                    f"by another thread than the last time); the machine itself: a one-thread "
                    f"process on each core at once made "
                    f"{d['processes_per_core'] / d['process_alone']:.2f} x the rate of one alone"
                    f" ({d['processes_cpus_had']:.1f} CPUs)"
                    + ("; the kernel shares the CPUs between sessions first (autogroup), so "
                       "on a loaded machine all the threads get one session's share"
                       if d.get("autogroup") and trusted else ""), trusted=trusted)
        self.check(all(d[k] > 0 for k in ("arena_steps_per_s", "run_steps_per_s",
                                           "engine_cpu_per_step_us", "vector_one_thread")),
                   "env_bench: a figure is not positive")

    # -- 7. containment: the cost of a bot's end, and a CPU share under a core burner ---------

    def tree_cpu(self, args, **kw):
        """Runs a command to its end; the CPU seconds of it and everything it started."""
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.monotonic()
        result = subprocess.run([str(a) for a in args], capture_output=True, text=True, **kw)
        wall = time.monotonic() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        self.check(result.returncode == 0, f"{Path(str(args[0])).name} {args[1]}: exit "
                                           f"{result.returncode}: {result.stderr.strip()[-300:]}")
        return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime), result

    def containment(self):
        # Every bot's shepherd kills and reaps what its program left when it ends: the cost of
        # that grows with the bot's own processes, not with every process on the machine.
        bots = 93 if not self.smoke else 4
        map_path = self.work / "containment.bmp"
        subprocess.run([self.bench / "bench_driver", "map", "800", "25", map_path], check=True)
        args = [self.bin / "gridarena", "run", "--trust-bots", "--map", map_path, "--turns", "2",
                "--seed", "1", "--memory-mb", "none", "--init-ms", "60000", "--turn-ms", "60000"]
        for p in range(11):
            args += ["--player", f"p{p}:{bots}={self.bench / 'bench_bot'}"]
        walls, cpus = [], []
        for rep in range(max(1, self.reps // 2)):
            wall, cpu, _ = self.tree_cpu([*args, "--out", self.work / f"containment{rep}"])
            shutil.rmtree(self.work / f"containment{rep}", ignore_errors=True)
            walls.append(wall)
            cpus.append(cpu)
        group = f"Containment, {11 * bots} trivial bots, 2 turns"
        self.figure(group, "CPU of the whole match", statistics.median(cpus), "s",
                    detail=f"median of {len(cpus)}: runner, server, bots and their shepherds; "
                           f"wall {statistics.median(walls):.1f} s")
        self.share()

    def share(self):
        check = subprocess.run([self.bin / "gridarena", "sandbox-check"], capture_output=True,
                               text=True)
        if "cores at once per bot" not in check.stdout:
            self.figure("CPU share, sandboxed", "honest p95 beside a burner / alone", None, "x",
                        detail="not measured: no sandbox with a CPU share on this machine")
            return
        folder = self.work / "share"
        folder.mkdir(exist_ok=True)
        os.chmod(self.work, 0o755)
        os.chmod(folder, 0o755)
        frame = ("import os, sys, time\n"
                 "lines = []\n"
                 "for line in sys.stdin:\n"
                 "    line = line.rstrip('\\n')\n"
                 "    if line != '.':\n"
                 "        lines.append(line)\n"
                 "        continue\n"
                 "    if lines and lines[0].startswith('INIT'):\n"
                 "        ATTACK\n"
                 "        print('1')\n"
                 "    elif lines:\n"
                 "        start = time.process_time()\n"
                 "        while time.process_time() - start < WORK:\n"
                 "            pass\n"
                 "    print('.', flush=True)\n"
                 "    lines = []\n")
        burn = ("if not os.environ.get('BURNING'):\n"
                "            os.environ['BURNING'] = '1'\n"
                "            for i in range(250):\n"
                "                if os.fork() == 0:\n"
                "                    os.setsid()\n"
                "                    while True:\n"
                "                        pass")
        for name, attack, work in (("honest", "pass", "0.04"), ("quiet", "pass", "0"),
                                   ("burner", burn, "0")):
            (folder / f"{name}.py").write_text(frame.replace("ATTACK", attack).replace("WORK", work))
            os.chmod(folder / f"{name}.py", 0o755)
        turns = 10 if self.smoke else 60

        def honest_p95(opponent):
            out = self.work / f"share-{opponent}"
            shutil.rmtree(out, ignore_errors=True)
            self.tree_cpu([self.bin / "gridarena", "run", "--sandbox", "--map",
                           ROOT / "maps" / "arena4.bmp", "--turns", str(turns), "--seed", "1",
                           "--turn-ms", "10000", "--init-ms", "20000", "--out", out,
                           "--player", f"honest=python3 {folder / 'honest.py'}",
                           "--player", f"{opponent}=python3 {folder / (opponent + '.py')}"])
            report = json.loads((out / "results.json").read_text())
            bots = {b["name"]: b for p in report["players"] for b in p["bots"]}
            return bots["honest_1"]["answer_ms"]["p95"]

        ratios, alone, beside = [], [], []
        for _ in range(max(1, self.reps // 2)):
            a, b = honest_p95("quiet"), honest_p95("burner")
            alone.append(a)
            beside.append(b)
            ratios.append(b / a)
        ratio = statistics.median(ratios)
        self.figure("CPU share, sandboxed", "honest p95 beside a burner / alone", ratio, "x",
                    "<= 2", ratio <= 2,
                    f"a bot of 40 ms CPU per turn beside 250 busy setsid() children, median of "
                    f"{len(ratios)}: {statistics.median(beside):.1f} ms against "
                    f"{statistics.median(alone):.1f} ms alone")

    # -- 8. micro benchmarks -----------------------------------------------------------------

    def micro(self):
        args = [self.bench / "server_bench", "--benchmark_format=json"]
        if self.smoke:
            args.append("--benchmark_min_time=0.01")
        result = subprocess.run([str(a) for a in args], capture_output=True, text=True)
        if not self.check(result.returncode == 0, f"server_bench: exit {result.returncode}"):
            return
        for b in json.loads(result.stdout)["benchmarks"]:
            self.check(b["real_time"] > 0, f"server_bench {b['name']}: time not positive")
            self.figure("Micro benchmarks (Google Benchmark)", b["name"], b["real_time"],
                        b["time_unit"])


def env_python(build):
    """The Python the build made the engine module for (GRIDARENA_ENV_PYTHON), if it did, and
    what its environment needs: a sanitizer build's module needs the sanitizers' runtimes
    loaded before the interpreter, which has none of its own."""
    try:
        cache = (Path(build) / "CMakeCache.txt").read_text()
    except OSError:
        return None, {}
    found = re.search(r"^GRIDARENA_ENV_PYTHON:FILEPATH=(.+)$", cache, re.M)
    if not found or not list((Path(build) / "python").glob("gridarena_engine*.so")):
        return None, {}
    extra = {}
    if re.search(r"^GRIDARENA_SANITIZE:BOOL=ON$", cache, re.M):
        compiler = re.search(r"^CMAKE_CXX_COMPILER:\w+=(.+)$", cache, re.M)
        runtimes = [subprocess.run([compiler.group(1) if compiler else "c++",
                                    f"-print-file-name={lib}"], capture_output=True,
                                   text=True).stdout.strip()
                    for lib in ("libasan.so", "libubsan.so")]
        extra = {"LD_PRELOAD": ":".join(runtimes), "ASAN_OPTIONS": "detect_leaks=0"}
    return found.group(1), extra


def folder_bytes(folder):
    """What the files under a folder hold, in bytes."""
    return sum(f.stat().st_size for f in Path(folder).rglob("*") if f.is_file())


def on_cpu(cpu):
    """What runs a command on CPU `cpu` alone, put in front of it; nothing for None."""
    return [] if cpu is None else ["taskset", "-c", str(cpu)]


def own_cpu_seconds(pid):
    """User and system CPU time of a process, not of its children (from /proc, so it works on
    a process that has ended and is not yet reaped)."""
    try:
        text = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    fields = text[text.rindex(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def viewer_figures(stdout):
    """The figures of a viewer benchmark: its JSON line, or the readable lines of the first
    version of the large-replay script ("load: 2.32 s for 1001 frames", ...)."""
    lines = [l for l in stdout.splitlines() if l.startswith("{")]
    if lines:
        return json.loads(lines[-1])
    data = {}
    for pattern, key in ((r"replay: ([0-9.]+) MB", "replay_mb"),
                         (r"load: ([0-9.]+) s for (\d+) frames", "load_seconds"),
                         (r"drawing one turn[^:]*: ([0-9.]+) ms", "turn_ms"),
                         (r"playing at [^:]*: ([0-9.]+) frames/s.* (\d+) turns shown", "play_fps")):
        found = re.search(pattern, stdout)
        if found:
            data[key] = float(found.group(1))
            if key == "load_seconds":
                data["frames"] = int(found.group(2))
            if key == "play_fps":
                data["play_turns_per_second"] = int(found.group(2))
    if "replay_mb" in data:
        data["replay_bytes"] = data["replay_mb"] * 1e6
    return data


def machine():
    cpu = "unknown CPU"
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    load = os.getloadavg()[0]
    return f"{cpu}, {os.cpu_count()} CPUs, load {load:.1f}, {platform.system()} {platform.release()}"


def number(value):
    if value is None:
        return "-"
    if abs(value) >= 100:
        return f"{value:.0f}"
    if abs(value) >= 10:
        return f"{value:.1f}"
    return f"{value:.2f}"


def print_table(figures, out):
    rows = [("figure", "value", "goal", "holds")]
    groups = []
    for f in figures:
        if f["group"] not in groups:
            groups.append(f["group"])
    lines = []
    for group in groups:
        lines.append(("## " + group, "", "", ""))
        for f in (f for f in figures if f["group"] == group):
            holds = ("untrusted" if not f.get("trusted", True) else
                     "" if f["holds"] is None else "yes" if f["holds"] else "NO")
            name = f["name"] + (f" ({f['detail']})" if f["detail"] else "")
            lines.append(("  " + name, f"{number(f['value'])} {f['unit']}".strip(),
                          f["goal"] or "", holds))
    width = [max(len(r[i]) for r in rows + lines if not r[0].startswith("## ")) for i in range(4)]
    for r in rows + lines:
        if r[0].startswith("## "):
            print(r[0][3:], file=out)
        else:
            print(f"{r[0]:<{width[0]}}  {r[1]:>{width[1]}}  {r[2]:<{width[2]}}  {r[3]}", file=out)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(ROOT / "build" / "release"))
    parser.add_argument("--json", default=None, help="where to write the figures as JSON")
    parser.add_argument("--smoke", action="store_true", help="brief runs, checks only")
    parser.add_argument("--reps", type=int, default=None)
    parser.add_argument("--only", default=None,
                        help="comma-separated parts: server,scaling,runner,many,growth,tournament,"
                             "viewer,env,containment,micro,ladder")
    args = parser.parse_args()
    build = Path(args.build).resolve()
    reps = args.reps or (1 if args.smoke else 5)
    known = ["server", "scaling", "runner", "many", "growth", "tournament", "viewer", "env", "containment",
             "micro", "ladder"]
    parts = args.only.split(",") if args.only else known
    unknown = [part for part in parts if part not in known]
    if unknown:
        parser.error(f"--only: no part named {', '.join(unknown)} (the parts: "
                     f"{', '.join(known)})")
    with tempfile.TemporaryDirectory(prefix="gridarena-bench-") as work:
        bench = Bench(build, Path(work), args.smoke, reps)
        started = time.monotonic()
        bench.heavy_map = None
        steps = []
        if "server" in parts:
            steps.append(bench.server_floor)
        if "scaling" in parts:
            steps.append(bench.scaling)
        if "runner" in parts:
            steps.append(bench.runner)
            if "server" in parts:
                steps.append(bench.runner_heavy)
        if "many" in parts:
            steps.append(bench.many_bots)
        if "growth" in parts:
            steps.append(bench.runner_growth)
        if "tournament" in parts:
            steps.append(bench.tournament)
        if "viewer" in parts and not args.smoke:
            steps.append(bench.viewer)
        if "env" in parts:
            steps.append(bench.env)
        if "containment" in parts:
            steps.append(bench.containment)
        if "micro" in parts:
            steps.append(bench.micro)
        if "ladder" in parts:
            import ladder_bench

            def ladder():
                ladder_bench.run(bench)
            steps.append(ladder)
        for step in steps:
            print(f"... {step.__name__}", file=sys.stderr, flush=True)
            try:
                step()
            except Exception as error:  # a broken benchmark is a problem, not a crash
                bench.problems.append(f"{step.__name__}: {error}")
        elapsed = time.monotonic() - started

    print(f"Machine: {machine()}")
    print_table(bench.figures, sys.stdout)
    print(f"({elapsed:.0f} s)")
    if args.json:
        Path(args.json).parent.mkdir(parents=True, exist_ok=True)
        Path(args.json).write_text(json.dumps({"machine": machine(), "smoke": args.smoke,
                                               "reps": reps, "seconds": round(elapsed, 1),
                                               "figures": bench.figures,
                                               "problems": bench.problems}, indent=2) + "\n")
    for problem in bench.problems:
        print(f"PROBLEM: {problem}", file=sys.stderr)
    return 1 if bench.problems else 0


if __name__ == "__main__":
    sys.exit(main())
