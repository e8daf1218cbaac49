"""docs/protocol.md against real matches: its examples are what a bot received and answered in
the match it describes, the shell bot written from it plays, its tables of limits and refusals
are what the runner and the server do."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
DOCS = os.path.dirname(HERE)
REPO = os.path.dirname(DOCS)
GRIDARENA = os.path.abspath(os.environ.get("GRIDARENA", os.path.join(REPO, "build", "release", "bin", "gridarena")))
PAGE = os.path.join(DOCS, "protocol.md")
SHELL_BOT = ["sh", os.path.join(DOCS, "examples", "bot.sh")]
MISTAKES_BOT = ["python3", os.path.join(HERE, "mistakes_bot.py")]

# The example match of the page: the shell bot against itself on the examples' map.
EXAMPLE = {"turns": 30, "seed": 3,
           "players": [("north", 1, SHELL_BOT), ("south", 2, SHELL_BOT)]}
# Far beyond what a loaded machine needs, so that no timeout changes the example match.
RELAXED = {"init_ms": 60000, "turn_ms": 30000, "memory_mb": None}


def page():
    with open(PAGE) as f:
        return f.read()


def table(text, name):
    """The body rows of the table after `<!-- table: NAME -->`, as lists of cells."""
    lines = text.split("\n")
    start = lines.index(f"<!-- table: {name} -->") + 1
    columns = len(lines[start].strip("|").split("|"))
    rows = []
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            # Markdown takes a line of text right under a table as one more row.
            if line.strip():
                raise ValueError(f"table {name}: no blank line after it, before {line!r}")
            break
        cells = [cell.strip() for cell in line.strip("|").split("|")]
        if len(cells) != columns:
            raise ValueError(f"table {name}: {len(cells)} cells where the head has {columns}: {line!r}")
        rows.append(cells)
    return rows


def examples(text):
    """(bot, turn, kind, lines) for every `<!-- example: BOT turn N KIND -->` and the code
    block under it."""
    found = []
    for m in re.finditer(r"<!-- example: (\S+) turn (\d+) (INIT|TURN|answer) -->\n```text\n(.*?)```",
                         text, re.S):
        found.append((m[1], int(m[2]), m[3], m[4].splitlines()))
    return found


def record(io_text, map_text=""):
    """A bot's .io record as a list of (header, content lines); the line that stands for the
    run's map (map.txt) is the map's lines."""
    entries = []
    for line in io_text.splitlines():
        if line.startswith("### "):
            entries.append((line[4:], []))
        elif line.startswith("| ") or line == "|":
            entries[-1][1].append(line[2:])
        elif line == "|@ map.txt":
            entries[-1][1].extend(map_text.splitlines())
    return entries


def recorded(entries, turn, kind):
    """The message (INIT, TURN) or the answer of a turn in a bot's record."""
    for i, (header, lines) in enumerate(entries):
        if kind in ("INIT", "TURN") and header == f"turn {turn} received {kind}":
            return lines
        if kind == "answer" and header.startswith(f"turn {turn} answered in ") and \
                entries[i - 1][0] == f"turn {turn} received TURN":
            return lines
    return None


def bot_log_lines(matches, run, name):
    """The lines of a bot's log as it wrote them: the runner stamps each with its turn."""
    return [re.sub(r"^\[turn \d+\] ", "", line)
            for line in matches.read(run, "bots", name + ".log").splitlines()]


class Matches:
    """Plays matches on the examples' map in a temporary folder."""

    def __init__(self, test):
        self.root = tempfile.mkdtemp(prefix="gridarena-protocol-")
        test.addCleanup(shutil.rmtree, self.root, True)
        self.map = os.path.join(self.root, "small.bmp")
        subprocess.run([GRIDARENA, "map", "from-text", os.path.join(DOCS, "examples", "small.txt"),
                        "-o", self.map], check=True, stdout=subprocess.DEVNULL)

    def play(self, name, turns, seed, players, limits=None):
        match = {"map": self.map, "turns": turns, "seed": seed,
                 "players": [{"name": n, "bots": b, "command": c} for n, b, c in players]}
        if limits is not None:
            match["limits"] = limits
        match_file = os.path.join(self.root, name + ".json")
        with open(match_file, "w") as f:
            json.dump(match, f)
        out = os.path.join(self.root, name)
        done = subprocess.run([GRIDARENA, "run", match_file, "--trust-bots", "--out", out], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=600)
        if done.returncode != 0:
            raise AssertionError(f"gridarena run failed ({done.returncode}):\n{done.stdout}\n{done.stderr}")
        return out

    @staticmethod
    def read(folder, *path):
        with open(os.path.join(folder, *path)) as f:
            return f.read()


