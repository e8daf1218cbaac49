#!/usr/bin/env python3
"""Whole-program tests of `gridarena run --from RUN --at T`: a recorded match played again from
its recording up to a turn, then on with programs.

Each case plays a recorded match with the real gridarena, the real server and real bot programs,
forks it, and compares the two runs' folders. Usage:
fork_tests.py --gridarena PATH --server PATH --map PATH --hunter PATH --keeper PATH CASE
"""
import argparse
import gzip
import json
import os
import re
import shutil
import sys
import tempfile

# The helpers shared by the command's tests are one folder up; the run tests' Env is beside.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from checks import Failure, check, check_equal  # noqa: E402
from leftovers import kill_tagged_processes  # noqa: E402
from match_tests import Env, bot, frames, read, results  # noqa: E402


def walker(name, *args, bots=1):
    return bot(name, "fork_walker.py", bots, *args)


class Programs:
    """The sample bots the cases play with besides the walkers."""

    def __init__(self, args):
        self.hunter = [args.hunter]
        self.keeper = [sys.executable, args.keeper]

    @staticmethod
    def player(name, command, bots=1):
        return {"name": name, "bots": bots, "command": command}


def play(env, name, players, turns=30, seed=7, turn_ms=2000):
    """Plays a match into the folder `name` and returns its path. The hunter of a sanitizer
    build needs more address space than the default limit."""
    path = env.match_file(name + ".json", players, turns=turns, seed=seed,
                          limits={"memory_mb": None, "turn_ms": turn_ms})
    proc = env.run_match(path, "--out", name)
    check(proc.returncode == 0, "the recorded match failed:\n" + proc.stdout + proc.stderr)
    return env.out(name)


def fork(env, source, at, *args, out="fork", status=0):
    proc = env.run_match("--from", source, "--at", str(at), "--out", out, *args)
    check_equal(proc.returncode, status, "status of the fork (%s)" % (proc.stdout + proc.stderr))
    return proc


def records(path, before=None):
    """A transcript's records (header and content lines), those of turns before `before`."""
    out = []
    for line in read(path).splitlines():
        if line.startswith("### turn "):
            out.append([line])
        else:
            out[-1].append(line)
    if before is not None:
        out = [r for r in out if int(r[0].split()[2]) < before]
    return out


def fork_entry(out):
    return json.loads(read(os.path.join(out, "match.json")))["fork"]


def catch_up(out):
    return results(out)["fork"]["catch_up"]


def case_fork_reproduces_the_run(env):
    """No player replaced, deterministic programs: the fork is the recorded run again, byte for
    byte, and its transcripts before the fork turn are the recorded ones."""
    source = play(env, "source", [walker("a", "east", bots=2), env.programs.player("h", env.programs.hunter)],
                  turns=40)
    for at in (20, 0, 39):
        out = "fork%d" % at
        proc = fork(env, source, at, out=out)
        check_equal(read(env.out(out + "/replay.jsonl"), "rb"), read(source + "/replay.jsonl", "rb"),
                    "replay of the fork at %d" % at)
        check_equal(read(env.out(out + "/server.log")), read(source + "/server.log"),
                    "server log of the fork at %d" % at)
        check_equal(fork_entry(env.out(out)),
                    {"from": source, "at": at, "replaced": {}, "earlier": []}, "fork entry")
        for name in ("a_1", "a_2", "h_1"):
            check_equal(records(env.out("%s/bots/%s.io" % (out, name)), at),
                        records(source + "/bots/%s.io" % name, at),
                        "records of %s before turn %d" % (name, at))
            check_equal(catch_up(env.out(out))[name]["differ"], 0, "answers of %s differing" % name)
        if at > 0:
            check(re.search(r"Forked from .* at turn %d: the turns before are played from the "
                            r"recording\n" % at, proc.stdout), proc.stdout)
            check("  h_1             every answer as recorded" in proc.stdout, proc.stdout)


