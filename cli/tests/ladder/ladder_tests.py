#!/usr/bin/env python3
"""Whole-program tests of `gridarena ladder`.

Each case runs the real gridarena (init, serve, submit, verify) with real matches under the
sandbox, and talks to the ladder over HTTP as a browser or a script would.
Usage: ladder_tests.py --gridarena PATH --repo DIR CASE [--matches N --kills K]
"""
import argparse
import http.cookiejar
import json
import os
import pwd
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "tournament"))
from checks import Failure, check, check_equal  # noqa: E402
from leftovers import TAG_VARIABLE, kill_tagged_processes, tagged_processes  # noqa: E402

SKIP = 77


class Skip(Exception):
    pass


def wait_until(condition, seconds, what, details=lambda: ""):
    """Until `condition()` holds; the bound is only there so that a broken ladder ends the test."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.2)
    raise Failure("timed out waiting for %s\n%s" % (what, details()))


class Ladder:
    """One ladder: its folder, its serve process and its address."""

    def __init__(self, env, name, init_args=(), db=None):
        self.env = env
        self.dir = env.path(name)
        self.db = db
        self.proc = None
        self.url = None
        self.log_path = env.path(name + ".serve.log")
        password = env.write("admin-password", "organiser-secret\n")
        args = ["ladder", "init", self.dir, "--name", "Test ladder", "--admin", "boss",
                "--admin-password-file", password, *init_args]
        for flag, value in (("--turns", "30"), ("--check-turns", "8")):
            if flag not in init_args:
                args += [flag, value]
        if db:
            args += ["--db", db]
        done = env.run(args)
        check(done.returncode == 0, "init failed: %s" % done.stderr)

    def serve(self, *extra, workers=2):
        log = open(self.log_path, "a")
        self.proc = subprocess.Popen(
            [self.env.gridarena, "ladder", "serve", self.dir, "--port", "0",
             "--workers", str(workers), *extra],
            stdout=subprocess.PIPE, stderr=log, text=True, env=self.env.environment())
        line = ""
        seen = ""
        while "Serving at" not in line:
            line = self.proc.stdout.readline()
            seen += line
            if line == "":
                raise Failure("serve ended before it served:\n%s%s" % (seen, self.log()))
        self.url = re.search(r"Serving at (http://\S+)", line).group(1)
        # The rest of what serve says goes on to its log.
        self._pump = subprocess.Popen(["cat"], stdin=self.proc.stdout, stdout=log)
        return self

    def log(self):
        try:
            with open(self.log_path) as f:
                return f.read()[-4000:]
        except OSError:
            return ""

    def stop(self, sig=signal.SIGTERM):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(sig)
            self.proc.wait(timeout=120)
            # A ladder asked to stop stops cleanly (a sanitizer build would say otherwise).
            check(sig != signal.SIGTERM or self.proc.returncode == 0,
                  "serve ended with %s on SIGTERM:\n%s" % (self.proc.returncode, self.log()))
        if self.proc:
            self._pump.wait(timeout=30)
        self.proc = None

    def verify(self):
        args = ["ladder", "verify", self.dir] + (["--db", self.db] if self.db else [])
        done = self.env.run(args)
        check(done.returncode == 0, "verify found problems:\n%s%s" % (done.stdout, done.stderr))
        return done.stdout

    def client(self):
        return Client(self.url)


class Client:
    """A browser's view of the ladder: cookies, and the form token on every POST."""

    def __init__(self, url, token=None, tls=None):
        self.url = url.rstrip("/")
        self.jar = http.cookiejar.CookieJar()
        handlers = [urllib.request.HTTPCookieProcessor(self.jar)]
        if tls:
            handlers.append(urllib.request.HTTPSHandler(context=tls))
        self.opener = urllib.request.build_opener(*handlers)
        self.csrf = None
        self.token = token
        self.request("GET", "/")

    def cookie(self, name):
        for c in self.jar:
            if c.name == name:
                return c.value
        return None

    def request(self, method, path, body=None, headers=None, form_token=True, raw=None):
        headers = dict(headers or {})
        data = None
        if raw is not None:
            data, content_type = raw
            headers["Content-Type"] = content_type
        elif body is not None:
            data = json.dumps(body).encode()
            headers["Content-Type"] = "application/json"
        if self.token:
            headers["Authorization"] = "Bearer " + self.token
        if method == "POST" and form_token and "X-CSRF-Token" not in headers:
            headers["X-CSRF-Token"] = self.csrf or self.cookie("ladder_form") or ""
        req = urllib.request.Request(self.url + path, data=data, headers=headers, method=method)
        try:
            with self.opener.open(req, timeout=60) as response:
                return response.status, response.read(), dict(response.headers)
        except urllib.error.HTTPError as e:
            return e.code, e.read(), dict(e.headers)

    def json(self, method, path, body=None, expect=200, **kw):
        status, data, _ = self.request(method, path, body, **kw)
        check(status == expect, "%s %s: %d (expected %d): %s" % (method, path, status, expect,
                                                              data[:300]))
        return json.loads(data) if data else None

    def sign_up(self, name, password="a-good-password", invite=None):
        answer = self.json("POST", "/api/signup", {"name": name, "password": password,
                                                   **({"invite": invite} if invite else {})})
        self.csrf = answer["csrf"]
        return answer

    def log_in(self, name, password):
        answer = self.json("POST", "/api/login", {"name": name, "password": password})
        self.csrf = answer["csrf"]
        return answer

    def upload_to(self, bot, path, competition, expect=201):
        return self.upload(bot, path, expect=expect, extra={"competition": competition})

    def upload(self, bot, path, expect=201, trial=False, file_name=None, extra=None):
        with open(path, "rb") as f:
            content = f.read()
        boundary = "----ladder" + uuid.uuid4().hex
        parts = [("bot", None, bot.encode())]
        for key, value in (extra or {}).items():
            parts.append((key, None, value.encode()))
        if trial:
            parts.append(("trial", None, b"1"))
        parts.append(("file", file_name or os.path.basename(path), content))
        body = b""
        for name, filename, value in parts:
            body += b"--" + boundary.encode() + b"\r\n"
            disposition = 'form-data; name="%s"' % name
            if filename:
                disposition += '; filename="%s"' % filename
            body += b"Content-Disposition: " + disposition.encode() + b"\r\n\r\n" + value + b"\r\n"
        body += b"--" + boundary.encode() + b"--\r\n"
        status, data, _ = self.request(
            "POST", "/api/upload", raw=(body, "multipart/form-data; boundary=" + boundary))
        check(status == expect, "upload of %s: %d (expected %d): %s" % (path, status, expect,
                                                                      data[:400]))
        return json.loads(data)

    def version_state(self, bot_id, number):
        page = self.json("GET", "/api/bots/%d" % bot_id)
        for v in page["versions"]:
            if v["number"] == number:
                return v["state"], v
        return None, None

    def wait_version(self, bot_id, number, states=("ready",), seconds=300):
        def settled():
            state, version = self.version_state(bot_id, number)
            return (state, version) if state in ("ready", "failed", "broken") else None
        state, version = wait_until(settled, seconds, "version %d of bot %d" % (number, bot_id))
        check(state in states, "version %d is %s, not %s: %s" % (number, state, states,
                                                                 version.get("log")))
        return version


