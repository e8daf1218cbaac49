#!/usr/bin/env python3
"""Whole-program tests of `gridarena run` and `gridarena replay-bot`.

Each case runs the real gridarena binary against a server (the fake one in this folder, the
real arena-server, or with no --server the engine inside gridarena) and real bot processes,
then checks exit status, standard output and error, and the output folder.
Usage: match_tests.py --gridarena PATH [--server PATH] [--map PATH] CASE
"""
import argparse
import gzip
import json
import os
import pty
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import uuid

# The helpers shared by the command's tests are one folder up.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from checks import Failure, check, check_equal, exported_run  # noqa: E402
from leftovers import kill_tagged_processes, tagged_processes  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
BOTS = os.path.join(HERE, "bots")


class Env:
    def __init__(self, args, tmp):
        self.gridarena = args.gridarena
        self.server = args.server
        self.tmp = tmp
        # With a real map the server is the real one (a program or the engine in gridarena);
        # the fake one reads no map.
        self.real = args.map is not None
        self.map = args.map or self.text_map("map", "S" * 40)
        # Every process of a run inherits this tag, so leftovers can be found in /proc.
        self.tag = uuid.uuid4().hex
        self.sanitized_bot = args.sanitized_bot

    def write(self, name, text):
        path = os.path.join(self.tmp, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def text_map(self, name, text):
        """A map made from the text format; the fake server reads it only for its size."""
        source = self.write(name + ".txt", text + "\n")
        target = os.path.join(self.tmp, name + ".bmp")
        subprocess.run([self.gridarena, "map", "from-text", source, "-o", target], check=True,
                       capture_output=True)
        return target

    def match_file(self, name, players, turns=4, seed=5, limits=None, **extra):
        doc = {"map": self.map, "turns": turns, "players": players}
        if seed is not None:
            doc["seed"] = seed
        # Generous by default so that a loaded machine does not turn answers into timeouts;
        # the cases about timing set their own.
        doc["limits"] = dict({"init_ms": 5000, "turn_ms": 2000}, **(limits or {}))
        doc.update(extra)
        return self.write(name, json.dumps(doc))

    def run(self, *args, env=None, timeout=60):
        full_env = dict(os.environ)
        full_env["GRIDARENA_TEST_TAG"] = self.tag
        full_env.update(env or {})
        proc = subprocess.run([self.gridarena, *args], cwd=self.tmp, env=full_env,
                              capture_output=True, text=True, timeout=timeout,
                              stdin=subprocess.DEVNULL)
        return proc

    def server_args(self):
        """The flag that plays a match through the server program; none: the engine inside
        gridarena plays it."""
        return ["--server", self.server] if self.server else []

    def run_match(self, *args, **kw):
        return self.run("run", "--trust-bots", *self.server_args(), *args, **kw)

    def leftovers(self):
        """Processes still alive that were started by a run of this test."""
        return tagged_processes(self.tag)

    def check_no_leftovers(self):
        left = self.leftovers()
        check(not left, "processes left behind: %s" % left)

    def out(self, name):
        return os.path.join(self.tmp, name)

    def watch_line(self, folder):
        """The last line of a finished run: how to watch it. This gridarena is not in PATH, so
        the line names it by its full path."""
        return "Watch it: %s view %s" % (os.path.realpath(self.gridarena), folder)


def bot(name, script, bots=1, *extra):
    return {"name": name, "bots": bots, "command": [os.path.join(BOTS, script), *extra]}


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def results(out_dir):
    return json.loads(read(os.path.join(out_dir, "results.json")))


def bots_by_name(res):
    return {b["name"]: b for p in res["players"] for b in p["bots"]}


def frames(out_dir):
    return read(os.path.join(out_dir, "replay.jsonl")).split("\n")[:-1]


def mask_table(text):
    """The answer times of a results table, which differ from run to run, as T."""
    text = re.sub(r"  answer ms +", "  answer ms  ", text)
    return re.sub(r"  \d+\.\d/\d+\.\d/\d+\.\d +", "  T  ", text)


def mask_times(text):
    return re.sub(r"in \d+\.\d ms", "in T ms", re.sub(r"after \d+\.\d ms", "after T ms", text))


# ---------------------------------------------------------------------------------------------

def case_misbehaving_bots(env):
    """Every kind of failing bot: the match plays all its turns and says what happened to each."""
    turns = 4
    players = [
        bot("good", "sensible.py"),
        bot("cstart", "crash_start.py"),
        bot("cinit", "crash_init.py"),
        bot("clater", "crash_later.py"),
        bot("hang", "hang.py"),
        bot("late", "late.py"),
        bot("floodout", "flood_stdout.py"),
        bot("flooderr", "flood_stderr.py"),
        bot("garbage", "garbage.py"),
        bot("quit", "exit_at_once.sh"),
        bot("greedy", "greedy.py"),
        bot("deaf", "deaf.py"),
    ]
    path = env.match_file("match.json", players, turns=turns,
                          limits={"init_ms": 3000, "turn_ms": 1500, "answer_bytes": 4096,
                                  "log_bytes": 10000, "memory_mb": 200})
    # The late answer comes half a limit after its timeout; the next message, sent no earlier
    # than that timeout, is then still answered half a limit before its own, so that a busy
    # machine changes neither outcome.
    proc = env.run_match(path, "--out", "out", env={"LATE_MS": "2250"})
    check(proc.returncode == 0, "exit status %d, stderr:\n%s" % (proc.returncode, proc.stderr))
    env.check_no_leftovers()
    out = env.out("out")
    check_equal(len(frames(out)), turns + 1, "number of frames")
    got = bots_by_name(results(out))
    expected = {
        # name: (status, timeouts, refused, exit)
        "good_1": ("ok", 0, 0, {"code": 0}),
        "cstart_1": ("crashed", 0, 0, {"code": 1}),
        "cinit_1": ("crashed", 0, 0, {"code": 3}),
        "clater_1": ("crashed", 0, 0, {"signal": 11}),
        "hang_1": ("killed", 3, 0, {"signal": 9}),
        "late_1": ("timeout", 1, 0, {"code": 0}),
        "floodout_1": ("killed", 2, 1, {"signal": 9}),
        "flooderr_1": ("ok", 0, 0, {"code": 0}),
        # Its INIT answer is no class number: the server takes it out of the match.
        "garbage_1": ("lost at INIT", 0, 0, {"code": 0}),
        "quit_1": ("crashed", 0, 0, {"code": 0}),
        "greedy_1": ("crashed", 0, 0, {"code": 1}),
        # Lost by the server after its INIT went unanswered: its input is closed, and as it
        # never reads it, it is killed after the grace.
        "deaf_1": ("lost at INIT", 1, 0, {"signal": 9}),
    }
    for name, (status, timeouts, refused, exit_) in expected.items():
        b = got[name]
        check_equal((b["status"], b["timeouts"], b["refused"], b["exit"]),
                    (status, timeouts, refused, exit_), "result of " + name)
    check_equal(got["garbage_1"]["reason"], 'turn 0: answer "banana" is no class number',
                "reason of garbage_1")
    check_equal(got["deaf_1"]["reason"], "turn 0: no answer within init_ms = 3000",
                "reason of deaf_1")
    check_equal(got["good_1"]["reason"], None, "reason of an ok bot")
    table = {line.split()[1]: line for line in proc.stdout.splitlines()[3:3 + len(players)]}
    check(table["cstart"].endswith(
        'cstart_1 crashed (status 1, its log ends "crash_start: cannot find my brain")'),
        "the table shows a crashed bot's last log line: " + table["cstart"])
    check(table["deaf"].endswith(
        "deaf_1 lost at INIT (turn 0: no answer within init_ms = 3000, 1 timeout)"),
        "table row of deaf: " + table["deaf"])
    # A failed bot shows what it last received and the end of its log.
    check(got["cinit_1"]["last_message"].startswith("INIT 0\nMAP "), "cinit last message")
    check_equal(got["cinit_1"]["log_tail"], "crash_init: the map is too big for me\n", "log tail")
    check_equal(got["clater_1"]["last_message"].split("\n")[0], "TURN 2", "clater last message")
    check("MemoryError" in got["greedy_1"]["log_tail"], "greedy log tail: %r" % got["greedy_1"])
    check(got["good_1"]["last_message"] is None and got["good_1"]["log_tail"] is None,
          "an ok bot carries no failure details")
    # The flooding log is cut at its cap, with a note; what the bot wrote last is not on disk.
    log = read(os.path.join(out, "bots", "flooderr_1.log"))
    check_equal(log[10000:], "\n[gridarena: log cut here at 10000 bytes, the rest was not kept]\n",
                "end of the capped log")
    check_equal(len(proc.stdout.splitlines()), 1 + 1 + 1 + len(players) + 1 + 2, "stdout lines")
    check_equal(proc.stdout.splitlines()[-2:], ["Output folder: out", env.watch_line("out")],
                "last stdout lines")


def case_late_answer_discarded(env):
    """A late answer is thrown away when it comes, so the next answer is the next turn's."""
    # Turn 1's answer comes 2.5 limits late: after turn 2's timeout too, and long before turn
    # 3's, with half a limit to spare each way.
    path = env.match_file("match.json", [bot("late", "late.py")], turns=4,
                          limits={"turn_ms": 1000})
    proc = env.run_match(path, "--out", "out", env={"LATE_MS": "2500"})
    check(proc.returncode == 0, proc.stderr)
    env.check_no_leftovers()
    log = read(env.out("out/server.log"))
    answered = re.findall(r"Turn (\d+)\n\nBot late_1 is taking is turn\n(.*)\n", log)
    check_equal(answered, [("0", "Bot late_1 answered MOVE 0 0"),
                           ("1", "Error in reading response from player late_1"),
                           ("2", "Error in reading response from player late_1"),
                           ("3", "Bot late_1 answered MOVE 3 0")], "answers the server got")
    headers = [l for l in mask_times(read(env.out("out/bots/late_1.io"))).splitlines()
               if l.startswith("###")]
    check_equal(headers, [
        "### turn 0 received INIT", "### turn 0 answered in T ms",
        "### turn 0 received TURN", "### turn 0 answered in T ms",
        "### turn 1 received TURN", "### turn 1 timeout after 1000 ms",
        "### turn 2 received TURN", "### turn 2 timeout after 1000 ms",
        "### turn 3 received TURN",
        "### turn 1 late answer discarded after T ms",
        "### turn 2 late answer discarded after T ms",
        "### turn 3 answered in T ms",
        "### turn 3 exited: status 0"], "exchange record headers")


def case_io_record(env):
    """The exchange record holds every message and answer, content lines behind "| "."""
    path = env.match_file("match.json", [bot("solo", "sensible.py")], turns=1)
    proc = env.run_match(path, "--out", "out")
    check(proc.returncode == 0, proc.stderr)
    # The map is written once for the run; the transcript stands for it with one line.
    check_equal(read(env.out("out/map.txt")), "MAP 2\n3 1\n0 4 0\n", "map.txt")
    check_equal(mask_times(read(env.out("out/bots/solo_1.io"))), "\n".join([
        "### turn 0 received INIT", "| INIT 0", "|@ map.txt", "| SPAWN_INFO 2",
        "| 1 0", "| 1 0 0", "| ZONES 0",
        "### turn 0 answered in T ms", "| 1",
        "### turn 0 received TURN", "| TURN 0", "| MY_BOT 3", "| 0 0 1 0", "| 10", "| 0",
        "| VISIBLE_BOTS 0", "| VISIBLE_BULLETS 0", "| PINGS 0",
        "### turn 0 answered in T ms", "| MOVE 1 0",
        "### turn 0 exited: status 0", ""]), "solo_1.io")
    check_equal(read(env.out("out/bots/solo_1.log")), "[turn 0] solo_1 TURN 0\n", "bot log")
    check_equal(mask_table(proc.stdout), "\n".join([
        "Playing %s for 1 turns, seed 5" % env.map, "",
        "rank  player  score  answer ms  bots",
        "   1  solo        1  T  1 ok", "",
        "Output folder: out", env.watch_line("out"), ""]), "stdout")
    check_equal(proc.stderr, "", "stderr")
    # What a failing program printed instead of an answer is kept, though it is no answer.
    path = env.match_file("fails.json", [bot("solo", "stdout_error.py")], turns=1)
    proc = env.run_match(path, "--out", "fails")
    check(proc.returncode == 0, proc.stderr)
    headers = [l for l in read(env.out("fails/bots/solo_1.io")).splitlines()
               if not l.startswith("| INIT") and not l.startswith("| ") and l != "|@ map.txt"
               or l in ("| Error: cannot start", "| see above")]
    check_equal(headers, ["### turn 0 received INIT",
                          "### turn 0 output without a \".\" line, not an answer",
                          "| Error: cannot start", "| see above",
                          "### turn 0 exited: status 1"], "record of a program that failed")
    replay = env.run("replay-bot", "fails", "solo_1", "--", os.path.join(BOTS, "sensible.py"))
    check_equal(replay.returncode, 1, "replay of that record: " + replay.stdout + replay.stderr)

    # replay-bot feeds the bot the map where its transcript stands for it, and reads a folder
    # of an earlier version (the map in every transcript, no map.txt) the same way.
    shutil.copytree(env.out("out"), env.out("old"))
    with open(env.out("old/bots/solo_1.io")) as f:
        whole = f.read().replace("|@ map.txt\n", "| MAP 2\n| 3 1\n| 0 4 0\n")
    with open(env.out("old/bots/solo_1.io"), "w") as f:
        f.write(whole)
    os.remove(env.out("old/map.txt"))
    replays = [env.run("replay-bot", folder, "solo_1", "--", os.path.join(BOTS, "sensible.py"))
               for folder in ("out", "old")]
    check_equal(replays[0].returncode, 0, "replay: " + replays[0].stdout + replays[0].stderr)
    check_equal(replays[1].stdout, replays[0].stdout, "replay of the earlier form")
    check("every answer as recorded" in replays[0].stdout, replays[0].stdout)


def case_same_seed_same_replay(env):
    """Same match file and seed, deterministic bots: the same replay, byte for byte."""
    players = [bot("alice", "sensible.py", 2), bot("bob", "sensible.py", 1, "3")]
    path = env.match_file("match.json", players, turns=6, seed=11)
    for out in ("a", "b"):
        proc = env.run_match(path, "--out", out)
        check(proc.returncode == 0, proc.stderr)
    check_equal(read(env.out("b/replay.jsonl"), "rb"), read(env.out("a/replay.jsonl"), "rb"),
                "replay of the second run")
    check_equal(len(frames(env.out("a"))), 7, "number of frames")
    if not env.real:
        res = results(env.out("a"))
        check_equal([(p["name"], p["score"], p["rank"]) for p in res["players"]],
                    [("bob", 75, 1), ("alice", 48, 2)], "scores and ranks")
    match = json.loads(read(env.out("a/match.json")))
    check_equal((match["seed"], match["turns"], [p["bots"] for p in match["players"]]),
                (11, 6, [["alice_1", "alice_2"], ["bob_1"]]), "recorded match")


def case_seed_drawn(env):
    """Without a seed the runner draws one, passes it to the server, prints and records it."""
    path = env.match_file("match.json", [bot("a", "sensible.py")], turns=1, seed=None)
    proc = env.run_match(path, "--out", "out")
    check(proc.returncode == 0, proc.stderr)
    printed = re.match(r"Playing .* for 1 turns, seed (-?\d+)\n", proc.stdout)
    check(printed is not None, "seed line in: " + proc.stdout)
    seed = int(printed.group(1))
    check_equal(json.loads(read(env.out("out/match.json")))["seed"], seed, "recorded seed")
    check_equal(results(env.out("out"))["seed"], seed, "seed in results")
    check(read(env.out("out/server.log")).startswith("Seed: %d\n" % seed), "seed sent to server")


def case_player_flags(env):
    """--player adds players and replaces those of the same name; each bot knows its name."""
    path = env.match_file("match.json", [bot("alice", "crash_start.py")], turns=1)
    proc = env.run_match(path, "--out", "out", "--turns", "2", "--seed", "9",
                         "--player", "alice:3=%s" % os.path.join(BOTS, "sensible.py"),
                         "--player", "bob='%s' 2" % os.path.join(BOTS, "sensible.py"))
    check(proc.returncode == 0, proc.stderr)
    env.check_no_leftovers()
    match = json.loads(read(env.out("out/match.json")))
    check_equal([(p["name"], p["bots"], p["command"][1:]) for p in match["players"]],
                [("alice", ["alice_1", "alice_2", "alice_3"], []), ("bob", ["bob_1"], ["2"])],
                "players")
    check_equal((match["turns"], match["seed"]), (2, 9), "overridden turns and seed")
    for name in ("alice_1", "alice_2", "alice_3", "bob_1"):
        check_equal(read(env.out("out/bots/%s.log" % name)),
                    "[turn 0] %s TURN 0\n[turn 1] %s TURN 1\n" % (name, name), name + " log")
    # A player of a file elsewhere, replaced from here: the file's count and folder stay, and
    # the script named from here is found from there.
    os.makedirs(env.out("sub"))
    os.makedirs(env.out("mine"))
    for script in ("sensible.py", "botlib.py"):
        shutil.copy(os.path.join(BOTS, script), env.out("mine"))
    with open(env.out("sub/match.json"), "w") as f:
        json.dump({"map": env.map, "turns": 1, "seed": 3,
                   "limits": {"init_ms": 5000, "turn_ms": 2000},
                   "players": [bot("me", "crash_start.py", 2)]}, f)
    proc = env.run_match("sub/match.json", "--out", "replaced",
                         "--player", "me=python3 mine/sensible.py")
    check(proc.returncode == 0, proc.stderr)
    (me,) = json.loads(read(env.out("replaced/match.json")))["players"]
    check_equal((me["bots"], me["cwd"], me["command"]),
                (["me_1", "me_2"], env.out("sub"), ["python3", env.out("mine/sensible.py")]),
                "the replaced player")
    check_equal(sorted(b["status"] for p in results(env.out("replaced"))["players"]
                       for b in p["bots"]), ["ok", "ok"], "both bots played")
    # A match needs no file at all.
    proc = env.run_match("--map", env.map, "--turns", "1", "--out", "out2",
                         "--player", "x=%s" % os.path.join(BOTS, "sensible.py"))
    check(proc.returncode == 0, proc.stderr)
    check_equal(len(frames(env.out("out2"))), 2, "frames of a match without file")


def case_match_errors(env):
    """Bad match files and flags are reported with file, key and problem, before anything runs."""
    good = os.path.join(BOTS, "sensible.py")
    p = lambda **kw: dict({"name": "a", "command": [good]}, **kw)
    cases = [
        # (document or raw text, extra args, expected stderr after "gridarena: FILE: ")
        ({"map": "map.bmp", "players": [p()], "colour": 1}, [],
         "colour: unknown key (known: map, turns, seed, players, limits, sandbox)"),
        ({"map": "map.bmp", "players": [p()], "turn_ms": 100}, [],
         "turn_ms: belongs inside \"limits\": {\"turn_ms\": ...}"),
        ({"map": "map.bmp", "players": [p()], "turns": "ten"}, [],
         "turns: must be a whole number, not \"ten\""),
        ({"map": "map.bmp", "players": [p()], "turns": -1}, [],
         "turns: must be between 0 and 2147483647, not -1"),
        ({"map": "map.bmp", "players": [p()], "seed": 2 ** 31}, [],
         "seed: must be between -2147483648 and 2147483647, not 2147483648"),
        ({"players": [p()]}, [], "map: is missing"),
        ({"map": "nowhere.bmp", "players": [p()]}, [],
         "map: %s/nowhere.bmp is not a readable file" % env.tmp),
        ({"map": "map.bmp", "players": [p(name="al ice")]}, [],
         "players[0].name: \"al ice\" may hold only letters, digits, '_', '-' and '.'"),
        ({"map": "map.bmp", "players": [p(name="")]}, [],
         "players[0].name: a player name must not be empty"),
        ({"map": "map.bmp", "players": [p(name="a/b")]}, [],
         "players[0].name: \"a/b\" may hold only letters, digits, '_', '-' and '.'"),
        # What a file held is quoted, but a terminal's escape sequence never reaches it whole.
        ({"map": "map.bmp", "players": [p(name="a\x1b[2J\x07")]}, [],
         "players[0].name: \"a?[2J?\" may hold only letters, digits, '_', '-' and '.'"),
        ({"map": "map.bmp", "players": [p()], "\x1b]0;title\x07": 1}, [],
         "?]0;title?: unknown key (known: map, turns, seed, players, limits, sandbox)"),
        ({"map": "map.bmp", "players": [p(), p()]}, [],
         "players[1].name: \"a\" is used twice"),
        ({"map": "map.bmp", "players": [p(bots=0)]}, [],
         "players[0].bots: must be between 1 and 100, not 0"),
        ({"map": "map.bmp", "players": [p(command=["./missing-bot"])]}, [],
         "players[0].command: cannot be started: %s/missing-bot does not exist" % env.tmp),
        ({"map": "map.bmp", "players": [p(command="no-such-program-here --fast")]}, [],
         "players[0].command: cannot be started: no program named no-such-program-here in PATH"),
        ({"map": "map.bmp", "players": [p(command="'unclosed")]}, [],
         "players[0].command: unterminated single quote"),
        ({"map": "map.bmp", "players": [p(command=[])]}, [], "players[0].command: names no program"),
        ({"map": "map.bmp", "players": [p(colour="red")]}, [],
         "players[0].colour: unknown key (known: name, bots, command, folder, cwd)"),
        ({"map": "map.bmp", "players": [p()], "limits": {"turn_ms": 0}}, [],
         "limits.turn_ms: must be between 1 and 86400000, not 0"),
        ({"map": "map.bmp", "players": [p()], "limits": {"cpu": 1}}, [],
         "limits.cpu: unknown key (known: init_ms, turn_ms, memory_mb, cpus, answer_bytes, "
         "log_bytes, io_bytes, notes_per_answer, drawings_per_turn)"),
        ({"map": "map.bmp", "players": []}, [], "players: no players (give at least one --player)"),
        ("{\"map\": ", [], None),
    ]
    for i, (doc, args, expected) in enumerate(cases):
        text = doc if isinstance(doc, str) else json.dumps(doc)
        path = env.write("bad%d.json" % i, text)
        proc = env.run_match(path, "--out", "out%d" % i, *args)
        check_equal(proc.returncode, 2, "exit status for %s" % text)
        if expected is None:
            check(proc.stderr.startswith("gridarena: %s: is not valid JSON: " % path),
                  "stderr: " + proc.stderr)
        else:
            check_equal(proc.stderr, "gridarena: %s: %s\n" % (path, expected), "stderr for " + text)
        check_equal(proc.stdout, "", "stdout for " + text)
        check(not os.path.exists(env.out("out%d" % i)), "an output folder was made for " + text)
    flag_cases = [
        (["--player", "noequals"], "gridarena: --player noequals: expected NAME[:BOTS]=COMMAND\n"),
        (["--player", "a:x=ls"], "gridarena: --player a:x=ls: bots: must be a number from 1 to 100\n"),
        (["--player", "a b=ls"],
         "gridarena: --player a b=ls: name: \"a b\" may hold only letters, digits, '_', '-' and '.'\n"),
        (["--player", "a=ls", "--turns", "-3"], "gridarena: --turns: must be between 0 and 2147483647\n"),
        (["--player", "a=ls"],
         "gridarena: command line: map: is missing (give a match file or --map)\n"),
        (["no-such-match.json"],
         "gridarena: no-such-match.json: cannot be read: No such file or directory\n"),
        (["."], "gridarena: .: is a folder, not a match file\n"),
        (["--map", "bad0.json", "--player", "a=ls"],
         "gridarena: command line: map: %s/bad0.json is not a BMP image (a text map becomes one "
         "with gridarena map from-text)\n" % env.tmp),
        (["--player", "a=ls", "--live", "--live-port", "70000"],
         "--live-port: Value 70000 not in range 0 to 65535\nRun with --help for more "
         "information.\n"),
    ]
    for args, expected in flag_cases:
        proc = env.run_match(*args)
        check_equal((proc.returncode, proc.stderr), (2, expected), "result for %s" % args)
    path = env.match_file("good.json", [p()])
    proc = env.run("run", "--server", env.out("no-server"), path)
    check_equal((proc.returncode, proc.stderr),
                (2, "gridarena: --server: cannot be started: %s/no-server does not exist\n" % env.tmp),
                "result for a missing server")
    os.makedirs(env.out("used"))
    env.write("used/results.json", "{}")
    proc = env.run_match(path, "--out", "used")
    check_equal((proc.returncode, proc.stderr),
                (2, "gridarena: --out: used already holds a run; choose another folder\n"),
                "result for a used output folder")
    check_equal(read(env.out("used/results.json")), "{}", "the earlier run is untouched")
    # A program that exists but cannot be executed fails when started, still before the match.
    env.write("not-a-script.txt", "just text\n")
    os.chmod(env.out("not-a-script.txt"), 0o755)
    path = env.match_file("exec.json", [p(command=["./not-a-script.txt"])])
    proc = env.run_match(path, "--out", "outx")
    check_equal(proc.returncode, 2, "exit status for a program that cannot run")
    check_equal(proc.stderr, "gridarena: %s: players[0].command: cannot be started: cannot start "
                "%s/not-a-script.txt: Exec format error\n" % (path, env.tmp), "stderr")
    check(not os.path.exists(env.out("outx")), "no output folder for a bot that cannot start")
    # A script whose interpreter is missing: the interpreter is named, not a bare "No such file".
    env.write("bot.pl", "#!/no/such/perl -w\nprint 1;\n")
    os.chmod(env.out("bot.pl"), 0o755)
    path = env.match_file("perl.json", [p(command=["./bot.pl"])])
    proc = env.run_match(path, "--out", "outp")
    check_equal((proc.returncode, proc.stderr),
                (2, "gridarena: %s: players[0].command: cannot be started: cannot start "
                 "%s/bot.pl: its first line names the interpreter /no/such/perl, which does not "
                 "exist\n" % (path, env.tmp)), "a missing interpreter")
    # A map that is there but cannot be read is said to be unreadable, not to be no bitmap.
    # Root reads every file, so root runs the case as nobody.
    runas = []
    if os.geteuid() == 0:
        runas = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
    if not runas or shutil.which("setpriv"):
        shared = tempfile.mkdtemp(prefix="gridarena-unreadable-")
        try:
            os.chmod(shared, 0o755)
            locked = os.path.join(shared, "locked.bmp")
            shutil.copy(env.map, locked)
            os.chmod(locked, 0)
            proc = subprocess.run(runas + [env.gridarena, "run", "--trust-bots", "--server",
                                           env.server, "--map", locked, "--player", "a=ls"],
                                  cwd=shared, capture_output=True, text=True,
                                  stdin=subprocess.DEVNULL, timeout=60)
            check_equal((proc.returncode, proc.stderr),
                        (2, "gridarena: command line: map: %s cannot be read: Permission denied\n"
                         % locked), "an unreadable map")
        finally:
            shutil.rmtree(shared, ignore_errors=True)
    # A failure nothing above foresees still gives a message and a status, not an abort.
    os.makedirs(env.out("gone"))
    proc = subprocess.run(["sh", "-c", 'cd gone && rmdir ../gone && exec "$@"', "sh",
                           env.gridarena, "run", "--trust-bots", *env.server_args(), "--map", env.map,
                           "--player", "a=" + good], cwd=env.tmp, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=60)
    check_equal((proc.returncode, proc.stderr),
                (1, "gridarena: filesystem error: cannot get current path: No such file or "
                 "directory\n"), "result in a folder that was removed")
    env.check_no_leftovers()


def case_output_folder(env):
    """Runs started together never share a folder; a folder that holds what a run would write
    is refused, links in it are never written through."""
    path = env.match_file("match.json", [bot("a", "sensible.py")], turns=3)
    full_env = dict(os.environ, GRIDARENA_TEST_TAG=env.tag)
    procs = [subprocess.Popen([env.gridarena, "run", "--trust-bots", *env.server_args(), path], cwd=env.tmp,
                              env=full_env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True) for _ in range(8)]
    folders = set()
    for proc in procs:
        stdout, stderr = proc.communicate(timeout=60)
        check_equal((proc.returncode, stderr), (0, ""), "a parallel run")
        folders.add(stdout.splitlines()[-2][len("Output folder: "):])
    check_equal(len(folders), 8, "folders of 8 parallel runs")
    for folder in folders:
        check_equal(len(frames(env.out(folder))), 4, "frames in " + folder)
        check_equal(read(env.out(folder + "/bots/a_1.log")).count("TURN 0"), 1,
                    "runs in the log of " + folder)
    env.check_no_leftovers()

    # The user's own files in --out are never overwritten, links in it never followed.
    before = read(path)
    proc = env.run_match(path, "--out", ".")
    check_equal((proc.returncode, proc.stderr),
                (2, "gridarena: --out: . already holds match.json, which the run would "
                    "overwrite; choose another folder\n"), "--out . beside match.json")
    check_equal(read(path), before, "the match file")
    os.makedirs(env.out("linked"))
    os.symlink(path, env.out("linked/server.log"))
    proc = env.run_match(path, "--out", "linked")
    check_equal((proc.returncode, proc.stderr),
                (2, "gridarena: --out: linked already holds server.log, which the run would "
                    "overwrite; choose another folder\n"), "a link in --out")
    check_equal(read(path), before, "the file the link points to")
    check_equal(sorted(os.listdir(env.out("linked"))), ["server.log"], "what --out holds")
    # An empty folder of the user's is fine.
    os.makedirs(env.out("empty"))
    proc = env.run_match(path, "--out", "empty")
    check_equal(proc.returncode, 0, "an empty --out: " + proc.stderr)
    check(not os.path.exists(env.out("empty/replay.html")), "no page unless asked for")

    # --page: the viewer with the run inside, beside the files it holds.
    proc = env.run_match(path, "--out", "paged", "--page")
    check_equal((proc.returncode, proc.stderr), (0, ""), "a run with --page")
    bundle = exported_run(read(env.out("paged/replay.html")))
    check_equal(gzip.decompress(bundle["replay"]).decode(), read(env.out("paged/replay.jsonl")),
                "the replay inside the page")
    check_equal(sorted(bundle["io"]), ["a_1"], "the transcripts inside the page")


def case_refused_before_start(env):
    """What the server would refuse only once every bot has started is refused before."""
    good = os.path.join(BOTS, "sensible.py")
    small = env.text_map("small", "S..S..S")
    cases = [
        (["--map", small, "--player", "a:2=" + good, "--player", "b:2=" + good],
         "gridarena: command line: players: 4 bots (a 2, b 2), but the map %s has 3 spawn "
         "points: one for each bot at most\n" % small),
        (["--map", env.write("text.bmp", "BM"), "--player", "a=" + good],
         "gridarena: command line: map: %s/text.bmp cannot be loaded by the server: Error in "
         "parsing header (gridarena map check %s/text.bmp says more)\n" % (env.tmp, env.tmp)),
        (["--map", env.map, "--player", "a=%s \udcff" % good],
         "gridarena: --player a=%s \ufffd: command: is not UTF-8 text\n" % good),
        ([env.write("huge.json", '{"map": "map.bmp", "turns": 1e400, "players": []}')],
         "gridarena: %s/huge.json: cannot be read: number overflow parsing '1e400'\n" % env.tmp),
    ]
    for args, expected in cases:
        proc = subprocess.run([env.gridarena, "run", "--trust-bots", *env.server_args(), "--out", "out",
                               *[a.encode("utf-8", "surrogateescape") for a in args]],
                              cwd=env.tmp, capture_output=True, stdin=subprocess.DEVNULL,
                              timeout=60)
        check_equal((proc.returncode, proc.stderr.decode("utf-8", "surrogateescape")),
                    (2, expected), "result for %s" % args)
        check(not os.path.exists(env.out("out")), "an output folder was made for %s" % args)


def case_bad_bytes(env):
    """Bytes that are no text in a bot's log still give results, the table first."""
    path = env.match_file("match.json", [bot("a", "sensible.py"), bot("b", "bad_bytes.py")],
                          turns=2)
    proc = env.run_match(path, "--out", "out")
    check_equal((proc.returncode, proc.stderr), (0, ""), "exit status and stderr")
    tail = bots_by_name(results(env.out("out")))["b_1"]["log_tail"]
    check_equal(tail, "bad \ufffd\ufffd bytes\n\ufffd\n", "log tail in results.json")
    check("b_1 crashed" in proc.stdout, "table: " + proc.stdout)


def case_write_error(env):
    """A file that cannot be written stops the match as failed; what is written stays readable."""
    path = env.match_file("match.json", [bot("a", "sensible.py")], turns=400)

    def small_files():
        import resource
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (20000, 20000))

    proc = subprocess.run([env.gridarena, "run", "--trust-bots", *env.server_args(), path, "--out", "out"],
                          cwd=env.tmp, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                          env=dict(os.environ, GRIDARENA_TEST_TAG=env.tag), timeout=60,
                          preexec_fn=small_files)
    check_equal(proc.returncode, 1, "exit status")
    check_equal(proc.stderr.splitlines()[-1],
                "gridarena: cannot write out/replay.jsonl: File too large", "stderr")
    env.check_no_leftovers()
    replay = frames(env.out("out"))
    check(0 < len(replay) < 400, "frames kept: %d" % len(replay))
    for line in replay:
        json.loads(line)
    check_equal(results(env.out("out"))["completed"], False, "completed flag")