def case_fork_inside_and_through_the_program(env):
    """A run played by the engine inside gridarena forks as one played through the server
    program, either way: every fork of either recording gives the same replay and log."""
    server = env.server
    players = [walker("a", "east"), env.programs.player("h", env.programs.hunter)]
    sources = {}
    for way, named in (("inside", None), ("program", server)):
        env.server = named
        sources[way] = play(env, "source-" + way, players, turns=30)
    check_equal(read(sources["inside"] + "/replay.jsonl", "rb"),
                read(sources["program"] + "/replay.jsonl", "rb"), "the two recordings")
    for source_way, source in sources.items():
        for way, named in (("inside", None), ("program", server)):
            env.server = named
            out = "fork-%s-%s" % (source_way, way)
            fork(env, source, 12, "--player", "a=recorded", out=out)
            for name in ("replay.jsonl", "server.log"):
                check_equal(read(env.out(out + "/" + name), "rb"), read(source + "/" + name, "rb"),
                            "%s of the fork %s of the run played %s" % (name, way, source_way))
            check_equal(catch_up(env.out(out))["h_1"]["differ"], 0,
                        "h_1's answers that differ in the fork %s of the run played %s"
                        % (way, source_way))
    env.server = server
    env.check_no_leftovers()


def case_fork_of_a_packed_run(env):
    """A run packed once it ended (--compress) is forked as it was played: its replay and
    transcripts are read unpacked, the transcripts with the map the run wrote once."""
    path = env.match_file("source.json", [walker("a", "east"), env.programs.player("h", env.programs.hunter)],
                          turns=20, seed=7, limits={"memory_mb": None})
    proc = env.run_match(path, "--out", "source", "--compress")
    check_equal(proc.returncode, 0, proc.stdout + proc.stderr)
    check(os.path.exists(env.out("source/replay.jsonl.gz")) and
          os.path.exists(env.out("source/bots/a_1.io.gz")), "the run is packed")
    fork(env, env.out("source"), 12)
    with gzip.open(env.out("source/replay.jsonl.gz"), "rb") as f:
        recorded = f.read()
    check_equal(read(env.out("fork/replay.jsonl"), "rb"), recorded, "replay of the fork")
    check_equal(catch_up(env.out("fork"))["h_1"]["differ"], 0, "h_1's answers that differ")


def case_fork_with_a_fixed_bot(env):
    """A player replaced by another program: the frames before the fork turn are the recorded
    ones, the frame of the fork turn is not; the replaced program's answers are reported from
    its first that differs, the others' as recorded."""
    source = play(env, "source", [walker("a", "east"), walker("b", "stay")])
    proc = fork(env, source, 12, "--player", "a=%s west" % os.path.join(env.bots, "fork_walker.py"))
    recorded, forked = frames(source), frames(env.out("fork"))
    check_equal(forked[:13], recorded[:13], "the opening frame and those of turns 0 to 11")
    check(forked[13] != recorded[13], "the frame of turn 12 is the fork's own")
    report = catch_up(env.out("fork"))
    check_equal(report["a_1"]["first_difference"], {"turn": 0, "what": "answered"},
                "first difference of a_1")
    check_equal(report["b_1"], {"messages": 13, "differ": 0, "first_difference": None}, "b_1")
    check("  a_1             first differs in turn 0 (answered); 12 of 13 answers differ\n"
          in proc.stdout, proc.stdout)
    entry = fork_entry(env.out("fork"))
    check_equal(entry["replaced"], {"a": [os.path.join(env.bots, "fork_walker.py"), "west"]},
                "replaced players")
    # Before the fork turn the server had the recorded answer; from it on the program's own.
    transcript = read(env.out("fork/bots/a_1.io"))
    check("### turn 11 catch-up differs from the recording: answered\n| MOVE" in transcript,
          "the catch-up answer noted")
    check(re.search(r"### turn 12 answered in [\d.]+ ms\n\| MOVE (\d+) ", transcript),
          "a live answer at turn 12")