class Env:
    def __init__(self, args, tmp):
        self.gridarena = args.gridarena
        self.repo = args.repo
        self.tmp = tmp
        self.args = args
        self.tag = uuid.uuid4().hex

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def write(self, name, text, mode=0o644):
        path = self.path(name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)
        return path

    def environment(self, extra=None):
        env = dict(os.environ, **{TAG_VARIABLE: self.tag})
        env.update(extra or {})
        return env

    def run(self, args, timeout=600, extra_env=None):
        return subprocess.run([self.gridarena, *args], capture_output=True, text=True,
                              timeout=timeout, env=self.environment(extra_env))

    def python_bot(self, name="walker.py"):
        with open(os.path.join(self.repo, "kits/python/examples/random_bot.py")) as f:
            text = f.read().replace("import _path  # noqa: F401  (finds the kit)\n\n", "")
        return self.write(name, text)

    def crashing_bot(self):
        # Answers INIT, then dies in its second turn.
        return self.write("crasher.py", "\n".join([
            "import sys", "n = 0", "for line in sys.stdin:",
            "    if line.strip() != '.':", "        continue",
            "    n += 1",
            "    if n == 1:", "        print('2')",
            "    if n == 3:", "        sys.exit(3)",
            "    print('.', flush=True)", ""]))

    def dead_bot(self):
        # Exits before it answers anything: broken at its check.
        return self.write("dead.py", "import sys\nprint('no INIT for you', file=sys.stderr)\n"
                                     "sys.exit(4)\n")


# -- cases ----------------------------------------------------------------------------------

def case_journey(env):
    """Sign-up, uploads (a Python bot, a broken one, a trial one), test matches, a token and
    submit, the leaderboard moving, the organiser's switches and exports, sign-out; at the end
    the ratings equal a recomputation."""
    journey(env, Ladder(env, "ladder"))