def case_server_crash(env):
    """A server that dies mid-match: said with the end of its log, bots stopped, status 1."""
    players = [bot("a", "sensible.py", 2), bot("h", "hang.py")]
    path = env.match_file("match.json", players, turns=10, limits={"turn_ms": 200})
    proc = env.run_match(path, "--out", "out", env={"FAKE_SERVER_MODE": "crash:3"})
    check_equal(proc.returncode, 1, "exit status")
    env.check_no_leftovers()
    check(proc.stderr.startswith(
        "gridarena: the server ended before the match was over (status 3); the end of its log:\n"),
        "stderr: " + proc.stderr)
    check(proc.stderr.endswith("fake server: giving up in turn 3\n"), "stderr: " + proc.stderr)
    check_equal(len(frames(env.out("out"))), 4, "frames kept")
    res = results(env.out("out"))
    check_equal((res["completed"], [p["score"] for p in res["players"]]), (False, [None, None]),
                "results of a broken match")


def case_match_json_replays(env):
    """A run's match.json is a match file: it plays the same match again. Bots find the turns
    and the seed in their environment; answer times are in the results."""
    players = [bot("alice", "sensible.py", 2), bot("bob", "sensible.py", 1, "3")]
    path = env.match_file("match.json", players, turns=5, seed=None)
    first = env.run_match(path, "--out", "a")
    check_equal((first.returncode, first.stderr), (0, ""), "first run")
    again = env.run_match(env.out("a/match.json"), "--out", "b")
    check_equal((again.returncode, again.stderr), (0, ""), "the run of a/match.json")
    check_equal(read(env.out("b/replay.jsonl"), "rb"), read(env.out("a/replay.jsonl"), "rb"),
                "replay of the match played again")
    a, b = (json.loads(read(env.out(d + "/match.json"))) for d in ("a", "b"))
    check_equal(b["match_file"], env.out("a/match.json"), "match file of the second run")
    a.pop("match_file"), b.pop("match_file")
    check_equal(b, a, "the match played again")
    check_equal(a["versions"]["server"], None, "version of a server given with --server")
    check_equal(a["versions"]["server_program"], env.server, "the server's program")
    # The server beside gridarena is of gridarena's version.
    own = env.run("run", "--trust-bots", "--map", env.map, "--turns", "0", "--out", "own",
                  "--player", "x=" + os.path.join(BOTS, "sensible.py"))
    versions = json.loads(read(env.out("own/match.json")))["versions"]
    check(re.fullmatch(r"\d+\.\d+\.\d+", versions["server"] or "") is not None and
          versions["server"] == versions["gridarena"], "versions: %s %s" % (versions, own.stderr))
    # The environment.
    env_bot = env.write("env_bot.py", "\n".join([
        "#!/usr/bin/env python3",
        "import os, sys",
        "sys.path.insert(0, " + repr(BOTS) + ")",
        "from botlib import answer, messages",
        "for m in messages():",
        "    sys.stderr.write(os.environ['GRIDARENA_TURNS'] + ' ' + os.environ['GRIDARENA_SEED'] + '\\n')",
        "    answer('1' if m[0].startswith('INIT') else 'MOVE 1 0')", ""]))
    os.chmod(env_bot, 0o755)
    seed = json.loads(read(env.out("a/match.json")))["seed"]
    proc = env.run_match("--map", env.map, "--turns", "2", "--seed", str(seed), "--out", "env",
                         "--player", "e=" + env_bot)
    check_equal(proc.returncode, 0, "run with the environment bot: " + proc.stderr)
    check_equal(read(env.out("env/bots/e_1.log")),
                "".join("[turn %d] 2 %d\n" % (t, seed) for t in (0, 0, 1)), "what the bot found")
    times = bots_by_name(results(env.out("a")))["bob_1"]
    check_equal((times["answer_ms"]["count"], times["answer_ms"]["limit"],
                 times["init_ms"]["count"], times["init_ms"]["limit"]), (5, 2000, 1, 5000),
                "answer times of bob_1")
    t = times["answer_ms"]
    check(0 <= t["mean"] <= t["max"] and t["p95"] <= t["max"] < 2000, "answer times: %s" % t)