def case_fork_reports_a_bot_that_is_not_deterministic(env):
    """A program whose answers differ from run to run is named with the first turn they did;
    the server still had the recorded answers, so the frames before the fork are the same."""
    source = play(env, "source", [walker("noisy", "east", "--noise"), walker("calm", "west")])
    proc = fork(env, source, 10)
    check_equal(frames(env.out("fork"))[:11], frames(source)[:11], "frames before turn 10")
    report = catch_up(env.out("fork"))
    check_equal(report["noisy_1"]["first_difference"], {"turn": 0, "what": "answered"}, "noisy_1")
    check_equal(report["noisy_1"]["differ"], 10, "noisy_1's answers that differ")
    check_equal(report["calm_1"]["differ"], 0, "calm_1's answers that differ")
    check("  noisy_1         first differs in turn 0 (answered); 10 of 11 answers differ\n"
          in proc.stdout, proc.stdout)


def case_fork_keeps_recorded_players(env):
    """Players replaced by "recorded" keep their recorded answers after the fork turn and run no
    program: with every player so, the fork is the recorded run again."""
    source = play(env, "source", [walker("a", "east"), env.programs.player("h", env.programs.hunter)])
    proc = fork(env, source, 8, "--player", "a=recorded", "--player", "h=recorded")
    check_equal(read(env.out("fork/replay.jsonl"), "rb"), read(source + "/replay.jsonl", "rb"),
                "replay")
    check_equal(catch_up(env.out("fork")), {}, "catch-up of programs")
    check("Catch-up" not in proc.stdout, proc.stdout)
    for name in ("a_1", "h_1"):
        transcript = read(env.out("fork/bots/%s.io" % name))
        check("exited" not in transcript, "%s had no program: %s" % (name, transcript[-300:]))
    check_equal(fork_entry(env.out("fork"))["replaced"], {"a": "recorded", "h": "recorded"},
                "replaced players")


def case_fork_gives_the_server_the_recorded_timeout(env):
    """An answer that came too late in the recording reaches the server as a timeout again,
    though the program that replaces it answers in time."""
    # The late answer comes 6 s after its TURN: 2 s after the limit, and 2 s before that of
    # the next TURN, which it holds up.
    source = play(env, "source", [walker("slow", "east", "--late", "3"), walker("b", "west")],
                  turns=10, turn_ms=4000)
    fork(env, source, 6, "--player", "slow=%s east" % os.path.join(env.bots, "fork_walker.py"))
    check_equal(read(env.out("fork/replay.jsonl"), "rb"), read(source + "/replay.jsonl", "rb"),
                "replay")
    # The server logs what it was told of the late answer as it did then.
    check_equal(read(env.out("fork/server.log")), read(source + "/server.log"), "server log")
    check("### turn 3 timeout after 4000 ms\n" in read(env.out("fork/bots/slow_1.io")),
          "the recorded timeout in the fork's transcript")
    bots = {b["name"]: b for p in results(env.out("fork"))["players"] for b in p["bots"]}
    check_equal((bots["slow_1"]["status"], bots["slow_1"]["timeouts"]), ("timeout", 1),
                "slow_1's result")
    check_equal(catch_up(env.out("fork"))["slow_1"]["first_difference"],
                {"turn": 3, "what": "answered"}, "slow_1 answered in time where it was late")


def case_fork_of_a_fork(env):
    """A fork can be forked again and its match.json played again: both give the fork's
    replay, though a bot's transcript in it has a gap (out in the recording, back at the
    fork)."""
    source = play(env, "source", [walker("x", "east", "--exit", "2"), walker("b", "west")],
                  turns=14)
    fork(env, source, 5, "--player", "x=%s east" % os.path.join(env.bots, "fork_walker.py"),
         out="first")
    transcript = read(env.out("first/bots/x_1.io"))
    check("### turn 2 received" in transcript and "### turn 3 received" not in transcript
          and "### turn 5 received" in transcript, "x_1 out from turn 2 to 4:\n" + transcript)
    fork(env, env.out("first"), 9, out="second")
    check_equal(read(env.out("second/replay.jsonl"), "rb"), read(env.out("first/replay.jsonl"), "rb"),
                "replay of the fork of the fork")
    check_equal(fork_entry(env.out("second"))["earlier"], [5], "earlier forks")
    proc = env.run_match(env.out("first/match.json"), "--out", "again")
    check_equal(proc.returncode, 0, proc.stdout + proc.stderr)
    check_equal(read(env.out("again/replay.jsonl"), "rb"), read(env.out("first/replay.jsonl"), "rb"),
                "replay of the fork played again")


