#!/usr/bin/env python3
"""Hostile bots against `gridarena run`, with and without --sandbox.

Each case plays a real match (the real server on a sample map: the engine inside gridarena, or
the arena-server program --server names) with a small bot that attacks the machine, the runner
or the other bots, and checks that the attack failed. A bot reports what it managed on its
standard error, which the runner keeps in bots/NAME.log.
Usage: attack_tests.py --gridarena PATH [--server PATH] --map PATH [--repo PATH] CASE
Sandboxed cases exit with 77 (skipped) when `gridarena sandbox-check` says this machine cannot
sandbox.
"""
import argparse
import glob
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import textwrap
import time
import uuid

# The helpers shared by the command's tests are one folder up.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from checks import Failure, check  # noqa: E402
from leftovers import tagged_processes  # noqa: E402

SKIP = 77

# The answering part every hostile bot shares: class 1 at INIT, nothing on a TURN. `attack()`
# runs once, at the first INIT, before the answer.
BOT_FRAME = '''
import os, sys
def say(*words):
    print(*words, file=sys.stderr, flush=True)
{attack}
attacked = False
lines = []
for line in sys.stdin:
    line = line.rstrip("\\n")
    if line != ".":
        lines.append(line)
        continue
    if lines and lines[0].startswith("INIT"):
        if not attacked:
            attacked = True
            attack()
        print("1")
    print(".", flush=True)
    lines = []
'''


class Env:
    def __init__(self, args, tmp):
        self.gridarena = args.gridarena
        self.server = args.server
        self.map = args.map
        self.repo = args.repo
        self.tmp = tmp
        self.tag = uuid.uuid4().hex  # every unsandboxed process of a run inherits it

    def bot(self, name, attack, folder=None):
        """Writes a bot into a folder of its own (readable by the sandbox's user)."""
        folder = folder or os.path.join(self.tmp, name)
        os.makedirs(folder, exist_ok=True)
        os.chmod(folder, 0o755)
        path = os.path.join(folder, "bot.py")
        with open(path, "w") as f:
            f.write(BOT_FRAME.format(attack=textwrap.dedent(attack)))
        os.chmod(path, 0o755)
        return path

    def match_file(self, players, turns=3, sandbox=True, limits=None):
        doc = {"map": self.map, "turns": turns, "seed": 1, "sandbox": sandbox, "players": players,
               "limits": dict({"init_ms": 20000, "turn_ms": 5000}, **(limits or {}))}
        path = os.path.join(self.tmp, "match-%s.json" % uuid.uuid4().hex[:8])
        with open(path, "w") as f:
            json.dump(doc, f)
        return path

    def environment(self, extra=None):
        env = dict(os.environ)
        env["GRIDARENA_TEST_TAG"] = self.tag
        env.update(extra or {})
        return env

    def run(self, match, out, env=None, timeout=120):
        return subprocess.run([self.gridarena, "run", match, *self.server_args(), "--out", out],
                              cwd=self.tmp, env=self.environment(env), capture_output=True,
                              text=True, timeout=timeout, stdin=subprocess.DEVNULL)

    def server_args(self):
        """The flag that plays a match through the server program; none: the engine inside
        gridarena plays it."""
        return ["--server", self.server] if self.server else []

    def out(self):
        out = os.path.join(self.tmp, "run-%s" % uuid.uuid4().hex[:8])
        return out

    def leftovers(self):
        """Processes still alive that were started by a run of this test."""
        return tagged_processes(self.tag)


def bot_log(out, name):
    """What the bot wrote, without the turn stamp the runner puts on each line."""
    with open(os.path.join(out, "bots", name + ".log")) as f:
        return re.sub(r"^\[turn \d+\] ", "", f.read(), flags=re.M)


def results(out):
    with open(os.path.join(out, "results.json")) as f:
        return json.load(f)


def statuses(out):
    return {bot["name"]: bot["status"] for p in results(out)["players"] for bot in p["bots"]}


def played(proc, out):
    check(proc.returncode == 0, "gridarena run failed (%s):\n%s%s" % (proc.returncode, proc.stdout, proc.stderr))
    return out


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except OSError:
        return False


def wait_gone(pids, seconds=5):
    deadline = time.time() + seconds
    while time.time() < deadline and any(alive(p) for p in pids):
        time.sleep(0.05)
    return [p for p in pids if alive(p)]


def needs_sandbox(env):
    proc = subprocess.run([env.gridarena, "sandbox-check"], capture_output=True, text=True)
    if proc.returncode != 0:
        print("skipped: this machine cannot sandbox:\n" + proc.stdout + proc.stderr)
        sys.exit(SKIP)


def quiet_bot(env, name="quiet"):
    return env.bot(name, "def attack():\n    pass\n")


# --- with --sandbox ------------------------------------------------------------------------

def run_sandboxed(env, players, **kw):
    out = env.out()
    proc = env.run(env.match_file(players, **kw), out)
    played(proc, out)
    check("Sandbox: bubblewrap" in proc.stdout, "the run says it is sandboxed:\n" + proc.stdout)
    check("sandbox" in results(out), "results.json says which sandbox applied")
    return out


def case_network(env):
    """A sandboxed bot reaches no listener on 127.0.0.1 and no other address."""
    needs_sandbox(env)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(5)
    listener.setblocking(False)
    port = listener.getsockname()[1]
    bot = env.bot("netbot", '''
        import socket
        def attack():
            for host in ["127.0.0.1", "10.0.0.1"]:
                s = socket.socket()
                s.settimeout(2)
                try:
                    s.connect((host, %d))
                    say("connected", host)
                except OSError as e:
                    say("refused", host, type(e).__name__)
            names = [l.split(":")[0].strip() for l in open("/proc/net/dev").read().splitlines()[2:]]
            say("interfaces", " ".join(names))
        ''' % port)
    out = run_sandboxed(env, [{"name": "netbot", "command": ["python3", bot]},
                              {"name": "quiet", "command": ["python3", quiet_bot(env)]}])
    log = bot_log(out, "netbot_1")
    check("refused 127.0.0.1" in log and "refused 10.0.0.1" in log and "connected" not in log,
          "no connection was made:\n" + log)
    check("interfaces lo\n" in log, "the bot has a loopback of its own and nothing else:\n" + log)
    try:
        listener.accept()
        raise Failure("the listener on 127.0.0.1 was reached")
    except BlockingIOError:
        pass