def case_port_in_use(env):
    """A port another viewer listens on is refused by view and by run --live, clearly."""
    import socket
    # Listening as another viewer would: with SO_REUSEPORT, which lets a second one share.
    taken = socket.socket()
    taken.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    taken.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    taken.bind(("127.0.0.1", 0))
    taken.listen()
    port = taken.getsockname()[1]
    try:
        view = env.run("view", "--port", str(port), timeout=20)
    except subprocess.TimeoutExpired:
        raise Failure("gridarena view listened on a port in use")
    check_equal((view.returncode, view.stderr.splitlines()[-1:]),
                (1, ["gridarena view: cannot listen on 127.0.0.1:%d (in use?); choose another "
                     "port with --port" % port]), "view on a port in use: " + view.stderr)
    path = env.match_file("match.json", [bot("a", "sensible.py")], turns=2)
    proc = env.run_match(path, "--out", "out", "--live", "--live-port", str(port), timeout=20)
    check_equal((proc.returncode, proc.stderr),
                (2, "gridarena: cannot start the live viewer: cannot listen on 127.0.0.1:%d (in "
                    "use?); choose another port with --live-port\n" % port), "run --live")
    check(not os.path.exists(env.out("out")), "an output folder was left")
    env.check_no_leftovers()
    taken.close()