class ProtocolPage(unittest.TestCase):
    def test_the_examples_are_what_the_example_match_sent_and_received(self):
        matches = Matches(self)
        run = matches.play("example", EXAMPLE["turns"], EXAMPLE["seed"], EXAMPLE["players"], RELAXED)
        found = examples(page())
        self.assertEqual({kind for _, _, kind, _ in found}, {"INIT", "TURN", "answer"})
        for bot, turn, kind, lines in found:
            with self.subTest(bot=bot, turn=turn, kind=kind):
                entries = record(matches.read(run, "bots", bot + ".io"),
                                 matches.read(run, "map.txt"))
                self.assertEqual(recorded(entries, turn, kind), lines)

    def test_the_shell_bot_written_from_the_page_plays_a_match(self):
        matches = Matches(self)
        run = matches.play("shell", EXAMPLE["turns"], EXAMPLE["seed"], EXAMPLE["players"], RELAXED)
        results = json.loads(matches.read(run, "results.json"))
        log = matches.read(run, "server.log")
        for player in results["players"]:
            self.assertGreater(player["score"], 0, player)
            for bot in player["bots"]:
                name = bot["name"]
                self.assertEqual((bot["status"], bot["timeouts"], bot["refused"]), ("ok", 0, 0), bot)
                self.assertIn(f"Bot {name} moved to", log)
                self.assertIn(f"Bot {name} shot at", log)
                self.assertIn(f"Bot {name} pinged at", log)
                # GRIDARENA_BOT names the bot; standard error is its log.
                entries = bot_log_lines(matches, run, name)
                self.assertEqual(entries[0], f"{name} enters the map in turn 0")
                for entry in entries:
                    self.assertRegex(entry, f"^{name} enters the map in turn \\d+$")
        self.assertNotIn("Invalid turn response", log)

    def test_the_environment_variables_are_what_a_bot_finds(self):
        matches = Matches(self)
        rows = table(page(), "environment")
        names = [row[0].strip("`") for row in rows]
        # The bot notes every GRIDARENA_ variable it finds on its standard error, then plays;
        # those the test itself runs with are not the runner's.
        bot = ["sh", "-c", 'env | grep "^GRIDARENA_" | sort >&2; exec "$0" "$1"'] + SHELL_BOT
        run = matches.play("environment", 7, 1234, [("env", 1, bot)], RELAXED)
        found = dict(line.split("=", 1) for line in bot_log_lines(matches, run, "env_1")
                     if line.startswith("GRIDARENA_") and "=" in line)
        told = {k: v for k, v in found.items() if os.environ.get(k) != v}
        self.assertEqual(sorted(told), sorted(names))
        self.assertEqual(told, {"GRIDARENA_BOT": "env_1", "GRIDARENA_BOT_ID": "0",
                                "GRIDARENA_TURNS": "7", "GRIDARENA_SEED": "1234"})

    def test_the_default_limits_are_the_runners(self):
        matches = Matches(self)
        run = matches.play("defaults", 1, 1, [("a", 1, SHELL_BOT)])
        limits = json.loads(matches.read(run, "match.json"))["limits"]
        for name, default, _ in table(page(), "limits"):
            with self.subTest(limit=name):
                self.assertEqual(limits[name.strip("`")], int(default))

    def test_every_refusal_shows_in_the_server_log_as_the_page_says(self):
        matches = Matches(self)
        run = matches.play("mistakes", 12, 5,
                           [("oops", 2, MISTAKES_BOT), ("word", 1, MISTAKES_BOT + ["x"]),
                            ("nine", 1, MISTAKES_BOT + ["9"])],
                           {"init_ms": 60000, "turn_ms": 1000, "memory_mb": None})
        log = matches.read(run, "server.log")
        text = page()
        # A line the game cannot read is noted in the bot's record, as the page shows.
        self.assertIn('### turn 9 line 1 not understood: "move 1 1"',
                      matches.read(run, "bots", "oops_1.io"))
        statuses = {b["name"]: b["status"] for p in json.loads(matches.read(run, "results.json"))["players"]
                    for b in p["bots"]}
        self.assertEqual(statuses, {"oops_1": "invalid answers", "oops_2": "timeout",
                                    "word_1": "lost at INIT", "nine_1": "lost at INIT"})
        section = text[text.index("## Refused orders"):text.index("## The record of a bot")]
        patterns = [row[2].strip("`") for row in table(text, "refusals")]
        carried_out = next(p for p in section.split("\n\n") if p.startswith("Orders that are carried out"))
        patterns += re.findall(r"`(Bot NAME [^`]*)`", carried_out)
        self.assertEqual(len(patterns), 14)
        for pattern in patterns:
            with self.subTest(line=pattern):
                regex = re.escape(pattern)
                for word, value in (("NAME", r"\w+_\d+"), ("NUMBER", r"\d+"), ("VALUE", r"\d+"),
                                    ("X", r"-?\d+"), ("Y", r"-?\d+")):
                    regex = regex.replace(word, value)
                self.assertRegex(log, re.compile("^" + regex + "$", re.M))
        # results.json counts each bot's refused orders by order and reason, as the log has them.
        logged = {}
        for m in re.finditer(r"^Bot (\w+_\d+) (?:failed to (move|shoot): (.+)|tried to ping "
                             r"(outside map) at .*|tried to ping with value \d+ (which is too high))$",
                             log, re.M):
            what = (f"{m[2]}: {m[3]}" if m[2] else
                    "ping: outside the map" if m[4] else "ping: value too high")
            counts = logged.setdefault(m[1], {})
            counts[what] = counts.get(what, 0) + 1
        counted = {b["name"]: b["refused_orders"]
                   for p in json.loads(matches.read(run, "results.json"))["players"]
                   for b in p["bots"] if b["refused_orders"]}
        self.assertEqual(counted, logged)
        self.assertGreaterEqual(len({w for c in counted.values() for w in c}), 4)

    def test_the_statuses_are_the_runners(self):
        # Every status the page names is one the runner writes, and the runner writes no other.
        with open(os.path.join(REPO, "cli", "src", "run", "outcome.cpp")) as f:
            written = set(re.findall(r'\{BotStatus::\w+, "([a-z A-Z]+)"\}', f.read()))
        named = {row[0].strip("`") for row in table(page(), "statuses")}
        self.assertEqual(named, written)

    def test_the_tile_numbers_are_those_of_the_rules_page(self):
        # docs/rules.md's tile table is compared with the server's (docs/tests/rules_test.cpp).
        with open(os.path.join(DOCS, "rules.md")) as f:
            rules = table(f.read(), "tiles")
        self.assertEqual(table(page(), "tiles"), [row[:2] for row in rules])


if __name__ == "__main__":
    unittest.main()