def journey(env, ladder, serve_args=(), verify=True):
    """`verify`: check the ladder at the end; a ladder whose matches another serve plays is
    checked once that one has stopped too."""
    ladder.serve(*serve_args)
    try:
        alice = ladder.client()
        alice.sign_up("alice")
        walker = alice.upload("walker", env.python_bot())
        check_equal(walker["version"]["number"], 1, "first version")
        alice.wait_version(walker["bot"]["id"], 1)
        dead = alice.upload("dead", env.dead_bot())
        broken = alice.wait_version(dead["bot"]["id"], 1, states=("broken",))
        check("no INIT for you" in broken["log"], "the broken version's log: %s" % broken["log"])

        # Matches are played and the leaderboard moves.
        def walker_row():
            board = alice.json("GET", "/api/leaderboard")
            rows = [b for b in board["bots"] if b["name"] == "walker"]
            return rows[0] if rows and rows[0]["matches"] >= 3 else None
        row = wait_until(walker_row, 300, "walker's first matches", ladder.log)
        check(row["rank"] is not None and row["sigma"] < 25 / 3, "walker's row: %s" % row)
        board = alice.json("GET", "/api/leaderboard")
        check("dead" not in [b["name"] for b in board["bots"]], "a broken bot has no rank")

        # A trial version plays test matches only.
        trial = alice.upload("walker", env.python_bot(), trial=True)
        check_equal(trial["version"]["number"], 2, "trial version")
        alice.wait_version(walker["bot"]["id"], 2)
        page = alice.json("GET", "/api/bots/%d" % walker["bot"]["id"])
        check_equal(page["bot"]["current_version"], 1, "the version that plays after a trial")
        tests = alice.json("POST", "/api/test-matches", {"bot": "walker", "count": 2},
                           expect=201)["matches"]

        def tests_done():
            states = [alice.json("GET", "/api/matches/%d" % t)["state"] for t in tests]
            return all(s == "done" for s in states)
        wait_until(tests_done, 300, "the test matches", ladder.log)
        played = alice.json("GET", "/api/matches/%d" % tests[0])
        check_equal([p["name"] for p in played["players"]][0], "walker", "test match's seat")
        check_equal(played["kind"], "test", "test match's kind")
        check(all(p["version"] == 2 for p in played["players"] if p["name"] == "walker"),
              "the test match played the trial version")

        # A token, and submit from a script.
        token = alice.json("POST", "/api/tokens", {"label": "ci"}, expect=201)["token"]
        submitted = env.run(["ladder", "submit", ladder.url, env.python_bot("again.py"),
                             "--token", token, "--bot", "walker", "--wait", "300"])
        check(submitted.returncode == 0, "submit: %s%s" % (submitted.stdout, submitted.stderr))
        check("Uploaded walker version 3" in submitted.stdout, submitted.stdout)
        check("Version 3 is ready and plays rated matches" in submitted.stdout, submitted.stdout)
        refused = env.run(["ladder", "submit", ladder.url, env.python_bot(), "--token",
                           "gat_" + "0" * 64])
        check(refused.returncode == 1 and "refused the upload (401)" in refused.stderr,
              "a wrong token: %s" % refused.stderr)

        # The organiser: pause, resume, re-rate, export.
        boss = ladder.client()
        boss.log_in("boss", "organiser-secret")
        boss.json("POST", "/api/admin/pause")
        check(boss.json("GET", "/api/live")["paused"], "paused")
        boss.json("POST", "/api/admin/resume")
        boss.json("POST", "/api/admin/rerate")
        exported = boss.json("GET", "/api/admin/export/leaderboard.json")
        check({"name", "rating", "mu", "sigma", "matches", "wins", "draws", "losses",
               "mean_score"} <= set(exported["entrants"][0]), "leaderboard.json: %s" % exported)
        status, csv_text, _ = boss.request("GET", "/api/admin/export/matches.csv")
        check(status == 200 and csv_text.decode().startswith(
            "id,map,seed,entrants,scores,ranks,statuses,folder\n"), "matches.csv: %s" % csv_text[:200])

        # A private competition of its own, entered with an invite code.
        boss.json("POST", "/api/admin/competitions", {"name": "class", "title": "The class",
                                                      "maps": ["duel.bmp"], "turns": 20,
                                                      "private": True}, expect=201)
        code = boss.json("POST", "/api/admin/invites", {"competition": "class", "uses": 1},
                         expect=201)["code"]
        outsider = ladder.client()
        outsider.sign_up("carol")
        outsider.json("GET", "/api/leaderboard?competition=class", expect=404)
        outsider.upload_to("intruder", env.python_bot(), "class", expect=404)
        alice.json("POST", "/api/join", {"code": code})
        alice.json("POST", "/api/join", {"code": code}, expect=400)  # used up
        pupil = alice.upload_to("pupil", env.python_bot("pupil.py"), "class")
        alice.wait_version(pupil["bot"]["id"], 1)
        boss.json("POST", "/api/admin/members", {"competition": "class", "user": "carol"})
        rival = outsider.upload_to("rival", env.python_bot("rival.py"), "class")
        outsider.wait_version(rival["bot"]["id"], 1)

        def class_played():
            board = alice.json("GET", "/api/leaderboard?competition=class")
            return all(b["matches"] > 0 for b in board["bots"]) and len(board["bots"]) == 2
        wait_until(class_played, 300, "the private competition's matches", ladder.log)
        main_names = [b["name"] for b in alice.json("GET", "/api/leaderboard")["bots"]]
        check("pupil" not in main_names, "a bot of the private competition in the main one")

        alice.json("POST", "/api/logout")
        alice.csrf = None
        alice.json("GET", "/api/me", expect=401)
    finally:
        ladder.stop()
    if verify:
        out = ladder.verify()
        check("ratings equal a recomputation" in out, out)