def case_server_fatal(env):
    """A server that stops with an error before the match: its line, bots not played, status 1."""
    path = env.match_file("match.json", [bot("a", "sensible.py", 2)], turns=3)
    proc = env.run_match(path, "--out", "out", env={"FAKE_SERVER_MODE": "fatal"})
    check_equal((proc.returncode, proc.stderr),
                (1, 'gridarena: the server stopped with an error (status 1): "FATAL ERROR: There '
                    'are more bots than spawnpoints."\n'), "exit status and stderr")
    env.check_no_leftovers()
    res = results(env.out("out"))
    check_equal(res["completed"], False, "completed flag")
    check_equal([(b["status"], b["reason"]) for b in bots_by_name(res).values()],
                [("not played", "the match failed before it was sent anything")] * 2, "bots")
    check("a_1 not played; a_2 not played" in proc.stdout, "table: " + proc.stdout)


def case_server_stuck(env):
    """A server that stops answering is a failed match, not a run that never ends."""
    path = env.match_file("match.json", [bot("a", "sensible.py")], turns=10)
    start = time.time()
    proc = env.run_match(path, "--out", "out", "--server-timeout", "2",
                         env={"FAKE_SERVER_MODE": "stop:3"})
    check(time.time() - start < 30, "the run took %.1f s" % (time.time() - start))
    check_equal(proc.returncode, 1, "exit status")
    check(proc.stderr.startswith(
        "gridarena: the server sent nothing for 2 s while no bot was thinking: it is stopped or "
        "stuck; the end of its log:\n"), "stderr: " + proc.stderr)
    check(proc.stderr.endswith("fake server: stopping in turn 3\n"), "stderr: " + proc.stderr)
    env.check_no_leftovers()
    check_equal(len(frames(env.out("out"))), 4, "frames kept")
    # A message that never ends is no reason to fill the memory.
    proc = env.run_match(path, "--out", "flood", env={"FAKE_SERVER_MODE": "flood"})
    check_equal(proc.returncode, 1, "exit status for a flood")
    check(proc.stderr.startswith(
        "gridarena: the server sent a message of more than 64 MiB, which no match needs"),
        "stderr: " + proc.stderr)
    env.check_no_leftovers()