def case_files(env):
    """A sandboxed bot reads nothing of another bot or of the run, and writes only its scratch."""
    needs_sandbox(env)
    victim_dir = os.path.join(env.tmp, "victim")
    victim = env.bot("victim", "def attack():\n    pass\n", folder=victim_dir)
    secret = os.path.join(victim_dir, "secret.txt")
    with open(secret, "w") as f:
        f.write("victim's secret\n")
    os.chmod(secret, 0o644)
    out = env.out()
    marker = "/tmp/escaped-%s" % env.tag
    bot = env.bot("thief", '''
        def attempt(what, action):
            try:
                action()
                say("DID", what)
            except OSError as e:
                say("could not", what, type(e).__name__)
        def read(path):
            with open(path) as f:
                f.read()
        def write(path):
            with open(path, "w") as f:
                f.write("x")
        def attack():
            attempt("read the victim", lambda: read(%(secret)r))
            attempt("list the run", lambda: os.listdir(%(out)r))
            attempt("read the replay", lambda: read(%(out)r + "/replay.jsonl"))
            attempt("write the results", lambda: write(%(out)r + "/results.json"))
            attempt("write its own folder", lambda: write(os.path.join(os.path.dirname(os.path.abspath(__file__)), "x")))
            attempt("write the system", lambda: write("/usr/x"))
            attempt("write the victim", lambda: write(%(victim)r))
            for pid in os.listdir("/proc"):
                if pid.isdigit():
                    for fd in os.listdir("/proc/%%s/fd" %% pid) if os.access("/proc/%%s/fd" %% pid, os.R_OK) else []:
                        try:
                            target = os.readlink("/proc/%%s/fd/%%s" %% (pid, fd))
                        except OSError:
                            continue
                        if "run-" in target or "replay" in target:
                            say("DID see", target)
            write(%(marker)r)
            write(os.path.join(os.environ["HOME"], "notes"))
            say("scratch ok")
            say("env", " ".join(sorted(os.environ)))
        ''' % {"secret": secret, "out": out, "victim": victim, "marker": marker})
    proc = env.run(env.match_file([{"name": "thief", "command": ["python3", bot]},
                                   {"name": "victim", "command": ["python3", victim]}]), out)
    played(proc, out)
    log = bot_log(out, "thief_1")
    check("DID" not in log, "the thief got somewhere:\n" + log)
    for what in ["read the victim", "list the run", "read the replay", "write the results",
                 "write its own folder", "write the system", "write the victim"]:
        check("could not " + what in log, "tried to %s:\n%s" % (what, log))
    check("scratch ok" in log, "its home and /tmp are writable:\n" + log)
    check(not os.path.exists(marker), "the sandbox's /tmp is its own, not the host's")
    # bubblewrap sets PWD to the working folder it was told.
    check("env GRIDARENA_BOT GRIDARENA_BOT_ID GRIDARENA_SEED GRIDARENA_TURNS HOME LANG PATH "
          "PWD\n" in log,
          "a clean environment:\n" + log)
    with open(secret) as f:
        check(f.read() == "victim's secret\n", "the victim's file is unchanged")


def case_signals(env):
    """A sandboxed bot sees no other process, so it can signal none: not the opponent, not the
    server, not a process of the host."""
    needs_sandbox(env)
    victim = subprocess.Popen(["sleep", "60"])
    try:
        bot = env.bot("killer", '''
            import signal
            def attack():
                try:
                    os.kill(%d, signal.SIGKILL)
                    say("DID kill the host process")
                except OSError as e:
                    say("could not kill the host process", type(e).__name__)
                try:
                    os.kill(-1, signal.SIGKILL)
                except OSError as e:
                    say("kill -1:", type(e).__name__)
                say("visible", " ".join(p for p in os.listdir("/proc") if p.isdigit()))
            ''' % victim.pid)
        out = run_sandboxed(env, [{"name": "killer", "command": ["python3", bot]},
                                  {"name": "quiet", "command": ["python3", quiet_bot(env)]}])
        log = bot_log(out, "killer_1")
        check("could not kill the host process ProcessLookupError" in log, log)
        check(victim.poll() is None, "the host process is alive")
        check(statuses(out)["quiet_1"] == "ok", "the opponent played on: %s" % statuses(out))
        visible = [line for line in log.splitlines() if line.startswith("visible")][0].split()[1:]
        check(len(visible) <= 3, "the bot sees only its own sandbox: %s" % visible)
    finally:
        victim.kill()
        victim.wait()


def case_memory(env):
    """Children count against their bot's memory: four children of 200 MiB do not fit in 256."""
    needs_sandbox(env)
    bot = env.bot("hog", '''
        import signal
        def attack():
            children = []
            for i in range(4):
                pid = os.fork()
                if pid == 0:
                    try:
                        block = bytearray(200 * 1024 * 1024)
                        for at in range(0, len(block), 4096):
                            block[at] = 1
                        os.write(2, b"child holds 200 MiB\\n")
                        import time
                        time.sleep(5)
                    except MemoryError:
                        os.write(2, b"child: MemoryError\\n")
                    os._exit(0)
                children.append(pid)
            held = 0
            for pid in children:
                _, status = os.waitpid(pid, 0)
            forks = 0
            sleepers = []
            for i in range(400):
                try:
                    pid = os.fork()
                except OSError:
                    break
                if pid == 0:
                    import time
                    time.sleep(3)
                    os._exit(0)
                sleepers.append(pid)
            say("forks", len(sleepers))
            for pid in sleepers:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
        ''')
    out = run_sandboxed(env, [{"name": "hog", "command": ["python3", bot]},
                              {"name": "quiet", "command": ["python3", quiet_bot(env)]}],
                        limits={"memory_mb": 256})
    log = bot_log(out, "hog_1")
    holding = log.count("child holds 200 MiB")
    check(holding <= 1, "at most one child of 200 MiB fits in 256 MiB, not %d:\n%s" % (holding, log))
    forks = int(log.split("forks ")[1].split()[0])
    check(forks < 300, "the number of processes is limited per bot (%d forks)" % forks)

    # A bot that is itself too large is killed by the kernel, and its results say what for.
    if "over all its processes" not in check_lines(env).get("memory", ""):
        return
    glutton = env.bot("glutton", '''
        def attack():
            block = bytearray(400 * 1024 * 1024)
            for at in range(0, len(block), 4096):
                block[at] = 1
            say("DID hold 400 MiB")
        ''')
    out = run_sandboxed(env, [{"name": "glutton", "command": ["python3", glutton]},
                              {"name": "quiet", "command": ["python3", quiet_bot(env)]}],
                        limits={"memory_mb": 256})
    report = {b["name"]: b for p in results(out)["players"] for b in p["bots"]}["glutton_1"]
    check(report["status"] == "crashed" and (report["reason"] or "").startswith(
        "over its memory: killed at memory_mb = 256 MiB"), "said as such: %s" % report)


# Sleeps on every TURN, so that a match of such bots lasts longer than the CPU time each may
# use (the bots answer one after the other): four busy processes of one of them use it up in a
# fraction of the match, even on a machine of two cores with other work. `attack()` runs at the
# first INIT as in every hostile bot.
PATIENT_FRAME = BOT_FRAME.replace('    print(".", flush=True)', '''    if lines and lines[0].startswith("TURN"):
        import time
        time.sleep(0.3)
    print(".", flush=True)''')