def case_hostile(env):
    """Another user tries every author-only and organiser URL and call; a cross-site form
    post, forged or missing form tokens, scripts in names, floods of sign-ins and uploads."""
    ladder = Ladder(env, "ladder").serve()
    try:
        alice = ladder.client()
        alice.sign_up("alice")
        walker = alice.upload("walker", env.python_bot())
        alice.wait_version(walker["bot"]["id"], 1)
        version_id = walker["version"]["id"]
        alice_token = alice.json("POST", "/api/tokens", {"label": "ci"}, expect=201)["token"]
        tests = alice.json("POST", "/api/test-matches", {"bot": "walker"}, expect=201)["matches"]
        wait_until(lambda: alice.json("GET", "/api/matches/%d" % tests[0])["state"] == "done",
                   300, "alice's test match", ladder.log)

        def rated_match():
            page = alice.json("GET", "/api/bots/%d" % walker["bot"]["id"])
            done = [m for m in page["matches"] if m["kind"] == "rated" and m["state"] == "done"]
            return done[0]["id"] if done else None
        rated = wait_until(rated_match, 300, "a rated match of walker", ladder.log)

        bob = ladder.client()
        bob.sign_up("bob")
        anonymous = ladder.client()
        test = tests[0]
        own_bot = "walker_1"
        # (path, status for bob, status for nobody)
        gets = [
            ("/api/versions/%d/source" % version_id, 403, 401),
            ("/matches/%d/viewer/api/io/%s" % (rated, own_bot), 403, 401),
            ("/matches/%d/viewer/api/botlog/%s" % (rated, own_bot), 403, 401),
            ("/api/matches/%d" % test, 404, 404),
            ("/matches/%d/viewer/" % test, 404, 404),
            ("/matches/%d/viewer/api/replay" % test, 404, 404),
            ("/matches/%d/viewer/api/io/%s" % (test, own_bot), 404, 404),
            ("/api/admin", 403, 401),
            ("/api/admin/export/leaderboard.json", 403, 401),
            ("/api/admin/export/matches.csv", 403, 401),
            ("/api/me", 200, 401),
        ]
        for path, for_bob, for_nobody in gets:
            for who, client, expected in (("bob", bob, for_bob), ("nobody", anonymous, for_nobody)):
                status, data, _ = client.request("GET", path)
                check(status == expected, "%s GET %s: %d (expected %d): %s" % (
                    who, path, status, expected, data[:200]))
                check(b"def play" not in data, "%s got source code from %s" % (who, path))
        # Bob's own view of alice's rated match leaves her transcripts out.
        run = bob.json("GET", "/matches/%d/viewer/api/run" % rated)
        check_equal(run["bots"], [], "transcripts listed for bob")
        page = bob.json("GET", "/api/bots/%d" % walker["bot"]["id"])
        check(not page["author"] and all("log" not in v and "file_name" not in v
                                         for v in page["versions"]),
              "bob sees author-only parts of walker's page: %s" % page["versions"])
        check(all(m["kind"] == "rated" for m in page["matches"]), "bob sees alice's test matches")

        posts = [
            ("/api/admin/pause", {}, 403),
            ("/api/admin/resume", {}, 403),
            ("/api/admin/rerate", {}, 403),
            ("/api/admin/invites", {"uses": 5}, 403),
            ("/api/admin/bots/%d/disable" % walker["bot"]["id"], {}, 403),
            ("/api/admin/users/1/disable", {}, 403),
            ("/api/tokens/1/delete", {}, 404),
            ("/api/test-matches", {"bot": "walker"}, 400),
        ]
        for path, body, expected in posts:
            status, data, _ = bob.request("POST", path, body)
            check(status == expected, "bob POST %s: %d (expected %d): %s" % (
                path, status, expected, data[:200]))
            status, data, _ = anonymous.request("POST", path, body)
            check(status in (401, 403), "nobody POST %s: %d" % (path, status))
        bob.upload("walker", env.python_bot(), expect=403)
        check(alice.json("GET", "/api/live")["paused"] is False, "bob paused the ladder")
        # Alice's token still works: bob could not delete it.
        check_equal(Client(ladder.url, token=alice_token).json("GET", "/api/me")["user"]["name"],
                    "alice", "alice's token")

        # A form of another site: alice's cookies go along, the form token cannot.
        for headers in ({"X-CSRF-Token": ""}, {"X-CSRF-Token": "0" * 32},
                        {"X-CSRF-Token": alice.csrf, "Sec-Fetch-Site": "cross-site"}):
            status, data, _ = alice.request("POST", "/api/tokens", {"label": "evil"},
                                            headers=headers)
            check_equal(status, 403, "a cross-site POST with %s" % headers)
        status, _, _ = alice.request("POST", "/api/upload", raw=(b"x", "text/plain"),
                                     form_token=False)
        check_equal(status, 403, "an upload without the form token")
        stranger = Client(ladder.url)
        stranger.jar.clear()
        status, _, _ = stranger.request("POST", "/api/signup", {"name": "mallory",
                                                                "password": "x" * 12},
                                        headers={"X-CSRF-Token": "f" * 32})
        check_equal(status, 403, "a sign-up whose form token is not its cookie's")

        # Names that would be markup are refused; so is a file name that would be.
        for name in ("<script>alert(1)</script>", "a b", "x" * 65, "house"):
            status, data, _ = ladder.client().request("POST", "/api/signup",
                                                      {"name": name, "password": "x" * 12})
            check(status in (400, 409), "sign-up as %r: %d %s" % (name, status, data[:100]))
        bad = alice.upload("<b>bold</b>", env.python_bot(), expect=400)
        check("name" in bad["error"], bad["error"])
        bad = alice.upload("other", env.python_bot(), expect=400,
                           file_name="<img src=x onerror=alert(1)>.py")
        check("may hold only letters" in bad["error"], bad["error"])

        # Uploads: too large, a bomb, a path leaving the folder, a link.
        # The size is refused from the headers, before a byte of the body is read.
        answer = declared_body(ladder.url, "/api/upload", 5 << 20, alice.csrf,
                               alice.cookie("ladder_session"))
        check(answer.startswith("HTTP/1.1 413") and "larger than 4 MiB" in answer,
              "a 5 MiB upload: %s" % answer[:300])
        for archive, says in make_archives(env):
            answer = alice.upload("walker", archive, expect=400)
            check(says in answer["error"], "%s: %s" % (archive, answer["error"]))

        # Every field is checked: a wrong type or value is a 400 that says what is wrong.
        boss = ladder.client()
        boss.log_in("boss", "organiser-secret")
        malformed = [
            (alice, "/api/test-matches", {"bot": "walker", "count": "two"}),
            (alice, "/api/test-matches", {"bot": "walker", "count": 9}),
            (alice, "/api/test-matches", {"bot": "walker", "opponents": "sample_random"}),
            (alice, "/api/test-matches", {"bot": 7}),
            (alice, "/api/tokens", {"label": 12}),
            (alice, "/api/tokens", {"label": "x" * 101}),
            (alice, "/api/join", {"code": ["x"]}),
            (ladder.client(), "/api/signup", {"name": 5, "password": "a-good-password"}),
            (ladder.client(), "/api/login", {"name": "alice", "password": None}),
            (boss, "/api/admin/invites", {"uses": "many"}),
            (boss, "/api/admin/invites", {"uses": 0}),
            (boss, "/api/admin/competitions", {"name": "x", "maps": "duel.bmp"}),
            (boss, "/api/admin/competitions", {"name": "x", "maps": ["duel.bmp"], "players": "two"}),
            (boss, "/api/admin/competitions", {"name": "x", "maps": ["duel.bmp"], "private": "yes"}),
            (boss, "/api/admin/competitions", {"name": "x", "maps": ["../ladder.db"]}),
            (boss, "/api/admin/competitions", {"name": "<x>", "maps": ["duel.bmp"]}),
            (boss, "/api/admin/competitions", {"name": "x", "maps": ["duel.bmp"],
                                               "limits": {"turn_ms": "fast"}}),
        ]
        for client, path, body in malformed:
            status, data, _ = client.request("POST", path, body)
            check(status == 400 and b'"error"' in data,
                  "POST %s %s: %d %s" % (path, body, status, data[:200]))
        status, data, _ = alice.request("POST", "/api/tokens", raw=(b"{not json", "application/json"))
        check(status == 400, "a body that is not JSON: %d %s" % (status, data[:100]))

        # Sign-in floods are held back.
        mallory = ladder.client()
        statuses = [mallory.request("POST", "/api/login", {"name": "alice",
                                                           "password": "wrong-password"})[0]
                    for _ in range(7)]
        check(statuses[:5] == [401] * 5 and statuses[-1] == 429,
              "failed sign-ins: %s" % statuses)
        status, _, headers = mallory.request("POST", "/api/login", {"name": "alice",
                                                                   "password": "a-good-password"})
        check(status == 429 and "Retry-After" in headers,
              "the right password during the hold: %d" % status)
    finally:
        ladder.stop()
    ladder.verify()
    # No secret reached the log.
    log = ladder.log()
    for secret in ("a-good-password", "organiser-secret", alice_token):
        check(secret not in log, "a secret in the ladder's log")