def case_fork_at_a_death(env):
    """--at death:BOT is the turn in which the bot died, as the server's log says; -N is N
    turns before it."""
    source = play(env, "source", [env.programs.player("keeper", env.programs.keeper),
                                  env.programs.player("hunter", env.programs.hunter)], turns=80)
    deaths = []
    turn = None
    for line in read(source + "/server.log").splitlines():
        if line.startswith(" Turn "):
            turn = int(line.split()[1])
        elif line == "Bot keeper_1 died":
            deaths.append(turn)
    check(len(deaths) >= 2, "keeper_1 dies twice in the recorded match: %s" % deaths)
    for at, turn in (("death:keeper_1", deaths[0]), ("death:keeper_1:2", deaths[1]),
                     ("death:keeper_1-3", deaths[0] - 3)):
        out = "fork-" + at.replace(":", "-")
        proc = fork(env, source, at, out=out)
        check_equal(fork_entry(env.out(out))["at"], turn, "the turn of " + at)
        check("Forked from %s at turn %d" % (source, turn) in proc.stdout, proc.stdout)
        check_equal(read(env.out(out + "/replay.jsonl"), "rb"), read(source + "/replay.jsonl", "rb"),
                    "replay of the fork at " + at)


def case_fork_stops_where_a_transcript_was_cut(env):
    """A transcript cut at its size limit holds the turns before the cut whole: the run can be
    forked up to the turn of the cut, and not after it."""
    path = env.match_file("source.json", [walker("a", "east"), walker("b", "west")], turns=30,
                          seed=7, limits={"memory_mb": None, "io_bytes": 4000})
    proc = env.run_match(path, "--out", "source")
    check_equal(proc.returncode, 0, proc.stdout + proc.stderr)
    cut = re.search(r"^### turn (\d+) transcript cut here", read(env.out("source/bots/a_1.io")), re.M)
    check(cut is not None, "a_1's transcript is cut")
    turn = int(cut.group(1))
    check(5 < turn < 29, "cut in the middle of the match, not in turn %d" % turn)
    fork(env, env.out("source"), turn, out="at-the-cut")
    check_equal(frames(env.out("at-the-cut"))[:turn + 1], frames(env.out("source"))[:turn + 1],
                "frames before the cut")
    proc = fork(env, env.out("source"), turn + 1, out="after-the-cut", status=2)
    check_equal(proc.stderr, "gridarena: %s/bots/a_1.io: cut in turn %d at its size limit "
                "(limits.io_bytes): the recording can be forked up to turn %d\n"
                % (env.out("source"), turn, turn), "message")
    check(not os.path.exists(env.out("after-the-cut")), "nothing written")