def case_closed_input(env):
    """A bot that closes its input but runs on is out of the match, and says so."""
    path = env.match_file("match.json", [bot("a", "sensible.py"), bot("c", "closed_stdin.py")],
                          turns=4)
    proc = env.run_match(path, "--out", "out")
    check_equal((proc.returncode, proc.stderr), (0, ""), "exit status and stderr")
    env.check_no_leftovers()
    c = bots_by_name(results(env.out("out")))["c_1"]
    # Stopped by the runner: at once if the match is still on, else with the others at its end.
    check_equal((c["status"], c["timeouts"], c["reason"], "signal" in c["exit"]),
                ("closed its input", 0, "it can be sent no message", True), "c_1")
    check("### turn 0 closed its input\n" in read(env.out("out/bots/c_1.io")), "c_1.io")
    check("c_1 closed its input" in proc.stdout, "table: " + proc.stdout)


def case_not_understood(env):
    """Answer lines the server cannot read are noted in the record, counted and shown."""
    path = env.match_file("match.json", [bot("b", "bad_lines.py")], turns=2)
    proc = env.run_match(path, "--out", "out")
    check_equal((proc.returncode, proc.stderr), (0, ""), "exit status and stderr")
    b = bots_by_name(results(env.out("out")))["b_1"]
    check_equal((b["status"], b["not_understood"]), ("invalid answers", 8), "b_1")
    notes = [l for l in read(env.out("out/bots/b_1.io")).splitlines() if "not understood" in l]
    check_equal(notes[:4], ['### turn 0 line 1 not understood: "MOVE 38,6"',
                            '### turn 0 line 3 not understood: "move 3 4"',
                            '### turn 0 line 5 not understood: "SHOOT 3"',
                            '### turn 0 line 6 not understood: "MOVE 37.5 6"'], "notes")
    check("b_1 invalid answers (8 lines not understood)" in proc.stdout, "table: " + proc.stdout)