def declared_body(url, path, length, csrf, session):
    """What the ladder answers to headers announcing a body of `length` bytes, none sent."""
    import socket
    host, port = re.match(r"http://([^:/]+):(\d+)", url).groups()
    with socket.create_connection((host, int(port)), timeout=30) as s:
        s.sendall(("POST %s HTTP/1.1\r\nHost: %s:%s\r\nContent-Type: multipart/form-data; "
                   "boundary=x\r\nContent-Length: %d\r\nX-CSRF-Token: %s\r\nCookie: "
                   "ladder_session=%s\r\n\r\n" % (path, host, port, length, csrf, session)).encode())
        # The ladder answers and closes: everything up to the close is the answer.
        answer = b""
        while True:
            piece = s.recv(4096)
            if not piece:
                break
            answer += piece
        return answer.decode(errors="replace")


def make_archives(env):
    """Hostile archives, made with Python's own modules."""
    import io
    import tarfile
    import zipfile
    out = []
    path = env.path("escape.zip")
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("../../evil.py", "x")
    out.append((path, "leaves the bot's folder"))
    path = env.path("link.tar.gz")
    with tarfile.open(path, "w:gz") as t:
        info = tarfile.TarInfo("main.py")
        info.type = tarfile.SYMTYPE
        info.linkname = "/etc/shadow"
        t.addfile(info)
    out.append((path, "links are not accepted"))
    path = env.path("device.tar.gz")
    with tarfile.open(path, "w:gz") as t:
        info = tarfile.TarInfo("main.py")
        info.type = tarfile.CHRTYPE
        info.devmajor, info.devminor = 1, 3
        t.addfile(info)
    out.append((path, "device, pipe or socket"))
    path = env.path("bomb.zip")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("main.py", b"#" * (40 << 20))
    out.append((path, "archive bomb"))
    path = env.path("many.tar.gz")
    with tarfile.open(path, "w:gz") as t:
        for i in range(600):
            data = io.BytesIO(b"x")
            info = tarfile.TarInfo("f%d.py" % i)
            info.size = 1
            t.addfile(info, data)
    out.append((path, "more than 500 files"))
    return out