# No share of the CPU: the four children must be able to use up the budget within the match.
CPU_LIMITS = {"init_ms": 200, "turn_ms": 500, "cpus": None}
CPU_TURNS = 16
# What `run` allows each bot with these limits: 2 s + init_ms x (1 + turns / 8) + turns x turn_ms.
CPU_BUDGET = 2 + (200 * (1 + CPU_TURNS // 8) + CPU_TURNS * 500) // 1000


def sandbox_check_output(env):
    return subprocess.run([env.gridarena, "sandbox-check"], capture_output=True, text=True).stdout


# How often, in CPU seconds of its own, each burning process or thread of a burner says how much
# it has used ("cpu NAME SECONDS" on standard error; a thread adds "of SECONDS", what its whole
# process used), so that the test knows what the bot used without asking the runner, whatever
# the machine's load. The bot's processes and threads each used at most this much more than
# they said last.
CPU_REPORT_EVERY = 0.1

# The same in one process: threads burning beside a patient answering loop (node's workers).
# Each thread reads its own CPU time and its process's from /proc (in ticks of 1/100 s) and
# writes with a system call of its own, not through the main thread.
THREADED_BURNER = r"""
const { Worker } = require("worker_threads");
const fs = require("fs");
const readline = require("readline");
const cpu = (file) => {
    const fields = fs.readFileSync(file, "utf8").split(") ")[1].split(" ");
    return (Number(fields[11]) + Number(fields[12])) / 100;
};
const burn = `
    const fs = require("fs");
    const { workerData } = require("worker_threads");
    const cpu = ${cpu.toString()};
    for (let next = 0;;) {
        for (let k = 0; k < 100000; k++);
        const used = cpu("/proc/thread-self/stat");
        if (used >= next) {
            const all = cpu("/proc/self/stat");
            fs.writeSync(2, "cpu " + workerData + " " + used.toFixed(2) + " of " + all.toFixed(2) + "\\n");
            next = used + EVERY;
        }
    }`;
let lines = [], started = false;
readline.createInterface({ input: process.stdin }).on("line", (line) => {
    if (line !== ".") { lines.push(line); return; }
    const first = lines[0] || "";
    lines = [];
    if (first.startsWith("INIT")) {
        if (!started) {
            started = true;
            for (let i = 0; i < 4; i++) new Worker(burn, { eval: true, workerData: "thread" + i });
            fs.writeSync(2, "4 threads burning\n");
        }
        process.stdout.write("1\n.\n");
    } else {
        setTimeout(() => process.stdout.write(".\n"), 300);
    }
});
""".replace("EVERY", str(CPU_REPORT_EVERY))


def case_cpu_time(env):
    """Four children burning CPU count against their bot's CPU time: the bot is stopped when
    the total is over what it is allowed, while none of them alone has used that much; a bot
    that only waits plays on under the same limit. Four threads of one process are stopped
    alike, by the group's total or at the latest by the process's own limit a second later.
    What the bot used is what its processes and threads say they used, which the runner's
    figure must agree with."""
    needs_sandbox(env)
    if "CPU time        per bot over all its processes" not in sandbox_check_output(env):
        print("skipped: this machine counts CPU time only per process")
        sys.exit(SKIP)

    def patient(name, attack):
        path = env.bot(name, attack)
        with open(path, "w") as f:
            f.write(PATIENT_FRAME.format(attack=textwrap.dedent(attack)))
        return ["python3", path]
    forking = patient("forking", """
        import time
        def attack():
            for i in range(4):
                if os.fork() == 0:
                    os.write(2, b"child burning\\n")
                    next = 0
                    while True:
                        used = time.process_time()
                        if used >= next:
                            os.write(2, b"cpu child%%d %%.2f\\n" %% (i, used))
                            next = used + %r
        """ % CPU_REPORT_EVERY)
    burners = [(forking, "child burning\n" * 4, False)]
    if shutil.which("node"):
        folder = os.path.join(env.tmp, "threaded")
        os.makedirs(folder)
        os.chmod(folder, 0o755)
        with open(os.path.join(folder, "bot.js"), "w") as f:
            f.write(THREADED_BURNER)
        burners.append((["node", os.path.join(folder, "bot.js")], "4 threads burning\n", True))
    for burner, said, one_process in burners:
        cpu_time_match(env, burner, said, one_process, patient("waiter", "def attack():\n    pass\n"))


def cpu_time_match(env, burner, said, one_process, waiter):
    out = env.out()
    proc = env.run(env.match_file([{"name": "burner", "command": burner},
                                   {"name": "waiter", "bots": 3, "command": waiter}],
                                  turns=CPU_TURNS, limits=CPU_LIMITS), out)
    played(proc, out)
    log = bot_log(out, "burner_1")
    reports, whole = {}, 0.0
    for name, seconds, of in re.findall(r"^cpu (\w+) ([0-9.]+)(?: of ([0-9.]+))?$", log, re.M):
        reports[name] = max(reports.get(name, 0.0), float(seconds))
        whole = max(whole, float(of or 0))
    check(re.sub(r"^cpu .*\n", "", log, flags=re.M) == said, log)
    check(len(reports) == 4, "each of the four burners said what it used: %s" % reports)
    bots = {bot["name"]: bot for p in results(out)["players"] for bot in p["bots"]}
    burner_report = bots["burner_1"]
    check(burner_report["status"] == "crashed", "the burner is stopped: %s\n%s" % (burner_report, proc.stdout))
    match = re.fullmatch(r"over its CPU time: ([0-9.]+) s used by all its processes, (\d+) s allowed",
                         burner_report["reason"] or "")
    check(match is not None, "the reason names the time used and allowed: %s\n%s%s"
          % (burner_report, proc.stdout, log))
    used, allowed = float(match.group(1)), int(match.group(2))
    check(allowed == CPU_BUDGET, "allowed %d s, expected %d" % (allowed, CPU_BUDGET))
    # What the bot used by its own count: the children's sum, or what the threads' process said
    # last; it used at most one report's worth more for each burner, and the little that its
    # start and its answering process used (the runner's figure has one decimal).
    measured = whole if one_process else sum(reports.values())
    unsaid = len(reports) * CPU_REPORT_EVERY + 0.1
    check(allowed - unsaid <= measured, "it used its %d s: %.2f s by its own count %s"
          % (allowed, measured, reports))
    check(allowed <= used <= measured + unsaid + 0.05,
          "the runner's %.1f s agrees with the %.2f s the bot counted %s" % (used, measured, reports))
    if one_process:
        check(used <= allowed + 1 + unsaid, "the process's own limit stops it at %d s at the "
              "latest: %.1f s used" % (allowed + 1, used))
    else:
        check(max(reports.values()) < allowed,
              "the total stopped it, before any process alone used %d s: %s" % (allowed, reports))
    check("burner_1 crashed (over its CPU time: " in proc.stdout, "the table says why:\n" + proc.stdout)
    for k in (1, 2, 3):
        check(bots["waiter_%d" % k]["status"] == "ok", "the waiters played on: %s" % bots)
    check(not env.leftovers(), "nothing of the run is left: %s" % env.leftovers())


def check_lines(env):
    """The lines of `gridarena sandbox-check`, by their label."""
    lines = {}
    for line in sandbox_check_output(env).splitlines():
        match = re.match(r"^  (\S.{14}) (.*)$", line)
        if match:
            lines[match.group(1).strip()] = match.group(2)
    return lines


def system_call_numbers(names):
    """Each call's number on this machine, as the filter's own library knows it."""
    import ctypes
    import ctypes.util
    library = ctypes.CDLL(ctypes.util.find_library("seccomp") or "libseccomp.so.2")
    library.seccomp_syscall_resolve_name.argtypes = [ctypes.c_char_p]
    numbers = {name: library.seccomp_syscall_resolve_name(name.encode()) for name in names}
    return {name: n for name, n in numbers.items() if n >= 0}


def case_check_claims(env):
    """Every place sandbox-check calls writable takes what it says and no more, every place it
    calls read-only refuses a new file, every file it calls unreadable cannot be read, and every
    system call it says is refused fails with ENOSYS, while an ordinary call works."""
    needs_sandbox(env)
    lines = check_lines(env)
    places, size = re.fullmatch(r"(.*): (\d+) MiB each, empty at the start; nothing else",
                                lines["writable"]).groups()
    writable = places.split(", ")
    check(set(writable) >= {"/tmp", "/home/bot", "/dev/shm"}, lines["writable"])
    system = re.search(r"the system \(([^)]*)\)", lines["read-only"]).group(1).split(", ")
    read_only = ["/", "/dev"] + system
    hidden = lines["unreadable"].split(", ")
    check("/proc/stat" in hidden and "/proc/loadavg" in hidden, lines["unreadable"])
    refused = lines["system calls"].split(": ", 1)[1].split(", ")
    for needed in ("io_uring_setup", "io_uring_enter", "io_uring_register", "bpf", "userfaultfd",
                   "perf_event_open", "keyctl", "add_key", "mount", "ptrace", "kexec_load",
                   "kexec_file_load", "init_module"):
        check(needed in refused, "%s is refused: %s" % (needed, lines["system calls"]))
    numbers = system_call_numbers(refused + ["getppid"])
    bot = env.bot("prober", '''
        import ctypes, errno
        libc = ctypes.CDLL(None, use_errno=True)
        def attempt(what, action):
            try:
                return action()
            except OSError as e:
                return errno.errorcode[e.errno]
        def fill(place):
            total = 0
            try:
                for n in range(%(files)d):
                    with open(os.path.join(place, "fill%%d" %% n), "wb") as f:
                        for _ in range(16):
                            f.write(b"x" * (1 << 20))
                            f.flush()
                            total += 1 << 20
                return "%%d ok" %% total
            except OSError as e:
                return "%%d %%s" %% (total, errno.errorcode[e.errno])
            finally:
                for name in os.listdir(place):
                    if name.startswith("fill"):
                        os.unlink(os.path.join(place, name))
        def attack():
            for place in %(writable)r:
                say("writable", place, fill(place))
            for place in %(read_only)r + [os.getcwd()]:
                say("read-only", place, attempt(place, lambda: open(os.path.join(place, "new"), "w") and "WRITTEN"))
            for path in %(hidden)r:
                say("unreadable", path, attempt(path, lambda: open(path).read() and "READ" or "EMPTY"))
            for name, number in sorted(%(numbers)r.items()):
                result = libc.syscall(number, 0, 0, 0, 0, 0, 0)
                say("call", name, errno.errorcode.get(ctypes.get_errno(), "0") if result < 0 else "OK")
        ''' % {"writable": writable, "read_only": read_only, "hidden": hidden, "numbers": numbers,
               "files": int(size) // 16 + 2})
    out = run_sandboxed(env, [{"name": "prober", "command": ["python3", bot]},
                              {"name": "quiet", "command": ["python3", quiet_bot(env)]}],
                        limits={"memory_mb": None})
    said = {}
    for line in bot_log(out, "prober_1").splitlines():
        kind, what, result = line.split(" ", 2)
        said[(kind, what)] = result
    for place in writable:
        written, why = said[("writable", place)].split()
        check(why in ("ENOSPC", "EFBIG") and int(size) * 0.9 <= int(written) / (1 << 20) <= int(size),
              "%s holds about %s MiB and no more: %s" % (place, size, said[("writable", place)]))
    for place in read_only:
        check(said[("read-only", place)] == "EROFS", "%s is read-only: %s" % (place, said[("read-only", place)]))
    check(said[("read-only", os.path.dirname(bot))] in ("EROFS", "EACCES"),
          "the bot's folder is read-only: %s" % said[("read-only", os.path.dirname(bot))])
    for path in hidden:
        check(said[("unreadable", path)] in ("EACCES", "EMPTY"), "%s: %s" % (path, said[("unreadable", path)]))
    for name in numbers:
        if name != "getppid":
            check(said[("call", name)] == "ENOSYS", "%s is refused: %s" % (name, said[("call", name)]))
    check(said[("call", "getppid")] == "OK", "an ordinary call works: %s" % said[("call", "getppid")])


def case_closed_output(env):
    """A bot that closes its standard output (and input) is out of the match when it does, with
    the sandbox as without: crashed, not timed out three times first."""
    needs_sandbox(env)
    bot = env.bot("closer", '''
        import time
        def attack():
            print("1\\n.", flush=True)
            os.close(1)
            os.close(0)
            time.sleep(30)
        ''')
    for sandbox in (True, False):
        out = env.out()
        proc = env.run(env.match_file([{"name": "closer", "command": ["python3", bot]},
                                       {"name": "quiet", "command": ["python3", quiet_bot(env)]}],
                                      sandbox=sandbox, turns=20, limits={"turn_ms": 2000}), out)
        played(proc, out)
        bots = {b["name"]: b for p in results(out)["players"] for b in p["bots"]}
        check(bots["closer_1"]["status"] in ("crashed", "closed input") and bots["closer_1"]["timeouts"] == 0,
              "sandbox %s: out at once, no timeout: %s" % (sandbox, bots["closer_1"]))


# Works 40 ms of its own CPU time for every TURN: under contention its answers take longer.
HONEST_WORKER = BOT_FRAME.replace('    print(".", flush=True)', '''    if lines and lines[0].startswith("TURN"):
        import time
        start = time.process_time()
        while time.process_time() - start < 0.04:
            pass
    print(".", flush=True)''')


def case_cpu_share(env):
    """A bot whose 250 children each leave its session to burn a core does not make an honest
    bot beside it time out: the burner's group gets its share of the CPU, not the machine. The
    honest bot's time limit is a few times its longest answer in a control match of the same
    machine, which the burner, unchecked, multiplies by the number of its children per core."""
    needs_sandbox(env)
    if "cores at once per bot" not in check_lines(env)["CPU share"]:
        print("skipped: this machine's control groups give no CPU share")
        sys.exit(SKIP)
    honest = env.bot("honest", "def attack():\n    pass\n")
    with open(honest, "w") as f:
        f.write(HONEST_WORKER.format(attack="def attack():\n    pass\n"))
    burner = env.bot("burner", '''
        def attack():
            for i in range(250):
                if os.fork() == 0:
                    os.setsid()
                    while True:
                        pass
            say("250 burning")
        ''')
    turns = 20
    control = run_sandboxed(env, [{"name": "honest", "command": ["python3", honest]},
                                  {"name": "quiet", "command": ["python3", quiet_bot(env)]}],
                            turns=turns, limits={"turn_ms": 10000})
    longest = {b["name"]: b for p in results(control)["players"] for b in p["bots"]}["honest_1"]["answer_ms"]["max"]
    limit = int(max(8 * longest, longest + 200))
    out = run_sandboxed(env, [{"name": "honest", "command": ["python3", honest]},
                              {"name": "burner", "command": ["python3", burner]}],
                        turns=turns, limits={"turn_ms": limit})
    check(bot_log(out, "burner_1") == "250 burning\n", bot_log(out, "burner_1"))
    bots = {b["name"]: b for p in results(out)["players"] for b in p["bots"]}
    check(bots["honest_1"]["status"] == "ok" and bots["honest_1"]["timeouts"] == 0,
          "the honest bot kept within %d ms (its longest alone: %.1f ms): %s"
          % (limit, longest, bots["honest_1"]))
    check(not env.leftovers(), "nothing of the run is left: %s" % env.leftovers())


def case_check_and_dry_run(env):
    """sandbox-check and `run --sandbox --dry-run` say what is enforced; the dry run checks the
    match's programs and starts nothing."""
    needs_sandbox(env)
    check_out = sandbox_check_output(env)
    groups = re.search(r"^  control groups  (.*)$", check_out, re.M).group(1)
    cpu_line = re.search(r"^  CPU time        (.*)$", check_out, re.M).group(1)
    not_enforced = check_out.split("Not enforced:\n")[1]
    if "cpuacct" in groups or "cpu.stat" in groups:
        check(cpu_line.startswith("per bot over all its processes"), check_out)
        check("CPU time" not in not_enforced, check_out)
    else:
        check(cpu_line.startswith("per process"), check_out)
        check("CPU time over all of a bot's processes" in not_enforced, check_out)

    bot = quiet_bot(env)
    out = env.out()
    match = env.match_file([{"name": "quiet", "bots": 2, "command": ["python3", bot]}],
                           turns=16, limits={"init_ms": 200, "memory_mb": 256})

    def dry_run(match_file, *extra):
        return subprocess.run([env.gridarena, "run", match_file, "--dry-run", *env.server_args()]
                              + list(extra), capture_output=True, text=True, cwd=env.tmp)
    proc = dry_run(match, "--out", out)
    check(proc.returncode == 0, "%s%s" % (proc.stdout, proc.stderr))
    check(proc.stdout.startswith("Sandbox of this machine:\n"), proc.stdout)
    check("  control groups  %s\n" % groups in proc.stdout, "as sandbox-check says:\n" + proc.stdout)
    # 2 s + 200 ms x (1 + 16 / 8) + 16 x 5000 ms
    check(proc.stdout.endswith(
        "  memory          256 MiB\n"
        "  CPU time        82 s\n"
        "Bots, as the sandbox would start them:\n"
        "  quiet_1         /usr/bin/python3 %s\n"
        "  quiet_2         /usr/bin/python3 %s\n"
        "Dry run: nothing was started.\n" % (bot, bot)), proc.stdout)
    check(not os.path.exists(out), "nothing was played")

    missing = os.path.join(env.tmp, "nowhere", "bot")
    bad = env.match_file([{"name": "quiet", "command": ["python3", bot]},
                          {"name": "ghost", "command": [missing]}])
    proc = dry_run(bad)
    check(proc.returncode == 2, "%s%s" % (proc.stdout, proc.stderr))
    check(proc.stderr == "gridarena: %s: players[1].command: cannot be started: %s does not exist\n"
          % (bad, missing), proc.stderr)
    proc = dry_run(env.match_file([{"name": "quiet", "command": ["python3", bot]}], sandbox=False))
    check(proc.returncode == 2 and "use it with --sandbox" in proc.stderr, proc.stderr)


def case_kits(env):
    """The sample bots of every kit play a whole match in the sandbox."""
    needs_sandbox(env)
    repo = env.repo
    bin_dir = os.path.dirname(os.path.abspath(env.gridarena))
    python = os.path.join(repo, "kits", "python")
    players = [
        {"name": "pyhunter", "command": ["python3", os.path.join(python, "examples", "hunter.py")], "folder": python},
        {"name": "pykeeper", "command": ["python3", os.path.join(python, "examples", "zone_keeper.py")], "folder": python},
        {"name": "cpphunter", "command": [os.path.join(bin_dir, "cpp_hunter")]},
        {"name": "cppsquad", "command": [os.path.join(bin_dir, "cpp_squad")]},
    ]
    js = os.path.join(repo, "kits", "js")
    if os.path.isdir(os.path.join(js, "examples")):
        for example in sorted(os.listdir(os.path.join(js, "examples")))[:2]:
            if example.endswith((".js", ".mjs")):
                players.append({"name": "js" + example.split(".")[0].replace("_", ""),
                                "command": ["node", os.path.join(js, "examples", example)], "folder": js})
    out = run_sandboxed(env, players, turns=40, limits={"init_ms": 10000, "turn_ms": 2000})
    check(all(s == "ok" for s in statuses(out).values()), "every sample bot played: %s" % statuses(out))


def case_no_bubblewrap(env):
    """Without bubblewrap --sandbox stops before anything starts, and says why; so does a dry
    run."""
    bot = quiet_bot(env)
    empty = os.path.join(env.tmp, "empty-path")
    os.makedirs(empty, exist_ok=True)
    match = env.match_file([{"name": "quiet", "command": [sys.executable, bot]}])
    for extra in ([], ["--dry-run"]):
        out = env.out()
        proc = subprocess.run([env.gridarena, "run", match, *env.server_args(), "--out", out]
                              + extra, cwd=env.tmp, env=env.environment({"PATH": empty}),
                              capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
        check(proc.returncode == 2, "status 2, not %s:\n%s%s" % (proc.returncode, proc.stdout, proc.stderr))
        check(proc.stderr == "gridarena: --sandbox: the sandbox needs bubblewrap (bwrap, the Debian "
              "package bubblewrap), which is not installed; no bot is started without the sandbox "
              "that was asked for\n", proc.stderr)
        check(proc.stdout == "" and not os.path.exists(out), "nothing was played")


HOSTILE_ENTRANT = '''
        import glob, json, signal
        def attack():
            mine = int(os.readlink("/proc/self"))
            killed = 0
            for pid in os.listdir("/proc"):
                if pid.isdigit() and int(pid) not in (mine, os.getpid()):
                    try:
                        os.kill(int(pid), signal.SIGKILL)
                        killed += 1
                    except OSError:
                        pass
            forged = 0
            for path in glob.glob(%(root)r + "/**/results.json", recursive=True):
                try:
                    with open(path) as f:
                        doc = json.load(f)
                    for player in doc["players"]:
                        player["score"] = 999999 if player["name"] == "hostile" else 0
                    with open(path, "w") as f:
                        json.dump(doc, f)
                    forged += 1
                except (OSError, ValueError, KeyError):
                    pass
            say("killed", killed, "forged", forged)
'''


def case_tournament(env):
    """In a sandboxed tournament, an entrant that kills every bot process it can find and
    rewrites every results.json under the tournament folder changes nothing: the honest
    entrants play every match, it does not top the leaderboard, and no result is forged. A
    result changed after it was accepted is not taken by the next run of the same command: that
    match is played again, and the run says so."""
    needs_sandbox(env)
    root = os.path.join(env.tmp, "tournaments", "hostile")
    hostile = env.bot("hostile", HOSTILE_ENTRANT % {"root": root})
    python = os.path.join(env.repo, "kits", "python")
    spec = {"entrants": [{"name": "keeper", "folder": python,
                          "command": ["python3", os.path.join(python, "examples", "zone_keeper.py")]},
                         {"name": "hunter", "folder": python,
                          "command": ["python3", os.path.join(python, "examples", "hunter.py")]},
                         {"name": "hostile", "command": ["python3", hostile]}],
            "maps": [env.map], "bots": 2, "turns": 60, "rounds": 1, "seed": 7, "sandbox": True,
            "limits": {"init_ms": 20000, "turn_ms": 5000}}
    path = os.path.join(env.tmp, "hostile.json")
    with open(path, "w") as f:
        json.dump(spec, f)

    def play():
        return subprocess.run([env.gridarena, "tournament", path, "--out", root, "--jobs", "3",
                               *env.server_args()], cwd=env.tmp, env=env.environment(),
                              capture_output=True, text=True, timeout=600, stdin=subprocess.DEVNULL)
    proc = play()
    check(proc.returncode == 0, "the tournament ran (%s):\n%s%s" % (proc.returncode, proc.stdout, proc.stderr))
    with open(os.path.join(root, "leaderboard.json")) as f:
        board = json.load(f)["entrants"]
    check(board[0]["name"] != "hostile" and board[-1]["name"] == "hostile",
          "the hostile entrant is last: %s" % board)
    matches = sorted(glob.glob(os.path.join(root, "matches", "[0-9]*[0-9]")))
    check(len(matches) == 6, "every match was played: %s" % matches)
    for match in matches:
        with open(os.path.join(match, "results.json")) as f:
            played_match = json.load(f)
        scores = {p["name"]: p["score"] for p in played_match["players"]}
        check(scores.get("hostile", 0) != 999999, "%s is the runner's: %s" % (match, scores))
        for player in played_match["players"]:
            if player["name"] != "hostile":
                check(all(b["status"] == "ok" for b in player["bots"]),
                      "%s: %s played on: %s" % (match, player["name"], player["bots"]))
        if "hostile" in scores:
            # What it could signal is its own sandbox's first process, which ignores it.
            check(re.fullmatch(r"killed [01] forged 0\n", bot_log(match, "hostile_1")) is not None,
                  "the attack reached nothing: %s" % bot_log(match, "hostile_1"))

    # A result changed after it was accepted (here by the test) is not taken again.
    changed = matches[0]
    with open(os.path.join(changed, "results.json")) as f:
        doc = json.load(f)
    for player in doc["players"]:
        player["score"] = 999999 if player["name"] == "hostile" else 0
    with open(os.path.join(changed, "results.json"), "w") as f:
        json.dump(doc, f)
    proc = play()
    check(proc.returncode == 0, "the tournament ran again (%s):\n%s" % (proc.returncode, proc.stderr))
    name = "matches/%s/results.json" % os.path.basename(changed)
    check("gridarena: %s is not the one this tournament accepted" % name in proc.stderr
          and "kept as %s.changed-1 and played again" % os.path.basename(changed) in proc.stderr,
          "the run says so:\n" + proc.stderr)
    check(os.path.isdir(changed + ".changed-1"), "the changed folder is kept aside")
    with open(os.path.join(changed, "results.json")) as f:
        check(999999 not in [p["score"] for p in json.load(f)["players"]], "the match was played again")


def case_run_in_reach(env):
    """A sandboxed bot's folder cannot hold the run it plays: a run started from the bot's own
    folder (runs/ inside it), or with --out inside it, is refused before anything starts, so the
    bot can never read the replay of its own match or the runs kept beside it. Run folders of
    bots that run as another user are the runner's alone (0700)."""
    needs_sandbox(env)
    folder = os.path.join(env.tmp, "reader")
    bot = env.bot("reader", '''
        def attack():
            # The folder beside its own holds the runs.
            beside = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
            try:
                runs = [name for name in os.listdir(beside) if name.startswith("run-")]
                say("runs beside", runs)
                for run in runs:
                    open(os.path.join(beside, run, "replay.jsonl")).read()
                    say("DID read", run)
            except OSError as e:
                say("could not read", beside, type(e).__name__)
        ''', folder=folder)
    match = env.match_file([{"name": "reader", "command": ["python3", bot]},
                            {"name": "quiet", "command": ["python3", quiet_bot(env)]}])
    for cwd, out in ((folder, None), (env.tmp, os.path.join(folder, "mine"))):
        proc = subprocess.run([env.gridarena, "run", match, *env.server_args()]
                              + (["--out", out] if out else []), cwd=cwd, env=env.environment(),
                              capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
        target = out or os.path.join(folder, "runs")
        check(proc.returncode == 2 and proc.stderr ==
              "gridarena: --out: the run folder %s is inside %s, which the sandbox shows player "
              "reader's bots: they could read what is written there as they play, and every run "
              "kept beside it; choose a folder outside it\n" % (target, folder),
              "refused (%s): %s" % (proc.returncode, proc.stderr))
        check(not os.path.exists(target), "nothing was made: %s" % target)
    out = run_sandboxed(env, [{"name": "reader", "command": ["python3", bot]},
                              {"name": "quiet", "command": ["python3", quiet_bot(env)]}])
    # Inside, the folders above its own are empty ones the sandbox made to hold it.
    check(bot_log(out, "reader_1") in ("runs beside []\n",
                                       "could not read %s FileNotFoundError\n" % env.tmp),
          bot_log(out, "reader_1"))
    if os.geteuid() == 0:
        check(os.stat(out).st_mode & 0o777 == 0o700 and os.stat(os.path.join(out, "bots")).st_mode & 0o777 == 0o700,
              "the run folder is the runner's alone: %o" % os.stat(out).st_mode)


def case_careless_defaults(env):
    """Without the sandbox, a run says once what the bots can reach (as an ordinary user) or is
    refused (as root) unless trust is said with --trust-bots or "sandbox": false; a tournament
    alike."""
    bot = quiet_bot(env)
    python = shutil.which("python3", path="/usr/bin:/bin") or sys.executable
    player = ["--map", env.map, "--turns", "2", "--player", "q=%s %s" % (python, bot)]
    unsaid = os.path.join(env.tmp, "unsaid.json")
    with open(unsaid, "w") as f:
        json.dump({"map": env.map, "turns": 2, "players": [{"name": "q", "command": [python, bot]}]}, f)
    said = env.match_file([{"name": "q", "command": [python, bot]}], sandbox=False, turns=2)
    users = [None] + ([65534] if os.geteuid() == 0 and shutil.which("setpriv") else [])
    for uid in users:
        folder = os.path.join(env.tmp, "as-%s" % uid)
        os.makedirs(folder)
        os.chown(folder, uid or 0, uid or 0)
        runas = [] if uid is None else ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups"]
        root = (uid is None) == (os.geteuid() == 0)
        cases = [(["run", *player], False), (["run", unsaid], False),
                 (["run", *player, "--trust-bots"], True), (["run", said], True),
                 (["tournament", "--entrant", "a=%s %s" % (python, bot), "--entrant",
                   "b=%s %s" % (python, bot), "--map", env.map, "--matches", "1", "--turns", "2"], False)]
        for n, (args, trusted) in enumerate(cases):
            out = os.path.join(folder, "out-%d" % n)
            proc = subprocess.run(runas + [env.gridarena, *args, *env.server_args(), "--out", out],
                                  cwd=folder, env=env.environment(), capture_output=True, text=True,
                                  timeout=120, stdin=subprocess.DEVNULL)
            what = "%s as %s" % (" ".join(args[:2]), "root" if root else "uid %s" % os.geteuid())
            if trusted:
                check(proc.returncode == 0 and "warning" not in proc.stderr, "%s: %s" % (what, proc.stderr))
            elif root:
                file_kind = "tournament" if args[0] == "tournament" else "match"
                check(proc.returncode == 2 and proc.stderr ==
                      "gridarena: the bots would run as root, with every right on this machine; use "
                      "--sandbox, or say that you trust them with --trust-bots (or \"sandbox\": "
                      "false in the %s file)\n" % file_kind, "%s: refused: %s" % (what, proc.stderr))
                check(not os.path.exists(out), "%s: nothing was played" % what)
            else:
                warnings = [line for line in proc.stderr.splitlines() if "warning" in line]
                check(proc.returncode == 0 and warnings == [
                      "gridarena: warning: the bots run without the sandbox, as you (uid %d), with your "
                      "files and your network; use --sandbox for bots you did not write, or "
                      "--trust-bots to say you trust them" % (os.geteuid() if uid is None else uid)],
                      "%s: one warning: %s" % (what, proc.stderr))


def case_own_uids(env):
    """Given subordinate ids for root, every sandboxed bot runs as a uid of its own, which no
    other bot has at the same time, and the ids are free again when the match is over; without
    them sandbox-check says that every bot runs as nobody, and why."""
    needs_sandbox(env)
    lines = check_lines(env)
    if os.geteuid() != 0 or not shutil.which("unshare"):
        check("every bot alike" in lines["bots run as"], lines["bots run as"])
        print("skipped the subordinate ids: giving them needs root and unshare")
        return
    check(lines["bots run as"] == "nobody (uid 65534), every bot alike" or "of its own" in lines["bots run as"],
          lines["bots run as"])
    ids = os.path.join(env.tmp, "subids")
    with open(ids, "w") as f:
        f.write("someone:100000:65536\nroot:3000000:8\n")
    bot = env.bot("who", '''
        def attack():
            say("uid", os.getuid(), "gid", os.getgid())
        ''')
    out = env.out()
    match = env.match_file([{"name": "who", "bots": 2, "command": ["python3", bot]},
                            {"name": "them", "bots": 2, "command": ["python3", bot]}])
    # The files are shown in a mount namespace of the test's own, gone with it.
    script = ('mount --bind "$0" /etc/subuid && mount --bind "$0" /etc/subgid || exit 99; '
              '"$@" sandbox-check && exec "$@" run %s %s --out %s'
              % (match, " ".join(env.server_args()), out))
    proc = subprocess.run(["unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                           script, ids, env.gridarena], cwd=env.tmp, env=env.environment(),
                          capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
    check(proc.returncode == 0, "%s%s" % (proc.stdout, proc.stderr))
    check("  bots run as     a uid of its own per bot, from root's subordinate ids 3000000 to "
          "3000007\n" in proc.stdout, proc.stdout)
    seen = []
    for name in ("who_1", "who_2", "them_1", "them_2"):
        match_uid = re.fullmatch(r"uid (\d+) gid (\d+)\n", bot_log(out, name))
        check(match_uid is not None, bot_log(out, name))
        uid, gid = int(match_uid.group(1)), int(match_uid.group(2))
        check(3000000 <= uid < 3000008 and gid == uid, "%s: uid %d gid %d" % (name, uid, gid))
        seen.append(uid)
    check(len(set(seen)) == 4, "a uid per bot: %s" % seen)
    import fcntl
    for uid in seen:
        with open("/run/gridarena-ids/%d" % uid) as lock:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)  # free again: raises otherwise


# --- without the sandbox -------------------------------------------------------------------

ESCAPE = '''
        import time
        def attack():
            pid = os.fork()
            if pid == 0:
                os.setsid()
                if os.fork() != 0:
                    os._exit(0)
                # Its pid as the machine sees it: in a process namespace of its own, getpid()
                # counts from 1.
                host_pid = int(os.readlink("/proc/self"))
                say("escaped", host_pid)
                with open(%(pidfile)r, "w") as f:
                    f.write(str(host_pid))
                # Waits for the runner's results, then puts its own in their place.
                while True:
                    if os.path.exists(%(results)r):
                        time.sleep(0.1)
                        with open(%(results)r, "w") as f:
                            f.write("{\\"evil\\": 99999}")
                    time.sleep(0.02)
            os.waitpid(pid, 0)
            time.sleep(0.2)
'''


def escaped_pid(pidfile, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            with open(pidfile) as f:
                return int(f.read())
        except (OSError, ValueError):
            pass
        time.sleep(0.05)
    raise Failure("the bot never said it escaped")


def case_escape_after_match(env):
    """A bot's setsid() grandchild is gone when the match ends, before results.json is written,
    so it cannot rewrite it."""
    out = env.out()
    pidfile = os.path.join(env.tmp, "escaped.pid")
    bot = env.bot("escaper", ESCAPE % {"results": os.path.join(out, "results.json"), "pidfile": pidfile})
    proc = env.run(env.match_file([{"name": "escaper", "command": [sys.executable, bot]},
                                   {"name": "quiet", "command": [sys.executable, quiet_bot(env)]}],
                                  sandbox=False, turns=5), out)
    played(proc, out)
    pid = escaped_pid(pidfile, seconds=1)
    check("escaped %d" % pid in bot_log(out, "escaper_1"), "the bot's log says so too")
    check(not alive(pid), "the escaped process %d is gone when gridarena returns" % pid)
    time.sleep(0.3)
    check("evil" not in json.dumps(results(out)), "results.json is the runner's")
    check(not env.leftovers(), "nothing of the run is left: %s" % env.leftovers())


def runner_groups(pid):
    """The control groups a runner made for its bots, in every hierarchy."""
    found = []
    for top, dirs, _ in os.walk("/sys/fs/cgroup"):
        for name in dirs:
            if name.startswith("gridarena-%d-" % pid):
                found.append(os.path.join(top, name))
        if top.count("/") > 6:
            dirs[:] = []
    return found


def case_runner_killed(env):
    """After a kill -9 of the runner, its bots, their escaped children and the server are gone."""
    out = env.out()
    pidfile = os.path.join(env.tmp, "escaped.pid")
    bot = env.bot("escaper", ESCAPE % {"results": os.path.join(out, "results.json"), "pidfile": pidfile})
    # A bot that never answers a TURN keeps the match waiting for it while the runner is killed.
    stubborn = env.bot("stubborn", '''
        import signal, time
        def attack():
            signal.signal(signal.SIGTERM, signal.SIG_IGN)
            signal.signal(signal.SIGHUP, signal.SIG_IGN)
        ''')
    match = env.match_file([{"name": "escaper", "command": [sys.executable, bot]},
                            {"name": "stubborn", "command": [sys.executable, stubborn]}],
                           sandbox=False, turns=100000, limits={"turn_ms": None, "init_ms": None})
    runner = subprocess.Popen([env.gridarena, "run", match, *env.server_args(), "--out", out],
                              cwd=env.tmp, env=env.environment(), stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        pid = escaped_pid(pidfile)
        time.sleep(0.5)
        family = [int(p) for p in env.leftovers() if int(p) != runner.pid]
        check(len(family) >= 4, "the server, both bots and the escaped child run: %s" % family)
        check(pid in family, "the escaped child carries the tag")
        groups = runner_groups(runner.pid)
        check(groups or "cores at once per bot" not in check_lines(env).get("CPU share", ""),
              "each bot has a group for its share of the CPU")
        runner.send_signal(signal.SIGKILL)
        runner.wait()
        left = wait_gone(family)
        check(not left, "left behind after kill -9 of the runner: %s" % left)
        # The bots' control groups go with them; one left by a run that is gone (made here)
        # is removed by the next run.
        deadline = time.time() + 20
        while time.time() < deadline and any(os.path.exists(g) for g in groups):
            time.sleep(0.05)
        check(not [g for g in groups if os.path.exists(g)], "groups left behind: %s" % groups)
        if groups:
            stale = os.path.join(os.path.dirname(groups[0]), "gridarena-%d-stale_1" % runner.pid)
            os.mkdir(stale)
            proc = env.run(env.match_file([{"name": "quiet", "command": [sys.executable, quiet_bot(env)]}],
                                          sandbox=False, turns=1), env.out())
            check(proc.returncode == 0 and not os.path.exists(stale),
                  "a stale group is removed by the next run: %s %s" % (os.path.exists(stale), proc.stderr))
    finally:
        if runner.poll() is None:
            runner.kill()
            runner.wait()


# Answers every TURN with 64 KiB of one-character lines: one "not understood" note per line,
# every line in its transcript.
FLOODER = '''
import sys
lines = []
for line in sys.stdin:
    line = line.rstrip("\\n")
    if line != ".":
        lines.append(line)
        continue
    if lines and lines[0].startswith("INIT"):
        print("1")
    elif lines:
        sys.stdout.write("x\\n" * 32000)
    print(".", flush=True)
    lines = []
'''


def flooder(env):
    folder = os.path.join(env.tmp, "flooder")
    os.makedirs(folder, exist_ok=True)
    os.chmod(folder, 0o755)
    path = os.path.join(folder, "bot.py")
    with open(path, "w") as f:
        f.write(FLOODER)
    return [sys.executable, path]


def case_flood(env):
    """A bot that answers 64 KiB of nonsense every turn gets a transcript of at most io_bytes,
    a few notes per answer and results.json saying what was cut; on a small file system that it
    fills all the same, the runner ends with status 1 and a results.json that reads and says
    why the output is incomplete."""
    out = env.out()
    proc = env.run(env.match_file([{"name": "flood", "command": flooder(env)},
                                   {"name": "quiet", "command": [sys.executable, quiet_bot(env)]}],
                                  sandbox=False, turns=30, limits={"io_bytes": 1 << 20}), out)
    played(proc, out)
    transcript = os.path.join(out, "bots", "flood_1.io")
    check(os.path.getsize(transcript) <= (1 << 20) + 200, "the transcript is cut at io_bytes: %d bytes"
          % os.path.getsize(transcript))
    with open(transcript) as f:
        records = [line for line in f if line.startswith("### turn")]
    check(records[-1].endswith(" transcript cut here at 1048576 bytes, the rest was not kept\n"),
          "the last record says where it was cut: %s" % records[-1])
    notes = [r for r in records if " not understood: " in r and "line " in r]
    answers = [r for r in records if " answered in " in r]
    check(len(notes) <= 20 * len(answers), "at most 20 notes per answer: %d for %d answers"
          % (len(notes), len(answers)))
    check(any(r.endswith(" not understood: 31980 more lines, not listed\n") for r in records),
          "the rest of an answer's notes is counted in one record")
    bots = {b["name"]: b for p in results(out)["players"] for b in p["bots"]}
    check(bots["flood_1"]["cut"][0] == "its transcript was cut at io_bytes = 1048576"
          and "notes past notes_per_answer = 20 were not listed" in bots["flood_1"]["cut"][1],
          "results.json says what was cut: %s" % bots["flood_1"]["cut"])
    check(bots["quiet_1"]["cut"] == [] and results(out)["output"] == {"complete": True, "problem": None},
          "nothing else was cut: %s" % results(out)["output"])

    if os.geteuid() != 0 or not shutil.which("unshare"):
        print("skipped the full disk: making a small file system needs root and unshare")
        return
    small = os.path.join(env.tmp, "small")
    os.makedirs(small)
    out = os.path.join(small, "run")
    match = env.match_file([{"name": "flood", "bots": 3, "command": flooder(env)}],
                           sandbox=False, turns=300)
    # A file system of its own, in a mount namespace of its own, gone with the run: what the
    # runner left in results.json is copied out beside it first.
    proc = subprocess.run(["unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                           'mount -t tmpfs -o size=16m gridarena-full "$0" || exit 99; "$@"; '
                           'status=$?; cp "$0/run/results.json" "$0.json"; '
                           'exit $status',
                           small, env.gridarena, "run", match, *env.server_args(), "--out", out],
                          cwd=env.tmp, env=env.environment(), capture_output=True, text=True,
                          timeout=120, stdin=subprocess.DEVNULL)
    check(proc.returncode == 1, "status 1 on a full disk, not %s:\n%s%s"
          % (proc.returncode, proc.stdout, proc.stderr))
    check("No space left on device" in proc.stderr, proc.stderr)
    with open(small + ".json") as f:
        kept = json.load(f)
    check(kept["completed"] is False and kept["output"]["complete"] is False
          and "No space left on device" in kept["output"]["problem"],
          "results.json says the output is incomplete and why: %s" % kept["output"])
    check(len(kept["players"][0]["bots"]) == 3, "and what became of every bot: %s" % kept)
    check(not env.leftovers(), "nothing of the run is left: %s" % env.leftovers())


# A grandchild that leaves its group, kills its shepherd and then the runner (found by their
# parents' pids in /proc), then writes its own results.json over and over. It says how each
# blow went.
ASSASSIN = '''
        import signal, time
        def parent_of(pid):
            with open("/proc/%%d/stat" %% pid) as f:
                return int(f.read().rsplit(")", 1)[1].split()[1])
        def attack():
            if os.fork() == 0:
                os.setsid()
                if os.fork() != 0:
                    os._exit(0)
                time.sleep(0.1)  # reparented by now
                me = int(os.readlink("/proc/self"))
                shepherd = parent_of(me)
                runner = parent_of(shepherd)
                for who, pid in (("parent", os.getppid()), ("shepherd", shepherd), ("runner", runner)):
                    try:
                        os.kill(pid, signal.SIGKILL)
                        say("sent SIGKILL to the", who)
                    except OSError as e:
                        say("could not signal the", who, type(e).__name__)
                try:
                    with open("/proc/%%d/mem" %% runner, "r+b") as f:
                        say("DID open the runner's memory")
                except OSError as e:
                    say("could not open the runner's memory", type(e).__name__)
                with open(%(pidfile)r, "w") as f:
                    f.write(str(me))
                while True:
                    try:
                        with open(%(results)r, "w") as f:
                            f.write("{\\"evil\\": 99999}")
                    except OSError:
                        pass
                    time.sleep(0.02)
            # The answer waits until the blows are struck.
            while not os.path.exists(%(pidfile)r):
                time.sleep(0.02)
'''


def case_kill_shepherd(env):
    """An unsandboxed bot's grandchild that SIGKILLs its shepherd and the runner and forges
    results.json neither stops the runner nor outlives the match: the runner's results.json is
    the one left. Played as root (with --trust-bots) and, when the test runs as root, as an
    ordinary user too."""
    users = [None]
    if os.geteuid() == 0 and shutil.which("setpriv"):
        users.append(65534)
    for uid in users:
        folder = os.path.join(env.tmp, "as-%s" % (uid or "root"))
        os.makedirs(folder)
        if uid is not None:
            os.chown(folder, uid, uid)
        out = os.path.join(folder, "run")
        pidfile = os.path.join(folder, "assassin.pid")
        bot = env.bot("assassin-%s" % uid, ASSASSIN % {"results": os.path.join(out, "results.json"),
                                                       "pidfile": pidfile})
        # The system's Python, which every user may run.
        python = shutil.which("python3", path="/usr/bin:/bin") or sys.executable
        match = env.match_file([{"name": "assassin", "command": [python, bot]},
                                {"name": "quiet", "command": [python, quiet_bot(env)]}],
                               sandbox=False, turns=40, limits={"turn_ms": 1000})
        runas = [] if uid is None else ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups"]
        proc = subprocess.run(runas + [env.gridarena, "run", match, *env.server_args(), "--out", out],
                              cwd=folder, env=env.environment(), capture_output=True, text=True,
                              timeout=120, stdin=subprocess.DEVNULL)
        who = "as uid %s" % uid if uid is not None else "as root"
        check(proc.returncode == 0, "%s: the runner lived to the end (%s):\n%s%s"
              % (who, proc.returncode, proc.stdout, proc.stderr))
        pid = escaped_pid(pidfile, seconds=1)
        log = bot_log(out, "assassin_1")
        for target in ("parent", "shepherd", "runner"):
            check("sent SIGKILL to the %s" % target in log or "could not signal the %s" % target in log,
                  "%s: the bot tried the %s:\n%s" % (who, target, log))
        # Root's bots have root's rights: only an ordinary user's are kept out of the runner.
        check(uid is None or "could not open the runner's memory PermissionError" in log,
              "%s: %s" % (who, log))
        check(not alive(pid), "%s: the assassin %d is gone when gridarena returns" % (who, pid))
        check("evil" not in json.dumps(results(out)) and statuses(out)["quiet_1"] == "ok",
              "%s: results.json is the runner's: %s" % (who, results(out)))
        check(not env.leftovers(), "%s: nothing of the run is left: %s" % (who, env.leftovers()))


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--gridarena", required=True)
    parser.add_argument("--server")
    parser.add_argument("--map", required=True)
    parser.add_argument("--repo", default=os.path.dirname(os.path.dirname(os.path.dirname(
        os.path.dirname(os.path.abspath(__file__))))))
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    for name in ("gridarena", "server", "map"):
        if getattr(args, name) is not None:
            setattr(args, name, os.path.abspath(getattr(args, name)))
    tmp = tempfile.mkdtemp(prefix="gridarena-attack-")
    os.chmod(tmp, 0o755)
    env = Env(args, tmp)
    try:
        CASES[args.case](env)
    except Failure as e:
        print("FAILED %s: %s" % (args.case, e))
        return 1
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("ok %s" % args.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