def case_never_entered(env):
    """A spawn point with no room for a body: its bot never enters, and the results say why."""
    walled = env.text_map("walled", "#S#####\n#.....#\n#..S..#\n#.....#\n#######")
    path = env.match_file("match.json", [bot("a", "sensible.py"), bot("b", "sensible.py")],
                          turns=3, map=walled)
    proc = env.run_match(path, "--out", "out")
    check_equal((proc.returncode, proc.stderr), (0, ""), "exit status and stderr")
    got = sorted((b["status"], b["reason"]) for b in bots_by_name(results(env.out("out"))).values())
    check_equal(got, [("never entered", 'turn 0: its spawn point has no room for a body (server: '
                       '"SERVER ERROR : Failed to instantiate bot object - intersects wall")'),
                      ("ok", None)], "statuses")


def case_first_mistakes(env):
    """The two mistakes of a first bot are named: answers kept in an unflushed buffer until the
    program ended, and answer lines without their "." line."""
    players = [bot("unflushed", "unflushed.py"), bot("late", "unflushed.py", 1, "turns"),
               bot("nodot", "no_dot.py")]
    path = env.match_file("match.json", players, turns=8,
                          limits={"init_ms": 1000, "turn_ms": 300})
    proc = env.run_match(path, "--out", "out")
    check_equal((proc.returncode, proc.stderr), (0, ""), "exit status and stderr")
    env.check_no_leftovers()
    got = bots_by_name(results(env.out("out")))
    flush = "came only when the program exited: flush your output"
    expected = {
        "unflushed_1": ("lost at INIT", "turn 0: no answer within init_ms = 1000: the answer " + flush),
        "late_1": ("killed", "the answers " + flush),
        "nodot_1": ("killed", "lines came without the closing '.'"),
    }
    for name, (status, reason) in expected.items():
        check_equal((got[name]["status"], got[name]["reason"]), (status, reason), name)
    table = {line.split()[1]: line for line in proc.stdout.splitlines()[3:6]}
    check(table["nodot"].endswith("nodot_1 killed (lines came without the closing '.', 3 timeouts)"),
          "table row: " + table["nodot"])
    check(table["late"].endswith("late_1 killed (the answers %s, 3 timeouts)" % flush),
          "table row: " + table["late"])


def case_bot_ids(env):
    """Each bot is told its id in the server: the one the server's log gives it, which names
    its own line of SPAWN_INFO and its place in the turn order. replay-bot tells it the same."""
    players = [bot(name, "own_spawn.py", count) for name, count in (("a", 3), ("b", 2), ("c", 1))]
    for seed in (1, 7, 12345):
        out = "seed%d" % seed
        path = env.match_file("match.json", players, turns=1, seed=seed)
        proc = env.run_match(path, "--out", out)
        check_equal((proc.returncode, proc.stderr), (0, ""), "exit status and stderr")
        log = read(env.out(out + "/server.log"))
        ids = {m[1]: int(m[2]) for m in re.finditer(r"^Bot named (\S+) owned by \S+, ID: (\d+)$",
                                                     log, re.M)}
        spawns = dict(re.findall(r"^(\d+) (-?\d+ -?\d+)$",
                                 log.split("Spawn positions:\n")[1], re.M))
        check_equal(len(ids), 6, "bots in the server's log")
        for name, bot_id in ids.items():
            # The runner stamps each line of a bot's log with the turn: "[turn 0] id 3 ...".
            told = read(env.out("%s/bots/%s.log" % (out, name))).splitlines()[0].split()[2:]
            check_equal((int(told[1]), " ".join(told[3:5])), (bot_id, spawns[str(bot_id)]),
                        "%s with seed %d: id and spawn point" % (name, seed))
            # Its own line carries its own player, as the line of the bot itself says.
            check_equal(told[6], told[8], "%s: the player of its own line" % name)
    replayed = env.run("replay-bot", env.out("seed7"), "a_2", "--",
                       os.path.join(BOTS, "own_spawn.py"))
    check_equal(replayed.returncode, 0, replayed.stdout + replayed.stderr)
    check(read(env.out("seed7/bots/a_2.log")).splitlines()[0].split("] ", 1)[1] in replayed.stderr,
          "replay-bot tells the bot the same id: " + replayed.stderr)