def case_fork_refuses_bad_input(env):
    """What cannot be forked is refused with the file or flag named, status 2, nothing
    written."""
    source = play(env, "source", [walker("a", "east"), walker("b", "west")], turns=10)

    def edit(name, change):
        def tamper(folder):
            path = os.path.join(folder, name)
            with open(path) as f:
                text = f.read()
            with open(path, "w") as f:
                f.write(change(text))
        return tamper

    def other_version(text):
        match = json.loads(text)
        match["versions"].update(gridarena="0.0.1", server="0.0.1")
        return json.dumps(match)

    def unknown_server(text):
        match = json.loads(text)
        match["versions"].update(server=None, server_program=None)
        return json.dumps(match)

    def remove(name):
        return lambda folder: os.remove(os.path.join(folder, name))

    def cut(text):
        return text[:text.index("### turn 5 received")]

    def another_turn(text):
        return text.replace("| TURN 4\n| MY_BOT", "| TURN 4\n| MY_B0T", 1)

    fork_walker = os.path.join(env.bots, "fork_walker.py")
    cases = [
        ("another version", edit("match.json", other_version), ["--at", "3"],
         "/match.json: the run was recorded by gridarena 0.0.1; this is gridarena "),
        ("a turn past the end", None, ["--at", "10"],
         "--at 10: past the end of the recorded match, whose turns are 0 to 9"),
        ("a player not in the match", None, ["--at", "3", "--player", "c=%s east" % fork_walker],
         "--player c=%s east: name: no player c in the recorded match (players: a, b)"
         % fork_walker),
        ("a bot that never died", None, ["--at", "death:a_1"],
         "--at death:a_1: a_1 never died in the recording"),
        ("a missing transcript", remove("bots/b_1.io"), ["--at", "3"],
         "/bots/b_1.io: missing: a fork needs the transcript of every bot"),
        ("a missing replay", remove("replay.jsonl"), ["--at", "3"],
         "/replay.jsonl: missing: the recorded replay"),
        ("a transcript cut in a line", edit("bots/b_1.io", lambda t: t[:len(t) // 2 + 3]),
         ["--at", "3"], "/bots/b_1.io: cut short: it does not record the end of the bot's program"),
        ("a truncated transcript", edit("bots/a_1.io", cut), ["--at", "3"],
         "/bots/a_1.io: cut short: it does not record the end of the bot's program"),
        ("a recording of another game", edit("bots/b_1.io", another_turn), ["--at", "6"],
         "the recording is not of this game: b_1: the server's TURN 4 differs from the recorded "
         "one: line 2 is \"MY_BOT "),
        ("a seed of its own", None, ["--at", "3", "--seed", "4"],
         "--from: plays the recorded match again: --seed cannot be given with it"),
        ("other seeds for what follows", None, ["--at", "3", "--repeat", "4"],
         "--repeat and --seed-from: the game draws nothing at random once it is set up"),
    ]
    for i, (name, tamper, args, message) in enumerate(cases):
        copy = env.out("copy%d" % i)
        shutil.copytree(source, copy)
        if tamper:
            tamper(copy)
        out = env.out("out%d" % i)
        proc = env.run_match("--from", copy, "--out", out, *args)
        check_equal(proc.returncode, 2, "status for %s (%s)" % (name, proc.stderr))
        check(message in proc.stderr, "message for %s:\n%s" % (name, proc.stderr))
        check(not os.path.exists(out), "nothing written for " + name)
    # A run played by a server of no known version is forked only through a server named
    # with --server, whoever played it.
    copy = env.out("unknown-server")
    shutil.copytree(source, copy)
    edit("match.json", unknown_server)(copy)
    proc = env.run("run", "--trust-bots", "--from", copy, "--at", "3", "--out", "out")
    check_equal((proc.returncode, proc.stderr),
                (2, "gridarena: %s/match.json: the run was played by the server (not named), not "
                 "the one of gridarena %s: name it with --server to fork the run\n"
                 % (copy, json.loads(read(source + "/match.json"))["versions"]["gridarena"])),
                "a server of no known version")
    check(not os.path.exists(env.out("out")), "nothing written for a server of no known version")
    proc = env.run_match("--from", env.tmp, "--at", "3", "--out", "out")
    check_equal((proc.returncode, proc.stderr),
                (2, "gridarena: --from: %s holds no match.json: it is not a run's folder\n"
                 % env.tmp), "a folder that is no run")
    env.check_no_leftovers()


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--gridarena", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--map", required=True)
    parser.add_argument("--hunter", required=True)
    parser.add_argument("--keeper", required=True)
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    args.sanitized_bot = None
    with tempfile.TemporaryDirectory(prefix="gridarena-fork-") as tmp:
        env = Env(args, tmp)
        env.programs = Programs(args)
        env.bots = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bots")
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