def case_crash(env):
    """kill -9 of the ladder at random moments while it plays matches, again and again: every
    match is recorded once with its folder, and the ratings equal a recomputation."""
    target, kills = env.args.matches, env.args.kills
    ladder = Ladder(env, "ladder", ["--players", "2", "--turns", "12", "--check-turns", "4"])
    rng = random.Random(int(os.environ.get("LADDER_CRASH_SEED", str(os.getpid()))))
    ladder.serve(workers=3)
    alice = ladder.client()
    alice.sign_up("alice")
    for name in ("a", "b"):
        bot = alice.upload(name, env.python_bot(name + ".py"))
        alice.wait_version(bot["bot"]["id"], 1)

    def rated():
        return alice.json("GET", "/api/live")["played_last_hour"]

    # Uploads go on while the ladder is killed: each is whole or absent afterwards.
    import threading
    uploading = threading.Event()
    uploading.set()
    source = env.python_bot("c.py")

    def keep_uploading(client):
        while uploading.is_set():
            try:
                client.upload("c", source, expect=201)
            except (Failure, OSError):
                time.sleep(0.05)
    for k in range(kills):
        # A moment somewhere in the next stretch of matches.
        goal = rated() + rng.randint(1, max(2, target // kills))
        wait_until(lambda: rated() >= goal, 600, "matches before kill %d" % (k + 1), ladder.log)
        uploader = threading.Thread(target=keep_uploading, args=(alice,))
        uploader.start()
        time.sleep(rng.random() * 0.3)
        ladder.stop(signal.SIGKILL)
        uploading.clear()
        uploader.join()
        uploading.set()
        check(not tagged_running(env, ladder), "processes left after kill -9")
        ladder.serve(workers=3)
        alice = ladder.client()
        alice.log_in("alice", "a-good-password")
    wait_until(lambda: rated() >= target, 900, "%d matches" % target, ladder.log)
    ladder.stop()
    out = ladder.verify()
    check("ratings equal a recomputation" in out, out)
    played = int(re.search(r"\((\d+) rated", out).group(1))
    check(played >= target, "only %d rated matches: %s" % (played, out))


def tagged_running(env, ladder):
    # What the killed serve started (matches, their bots) must be gone with it; the shepherds
    # kill their programs when their owner dies, which takes a moment.
    try:
        wait_until(lambda: not tagged_processes(env.tag), 30, "leftover processes")
        return False
    except Failure:
        return True


class Postgres:
    """A PostgreSQL server of its own in a temporary folder, run as the postgres account (it
    refuses root), on a port nobody else uses; stopped with the test."""

    def __init__(self, root):
        self.root = root
        self.data = os.path.join(root, "data")
        self.port = None
        self.bin = None

    def start(self):
        for candidate in sorted(os.listdir("/usr/lib/postgresql"), reverse=True) \
                if os.path.isdir("/usr/lib/postgresql") else []:
            if os.path.exists(os.path.join("/usr/lib/postgresql", candidate, "bin", "initdb")):
                self.bin = os.path.join("/usr/lib/postgresql", candidate, "bin")
                break
        if self.bin is None:
            raise Skip("PostgreSQL (Debian package postgresql) is not installed")
        os.makedirs(self.root, exist_ok=True)
        runner = []
        if os.geteuid() == 0:
            user = pwd.getpwnam("postgres")
            os.chown(self.root, user.pw_uid, user.pw_gid)
            runner = ["runuser", "-u", "postgres", "--"]
        self.runner = runner
        subprocess.run(runner + [os.path.join(self.bin, "initdb"), "-D", self.data, "-A", "trust",
                                 "-U", "ladder", "--no-sync"],
                       check=True, capture_output=True)
        import socket
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        done = subprocess.run(runner + [
            os.path.join(self.bin, "pg_ctl"), "-D", self.data, "-w", "-l",
            os.path.join(self.root, "server.log"), "-o",
            "-p %d -k %s -c listen_addresses=127.0.0.1 -c fsync=off" % (self.port, self.root),
            "start"], capture_output=True, text=True)
        check(done.returncode == 0, "pg_ctl start: %s%s" % (done.stdout, done.stderr))
        subprocess.run(runner + [os.path.join(self.bin, "createdb"), "-h", "127.0.0.1", "-p",
                                 str(self.port), "-U", "ladder", "ladder"], check=True,
                       capture_output=True)
        return "postgresql://ladder@127.0.0.1:%d/ladder" % self.port

    def stop(self):
        if self.bin and self.port:
            subprocess.run(self.runner + [os.path.join(self.bin, "pg_ctl"), "-D", self.data,
                                          "-m", "fast", "-w", "stop"], capture_output=True)


def case_postgres(env):
    """The same journey on PostgreSQL, with a web front and a match loop in two processes."""
    pg = Postgres(env.path("pg"))
    url = pg.start()
    try:
        ladder = Ladder(env, "ladder", db=url)
        check(not os.path.exists(os.path.join(ladder.dir, "ladder.db")), "a SQLite file on PG")
        # The match loop alone in one process, the pages in the journey's.
        loop_log = env.path("loop.log")
        loop = subprocess.Popen([env.gridarena, "ladder", "serve", ladder.dir, "--no-web",
                                 "--workers", "2"], stdout=open(loop_log, "w"),
                                stderr=subprocess.STDOUT, env=env.environment())
        try:
            wait_until(lambda: "Press Ctrl-C" in open(loop_log).read() or loop.poll() is not None,
                       120, "the match loop to start")
            check(loop.poll() is None, "the match loop ended: %s" % open(loop_log).read())
            second = env.run(["ladder", "serve", ladder.dir, "--no-web"], timeout=60)
            check(second.returncode == 2 and "another gridarena ladder serve plays the matches"
                  in second.stderr, "a second match loop: %s" % second.stderr)
            journey(env, ladder, serve_args=("--no-matches",), verify=False)
            # The organiser re-rates again and again from the web front while the other
            # process records matches: neither loses what the other wrote.
            ladder.serve("--no-matches")
            try:
                boss = ladder.client()
                boss.log_in("boss", "organiser-secret")
                watcher = ladder.client()
                played = watcher.json("GET", "/api/live")["played_last_hour"]
                import threading
                playing = threading.Event()
                playing.set()
                refusals = []

                def keep_rerating():
                    while playing.is_set():
                        status, data, _ = boss.request("POST", "/api/admin/rerate")
                        if status != 200:
                            refusals.append((status, data[:200]))
                rerating = threading.Thread(target=keep_rerating)
                rerating.start()
                try:
                    wait_until(lambda: watcher.json("GET", "/api/live")["played_last_hour"]
                               >= played + 20, 300, "matches while re-rating", ladder.log)
                finally:
                    playing.clear()
                    rerating.join()
                check(refusals == [], "re-ratings refused: %s" % refusals)
            finally:
                ladder.stop()
        finally:
            loop.send_signal(signal.SIGTERM)
            loop.wait(timeout=120)
        check(loop.returncode == 0, "the match loop ended with %s" % loop.returncode)
        out = ladder.verify()
        check("ratings equal a recomputation" in out, out)

        # A ladder that began on SQLite moves to PostgreSQL whole.
        moved = Ladder(env, "moved")
        moved.serve()
        bob = moved.client()
        bob.sign_up("bob")
        bot = bob.upload("walker", env.python_bot())
        bob.wait_version(bot["bot"]["id"], 1)
        wait_until(lambda: bob.json("GET", "/api/live")["played_last_hour"] >= 10, 300,
                   "matches on SQLite", moved.log)
        moved.stop()
        before = moved.verify()
        subprocess.run(pg.runner + [os.path.join(pg.bin, "createdb"), "-h", "127.0.0.1", "-p",
                                    str(pg.port), "-U", "ladder", "moved"], check=True)
        target = "postgresql://ladder@127.0.0.1:%d/moved" % pg.port
        done = env.run(["ladder", "copy-db", moved.dir, "--to", target])
        check(done.returncode == 0 and "the ladder uses" in done.stdout,
              "copy-db: %s%s" % (done.stdout, done.stderr))
        after = moved.verify()
        check_equal(after, before, "the moved ladder's record")
        moved.serve()
        try:
            bob = moved.client()
            bob.log_in("bob", "a-good-password")
            played = bob.json("GET", "/api/live")["played_last_hour"]
            wait_until(lambda: bob.json("GET", "/api/live")["played_last_hour"] > played, 300,
                       "matches on PostgreSQL after the move", moved.log)
        finally:
            moved.stop()
        moved.verify()
        again = env.run(["ladder", "copy-db", moved.dir, "--to", target])
        check(again.returncode != 0, "a second copy into a full database: %s" % again.stdout)
    finally:
        pg.stop()


def case_slurm(env):
    """The journey with the matches played as Slurm jobs on a one-node cluster."""
    if os.geteuid() != 0:
        raise Skip("the one-node Slurm cluster runs its daemons as root")
    from tournament_tests import SlurmCluster
    cluster = SlurmCluster(env.path("cluster"))
    cluster.start()
    try:
        os.environ.update(cluster.env())
        ladder = Ladder(env, "ladder")
        journey(env, ladder, serve_args=("--backend", "slurm"))
        check("Slurm: a batch of" in ladder.log() and "Submitted" in ladder.log(),
              "no match went through Slurm:\n%s" % ladder.log())
    finally:
        cluster.stop()


def case_proxy(env):
    """The README's nginx configuration in front of a ladder, with a certificate of the test's
    own: sign-up, a Secure session cookie, an upload of 3 MiB, and plain HTTP sent to HTTPS."""
    nginx = shutil.which("nginx") or ("/usr/sbin/nginx" if os.path.exists("/usr/sbin/nginx")
                                      else None)
    if not nginx or not shutil.which("openssl"):
        raise Skip("nginx (Debian package nginx-light) or openssl is not installed")
    with open(os.path.join(env.repo, "README.md")) as f:
        readme = f.read()
    config = re.search(r"```nginx\n(.*?)```", readme, re.S).group(1)
    ladder = Ladder(env, "ladder").serve("--behind-proxy")
    prefix = env.path("nginx")
    os.makedirs(os.path.join(prefix, "temp"))
    os.chmod(os.path.join(prefix, "temp"), 0o777)
    cert, key = os.path.join(prefix, "cert.pem"), os.path.join(prefix, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=ladder.example.org", "-keyout", key, "-out", cert],
                   check=True, capture_output=True)
    import socket
    ports = []
    for _ in range(2):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            ports.append(s.getsockname()[1])
    backend = re.search(r"http://127\.0\.0\.1:(\d+)", ladder.url).group(1)
    # Only the addresses change: ports of the test's own, its certificate, the ladder's port.
    config = (config.replace("listen 443 ssl;", "listen 127.0.0.1:%d ssl;" % ports[0])
              .replace("listen 80;", "listen 127.0.0.1:%d;" % ports[1])
              .replace("/etc/letsencrypt/live/ladder.example.org/fullchain.pem", cert)
              .replace("/etc/letsencrypt/live/ladder.example.org/privkey.pem", key)
              .replace("127.0.0.1:8080", "127.0.0.1:" + backend))
    temp = os.path.join(prefix, "temp")
    with open(os.path.join(prefix, "nginx.conf"), "w") as f:
        f.write("daemon off;\nworker_processes 1;\npid %s/nginx.pid;\nerror_log %s/error.log;\n"
                "events {}\nhttp {\naccess_log off;\nclient_body_temp_path %s/body;\n"
                "proxy_temp_path %s/proxy;\nfastcgi_temp_path %s/f;\nuwsgi_temp_path %s/u;\n"
                "scgi_temp_path %s/s;\n%s\n}\n" % (prefix, prefix, temp, temp, temp, temp, temp,
                                                    config))
    proc = subprocess.Popen([nginx, "-p", prefix, "-c", os.path.join(prefix, "nginx.conf")],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        import ssl
        tls = ssl.create_default_context(cafile=cert)
        tls.check_hostname = False

        def up():
            if proc.poll() is not None:
                raise Failure("nginx ended: %s" % proc.stderr.read().decode())
            try:
                with socket.create_connection(("127.0.0.1", ports[0]), timeout=1):
                    return True
            except OSError:
                return False
        wait_until(up, 60, "nginx")
        alice = Client("https://127.0.0.1:%d" % ports[0], tls=tls)
        alice.sign_up("alice")
        session = [c for c in alice.jar if c.name == "ladder_session"]
        check(session and session[0].secure, "the session cookie is not Secure behind HTTPS")
        big = env.python_bot("big.py")
        with open(big, "a") as f:
            f.write("#" * (3 << 20) + "\n")
        walker = alice.upload("walker", big)
        alice.wait_version(walker["bot"]["id"], 1)
        plain = urllib.request.Request("http://127.0.0.1:%d/" % ports[1])

        class NoRedirect(urllib.request.HTTPRedirectHandler):
            def redirect_request(self, *args, **kwargs):
                return None
        try:
            urllib.request.build_opener(NoRedirect).open(plain, timeout=30)
            raise Failure("plain HTTP was served")
        except urllib.error.HTTPError as e:
            check(e.code == 301 and e.headers["Location"].startswith("https://"),
                  "plain HTTP: %d %s" % (e.code, e.headers.get("Location")))
    finally:
        proc.terminate()
        proc.wait(timeout=30)
        ladder.stop()
    ladder.verify()


def case_errors(env):
    """What init, serve and submit refuse, each with a message that says why."""
    password = env.write("pw", "organiser-secret\n")
    short = env.write("short", "short\n")
    os.makedirs(env.path("full"))
    env.write("full/x", "x")
    cases = [
        (["ladder", "init", env.path("a")], 2, "--admin NAME"),
        (["ladder", "init", env.path("b"), "--admin", "boss", "--admin-password-file", short], 2,
         "at least 8 characters"),
        (["ladder", "init", env.path("full"), "--admin", "boss", "--admin-password-file",
          password], 2, "is not empty"),
        (["ladder", "init", env.path("c"), "--admin", "bo ss", "--admin-password-file", password],
         2, "--admin:"),
        (["ladder", "init", env.path("d"), "--admin", "boss", "--admin-password-file", password,
          "--map", env.write("bad.bmp", "not a map")], 2, "cannot be loaded by the server"),
        (["ladder", "init", env.path("e"), "--admin", "boss", "--admin-password-file", password,
          "--signup", "everyone"], 2, "must be open or invite"),
        (["ladder", "serve", env.path("nowhere")], 2, "is not a ladder's folder"),
        (["ladder", "init", env.path("f"), "--admin", "boss", "--admin-password-file", password,
          "--db", "mysql://x/y"], 2, "neither postgresql"),
        (["ladder", "submit", "ftp://x", password, "--token", "t"], 2, "http:// or https://"),
        (["ladder", "submit", "http://127.0.0.1:9", password], 2, "--token"),
        (["ladder", "submit", "http://127.0.0.1:9", password, "--token", "t"], 1, "cannot reach"),
    ]
    for args, status, says in cases:
        done = env.run(args, timeout=120)
        check(done.returncode == status and says in done.stderr,
              "%s: exit %d (expected %d): %s" % (" ".join(args[:3]), done.returncode, status,
                                                 done.stderr))
    # A ladder that cannot sandbox refuses to start, and says why.
    ladder = Ladder(env, "ladder")
    done = env.run(["ladder", "serve", ladder.dir, "--port", "0"], timeout=60,
                   extra_env={"PATH": "/nonexistent"})
    check(done.returncode == 2 and "cannot sandbox" in done.stderr and "bubblewrap" in done.stderr,
          "serve without bubblewrap: %d %s" % (done.returncode, done.stderr))
    closed = env.path("closed")
    os.makedirs(closed, mode=0o700)
    os.chmod(closed, 0o700)
    inside = Ladder(env, "closed/ladder")
    if os.geteuid() == 0:
        done = env.run(["ladder", "serve", inside.dir, "--port", "0"], timeout=60)
        check(done.returncode == 2 and "cannot reach" in done.stderr,
              "serve in a closed folder: %s" % done.stderr)


def case_prompts(env):
    """init in a terminal asks for what its flags left out, asks again after an answer it
    cannot take, and keeps the default for an empty one; the ladder then plays by the answers."""
    import pty
    import select
    leader, follower = pty.openpty()
    folder = env.path("asked")
    proc = subprocess.Popen([env.gridarena, "ladder", "init", folder, "--check-turns", "5"],
                            stdin=follower, stdout=follower, stderr=follower,
                            env=env.environment(), close_fds=True)
    os.close(follower)
    seen = ""

    def answer(prompt, text):
        nonlocal seen
        deadline = time.monotonic() + 120
        while prompt not in seen:
            check(time.monotonic() < deadline and proc.poll() is None,
                  "init did not ask %r; it said: %s" % (prompt, seen))
            if select.select([leader], [], [], 1)[0]:
                seen += os.read(leader, 4096).decode(errors="replace")
        seen = seen[seen.index(prompt) + len(prompt):]
        if text is not None:  # None: only what it says, then its question again
            os.write(leader, (text + "\n").encode())
    arena = os.path.join(env.repo, "maps", "arena4.bmp")
    for prompt, text in [
            ("Name of the ladder [Gridarena ladder]: ", "Asked <ladder>"),
            ("Maps of the pool", env.path("nosuch.bmp")),
            ("There is no file", None),
            ("Maps of the pool", arena),
            ("Turns of a match [300]: ", "many"),
            ("A whole number from 1 to 100000", None),
            ("Turns of a match [300]: ", "25"),
            ("Players in a match [2]: ", "3"),
            ("Bots of each player [1]: ", "0"),
            ("A whole number from 1 to 16", None),
            ("Bots of each player [1]: ", "2"),
            ("Time for each TURN answer, in ms [200]: ", ""),
            ("Time for each INIT answer, in ms [2000]: ", "5000"),
            ("Memory of each bot, in MiB [1024]: ", "256"),
            ("Who may sign up: open or invite [open]: ", "friends"),
            ("open (anyone) or invite", None),
            ("Who may sign up: open or invite [open]: ", "invite"),
            ("A new version's rating: inherit or fresh [inherit]: ", "fresh"),
            ("How far a rating may move between matches (tau) [0.0833333]: ", "nan"),
            ("A number from 0 to 10, please.", None),
            ("How far a rating may move between matches (tau) [0.0833333]: ", "0.05"),
            ("Organiser's account name: ", "boss"),
            ("Organiser's password: ", "organiser-secret"),
            ("The same again: ", "organiser-secret")]:
        answer(prompt, text)
    try:
        while select.select([leader], [], [], 60)[0]:
            seen += os.read(leader, 4096).decode(errors="replace")
    except OSError:  # the terminal closes with init
        pass
    check(proc.wait(timeout=60) == 0, "init failed: %s" % seen)
    os.close(leader)
    check("organiser-secret" not in seen, "the password was echoed: %s" % seen)
    check(sorted(os.listdir(os.path.join(folder, "maps"))) == ["arena4.bmp"],
          "the pool: %s" % os.listdir(os.path.join(folder, "maps")))
    ladder = Ladder.__new__(Ladder)
    ladder.env, ladder.dir, ladder.db, ladder.proc = env, folder, None, None
    ladder.log_path = env.path("asked.serve.log")
    ladder.serve()
    try:
        visitor = ladder.client()
        session = visitor.json("GET", "/api/session")
        check(session["ladder"] == "Asked <ladder>" and session["invite_only"] is True,
              "session: %s" % session)
        competitions = visitor.json("GET", "/api/competitions")["competitions"]
        check([(c["turns"], c["players"]) for c in competitions] == [(25, 3)],
              "competitions: %s" % competitions)
        boss = ladder.client()
        boss.log_in("boss", "organiser-secret")
        rules = [(c["bots"], c["limits"], c["new_versions"], c["tau"])
                 for c in boss.json("GET", "/api/admin")["competitions"]]
        check(rules == [(2, {"init_ms": 5000, "memory_mb": 256}, "fresh", 0.05)],
              "the rules: %s" % rules)
    finally:
        ladder.stop()


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--gridarena", required=True)
    parser.add_argument("--repo", required=True)
    parser.add_argument("--matches", type=int, default=40)
    parser.add_argument("--kills", type=int, default=3)
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    tmp = tempfile.mkdtemp(prefix="gridarena-ladder-")
    # The bots run as nobody, who must reach their folders.
    os.chmod(tmp, 0o755)
    env = Env(args, tmp)
    try:
        CASES[args.case](env)
    except Skip as e:
        print("skipped: %s" % e)
        shutil.rmtree(tmp, ignore_errors=True)
        return SKIP
    except Failure as e:
        print("FAILED %s: %s" % (args.case, e))
        print("(kept %s)" % tmp)
        return 1
    finally:
        kill_tagged_processes(env.tag)
    shutil.rmtree(tmp, ignore_errors=True)
    print("passed: %s" % args.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