def case_server_lingers(env):
    """A server that does not exit after END is stopped; that is a failure, not a hang."""
    path = env.match_file("match.json", [bot("a", "sensible.py")], turns=2)
    proc = env.run_match(path, "--out", "out", env={"FAKE_SERVER_MODE": "linger"})
    check_equal(proc.returncode, 1, "exit status")
    check(proc.stderr.startswith("gridarena: the server ended with killed by signal 9 after the "
                                 "match; the end of its log:\n"), "stderr: " + proc.stderr)
    env.check_no_leftovers()
    check_equal(len(frames(env.out("out"))), 3, "frames")
    check_equal(results(env.out("out"))["completed"], False, "completed flag")


def case_progress_on_terminal(env):
    """The progress bar is drawn on standard error only when it is a terminal."""
    path = env.match_file("match.json", [bot("a", "sensible.py")], turns=3)
    master, slave = pty.openpty()
    proc = subprocess.Popen([env.gridarena, "run", "--trust-bots", *env.server_args(), path, "--out", "out"],
                            cwd=env.tmp, stdout=subprocess.PIPE, stderr=slave,
                            stdin=subprocess.DEVNULL, env=dict(os.environ, GRIDARENA_TEST_TAG=env.tag))
    os.close(slave)
    drawn = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        drawn += chunk
    os.close(master)
    stdout, _ = proc.communicate(timeout=60)
    check_equal(proc.returncode, 0, "exit status")
    text = drawn.decode()
    check(re.search(r"\r\[[#.]{30}\] turn \d/3 ", text) is not None, "progress bar: %r" % text)
    check(text.endswith("\r\x1b[K"), "the bar is cleared at the end: %r" % text)
    check(b"\x1b" not in stdout, "nothing of the bar on standard output")
    plain = env.run_match(path, "--out", "out2")
    check_equal(plain.stderr, "", "standard error that is no terminal")


def case_interrupt(env):
    """Ctrl-C (or SIGTERM, or a closed terminal) stops the match: every child reaped, what was
    recorded kept."""
    players = [bot("a", "sensible.py"), bot("h", "hang.py")]
    path = env.match_file("match.json", players, turns=1000)
    full_env = dict(os.environ, GRIDARENA_TEST_TAG=env.tag)
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        out = "out-%d" % sig
        proc = subprocess.Popen([env.gridarena, "run", "--trust-bots", *env.server_args(), path, "--out", out,
                                 "--no-timeout"], cwd=env.tmp, env=full_env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                stdin=subprocess.DEVNULL)
        # Wait until the match is under way: the opening frame is on disk, written within a
        # second although no other frame follows while the bot hangs.
        replay = env.out(out + "/replay.jsonl")
        deadline = time.time() + 30
        while time.time() < deadline and not (os.path.exists(replay)
                                              and os.path.getsize(replay) > 0):
            time.sleep(0.05)
        check(os.path.exists(replay) and os.path.getsize(replay) > 0,
              "the opening frame reaches the disk while a bot thinks")
        proc.send_signal(sig)
        stdout, stderr = proc.communicate(timeout=30)
        check_equal((proc.returncode, stderr), (130, "gridarena: interrupted\n"),
                    "exit status and stderr after signal %d" % sig)
        env.check_no_leftovers()
        check(len(frames(env.out(out))) >= 1, "the opening frame is kept")
        res = results(env.out(out))
        check_equal(res["completed"], False, "completed flag")
        check("Output folder: %s\n" % out in stdout, "stdout: " + stdout)


def case_replay_bot(env):
    """replay-bot feeds a program one bot's recorded messages and shows where answers differ."""
    path = env.match_file("match.json", [bot("alice", "sensible.py", 2)], turns=3)
    proc = env.run_match(path, "--out", "out")
    check(proc.returncode == 0, proc.stderr)
    same = env.run("replay-bot", "out", "alice_2", "--", os.path.join(BOTS, "sensible.py"))
    check_equal((same.returncode, same.stdout),
                (0, "Replayed 4 message(s) to alice_2: every answer as recorded\n"), "same bot")
    check_equal(same.stderr, "alice_2 TURN 0\nalice_2 TURN 1\nalice_2 TURN 2\n",
                "the bot's own messages")
    changed = env.run("replay-bot", "out", "alice_2", "--until", "1", "--",
                      os.path.join(BOTS, "sensible.py"), "2")
    check_equal(changed.returncode, 1, "exit status when answers differ")
    check_equal(mask_times(changed.stdout), "\n".join([
        "turn 0 (TURN): answer differs", "  recorded (answered in T ms):", "    | MOVE 2 0",
        "  now:", "    | MOVE 3 0",
        "turn 1 (TURN): answer differs", "  recorded (answered in T ms):", "    | MOVE 3 0",
        "  now:", "    | MOVE 4 0",
        "Replayed 3 message(s) to alice_2: 2 answer(s) differ", ""]), "differences")
    crashing = env.run("replay-bot", "out", "alice_1", "--", os.path.join(BOTS, "crash_init.py"))
    check_equal((crashing.returncode, crashing.stdout), (1, "\n".join([
        "turn 0 (INIT): the program ended without answering (status 3)",
        "Replayed 1 message(s) to alice_1: 0 answer(s) differ, then the program ended", ""])),
        "a program that dies")
    # Ctrl-C while the program is thinking stops it too, though it ignores SIGTERM.
    stuck = subprocess.Popen([env.gridarena, "replay-bot", "out", "alice_1", "--",
                              os.path.join(BOTS, "hang.py")], cwd=env.tmp,
                             env=dict(os.environ, GRIDARENA_TEST_TAG=env.tag),
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    deadline = time.time() + 30
    while time.time() < deadline and len(env.leftovers()) < 2:
        time.sleep(0.05)
    stuck.send_signal(signal.SIGINT)
    stdout, stderr = stuck.communicate(timeout=30)
    # Whether the program had answered its INIT yet depends on how fast it started.
    check_equal((stuck.returncode, stdout), (130, ""), "replay stopped by Ctrl-C")
    check(re.fullmatch(r"gridarena: interrupted in turn 0 \((INIT|TURN)\)\n", stderr) is not None,
          "stderr: " + stderr)
    env.check_no_leftovers()
    mistakes = [
        (["out", "zed_1", "--", os.path.join(BOTS, "sensible.py")],
         "gridarena: out/bots/zed_1.io: no record of bot zed_1 in this run (its bots: alice_1, "
         "alice_2)\n"),
        (["out", "alice", "--", os.path.join(BOTS, "sensible.py")],
         "gridarena: out/bots/alice.io: no record of bot alice in this run (its bots: alice_1, "
         "alice_2)\n"),
        (["nowhere", "alice_1", "--", os.path.join(BOTS, "sensible.py")],
         "gridarena: nowhere: no such run folder\n"),
        (["match.json", "alice_1", "--", os.path.join(BOTS, "sensible.py")],
         "gridarena: match.json: is not a run folder (give the folder a match wrote, which holds "
         "bots/)\n"),
        (["out", "alice_1"],
         "gridarena: replay-bot: no bot program given; name it after --, as in: gridarena "
         "replay-bot RUN BOT -- python3 my_bot.py\n"),
    ]
    for args, stderr in mistakes:
        proc = env.run("replay-bot", *args)
        check_equal((proc.returncode, proc.stderr, proc.stdout), (2, stderr, ""),
                    "replay-bot %s" % " ".join(args))
    env.check_no_leftovers()


def case_live(env):
    """--live prints the viewer's address, waits for a page, plays, and serves until Ctrl-C."""
    import urllib.request
    path = env.match_file("match.json", [bot("a", "sensible.py")], turns=2)
    full_env = dict(os.environ, GRIDARENA_TEST_TAG=env.tag)
    proc = subprocess.Popen([env.gridarena, "run", "--trust-bots", *env.server_args(), path, "--out", "out",
                             "--live", "--live-delay", "0"], cwd=env.tmp, env=full_env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    first = proc.stdout.readline().rstrip("\n")
    address = re.fullmatch(r"Live viewer: (http://127\.0\.0\.1:\d+/)", first)
    check(address is not None, "first line: " + first)
    check_equal(proc.stdout.readline(), "Waiting for a page to open it (Ctrl-C to stop)\n",
                "second line")
    # A page on the event stream starts the match; the stream ends after the match's end.
    with urllib.request.urlopen(address.group(1) + "api/live", timeout=30) as stream:
        events = stream.read().decode()
    check(events.endswith("event: end\ndata: {}\n\n"), "stream ends with the end event")
    rest = []
    while not rest or not rest[-1].startswith("The live viewer keeps serving"):
        line = proc.stdout.readline()
        check(line != "", "output ended early: %s" % rest)
        rest.append(line.rstrip("\n"))
    check_equal([mask_table(line) for line in rest], [
        "Playing %s for 2 turns, seed 5" % env.map, "",
        "rank  player  score  answer ms  bots",
        "   1  a           3  T  1 ok", "",
        "Output folder: out",
        "The live viewer keeps serving this run at %s; press Ctrl-C to stop." % address.group(1)],
        "the rest of standard output")
    proc.send_signal(signal.SIGINT)
    out, err = proc.communicate(timeout=30)
    check_equal((proc.returncode, out), (0, ""), "Ctrl-C ends the serving normally: " + err)
    check_equal(len(frames(env.out("out"))), 3, "frames")
    env.check_no_leftovers()


def case_sanitized_bot(env):
    """A sanitizer build fails under the memory limit; the runner says which limit it was."""
    check(env.sanitized_bot is not None, "no --sanitized-bot given")
    players = [{"name": "asan", "command": [env.sanitized_bot]}]
    path = env.match_file("match.json", players, turns=2)
    quiet = {"ASAN_OPTIONS": "detect_leaks=0"}
    proc = env.run_match(path, "--out", "limited", env=quiet)
    check(proc.returncode == 0, proc.stderr)
    env.check_no_leftovers()
    check_equal(proc.stdout.splitlines()[3],
                "   1  asan        0  -          asan_1 crashed (killed by signal 6, needs more address "
                "space than limits.memory_mb = 1024)",
                "results table row")
    note = ("[gridarena: the program could not reserve its memory: its address space is "
            "limited to limits.memory_mb = 1024 MiB. Programs built with a sanitizer (e.g. "
            "-fsanitize=address) and some virtual machines reserve far more; give them \"limits\": {\"memory_mb\": null} "
            "or --memory-mb none]\n")
    log = read(env.out("limited/bots/asan_1.log"))
    check("ReserveShadowMemoryRange" in log and log.endswith(note), "bot log:\n" + log)
    check(bots_by_name(results(env.out("limited")))["asan_1"]["log_tail"].endswith(note),
          "log tail in the results")
    # Without the limit, from the command line alone, the same program plays.
    proc = env.run_match(path, "--out", "free", "--memory-mb", "none", env=quiet)
    check(proc.returncode == 0, proc.stderr)
    check_equal(bots_by_name(results(env.out("free")))["asan_1"]["status"], "ok", "status")
    check_equal(json.loads(read(env.out("free/match.json")))["limits"]["memory_mb"], None,
                "recorded limit")
    # A program that simply crashes gets no such note.
    path = env.match_file("crash.json", [bot("c", "crash_init.py")], turns=1)
    proc = env.run_match(path, "--out", "crash")
    check_equal(read(env.out("crash/bots/c_1.log")),
                "[turn 0] crash_init: the map is too big for me\n",
                "log of an ordinary crash")


def case_folder_removed(env):
    """A run whose current folder is removed while it plays still ends as it should."""
    os.makedirs(env.out("gone"))
    doc = {"map": env.map, "turns": 2, "seed": 1, "limits": {"init_ms": 5000, "turn_ms": 2000},
           "players": [bot("a", "remove_folder.py")]}
    with open(env.out("gone/match.json"), "w") as f:
        json.dump(doc, f)
    full_env = dict(os.environ, GRIDARENA_TEST_TAG=env.tag)
    proc = subprocess.run([env.gridarena, "run", "--trust-bots", *env.server_args(), "match.json", "--out",
                           env.out("out")], cwd=env.out("gone"), env=full_env, capture_output=True,
                          text=True, timeout=60, stdin=subprocess.DEVNULL)
    check(not os.path.exists(env.out("gone")), "the bot removed the folder")
    check_equal((proc.returncode, proc.stderr), (0, ""), "exit status and stderr")
    check_equal(proc.stdout.splitlines()[-1], env.watch_line(env.out("out")), "the last line")


def case_unknown_command(env):
    """A mistyped command is named, with the nearest one and the list; nothing runs."""
    cases = [
        (["rnu", "match.json"], 'gridarena: "rnu" is not a command; did you mean "run"?',
         "run, replay-bot, map, new, docs, view, tournament, ladder, sandbox-check",
         "gridarena --help"),
        (["map", "chek", "a.bmp"], 'gridarena map: "chek" is not a command; did you mean "check"?',
         "check, render, from-text, to-text, legend", "gridarena map --help"),
        (["qqq"], 'gridarena: "qqq" is not a command',
         "run, replay-bot, map, new, docs, view, tournament, ladder, sandbox-check",
         "gridarena --help"),
        ([], "gridarena: a command is required",
         "run, replay-bot, map, new, docs, view, tournament, ladder, sandbox-check",
         "gridarena --help"),
    ]
    for args, first, commands, helps in cases:
        proc = env.run(*args)
        check_equal(proc.returncode, 2, "status of %s" % args)
        check_equal(proc.stdout, "", "output of %s" % args)
        check_equal(proc.stderr, "%s\nThe commands: %s\nRun \"%s\" for what each does.\n"
                    % (first, commands, helps), "message for %s" % args)
    # A mistyped flag is named with the command's nearest one; words after "--" are the
    # program's own, and a value after "=" is no flag.
    options = [
        (["run", "match.json", "--plyer", "a=ls"],
         'gridarena run: "--plyer" is not an option; did you mean "--player"?', "gridarena run"),
        (["run", "--turns=3", "--seeed=4", "match.json"],
         'gridarena run: "--seeed" is not an option; did you mean "--seed"?', "gridarena run"),
        (["replay-bot", "out", "a_1", "--untill", "3", "--", "bot", "--verbose"],
         'gridarena replay-bot: "--untill" is not an option; did you mean "--until"?',
         "gridarena replay-bot"),
        (["map", "check", "--xyzzy", "a.bmp"], 'gridarena map check: "--xyzzy" is not an option',
         "gridarena map check"),
    ]
    for args, first, helps in options:
        proc = env.run(*args)
        check_equal((proc.returncode, proc.stdout, proc.stderr),
                    (2, "", '%s\nRun "%s --help" for its options.\n' % (first, helps)),
                    "result of %s" % args)
    check(not os.path.exists(env.out("runs")), "nothing ran")


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--gridarena", required=True)
    parser.add_argument("--server", help="none: the engine inside gridarena (needs --map)")
    parser.add_argument("--map")
    parser.add_argument("--sanitized-bot")
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    if args.server is None and args.map is None:
        parser.error("the engine inside gridarena plays real maps only: give --map")
    with tempfile.TemporaryDirectory(prefix="gridarena-run-") as tmp:
        env = Env(args, tmp)
        try:
            CASES[args.case](env)
        except Failure as e:
            print("FAILED %s: %s" % (args.case, e))
            return 1
        finally:
            kill_tagged_processes(env.tag)
    print("ok %s" % args.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
