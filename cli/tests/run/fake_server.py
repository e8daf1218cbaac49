#!/usr/bin/env python3
"""A stand-in for arena-server that speaks the runner framing with simple, fixed rules.

Every bot is asked for a class at turn 0 (INIT), then once per turn (TURN); a bot that
answers "MOVE x y" moves there and scores x points. The opening frame and one frame per turn
go to the observer, then SCORES and END. FAKE_SERVER_MODE=crash:N exits with status 3 at
the start of turn N; FAKE_SERVER_MODE=linger keeps running after END; stop:N stops itself
(SIGSTOP) at the start of turn N; fatal ends at once as the server does with too few spawn
points; flood sends a message that never ends.
"""
import signal
import json
import os
import re
import sys
import time

out = sys.stdout
inp = sys.stdin

# The server's log lines this stand-in writes, by the kind the runner's reader gives them
# (cli/src/run/server_log.hpp). A test holds them to the lines of the real server.
LOG_LINES = {
    "Seed": "Seed: {seed}",
    "Spawning": "Spawning bot {bot} for player {owner}",
    "SendFailed": "Runner could not send data to {bot}",
    "InitFailed": "Bot initialization failed",
    "DiedDuringInit": "Player {bot} died during init",
    "UnreadableClass": "Error in reading bot_class_id from player {bot}",
    "InvalidClass": "Invalid bot class : {number}, spawning failed",
    "TurnHeader": " Turn {turn}",
    "TakingTurn": "Bot {bot} is taking is turn",
    "NoAnswer": "Error in reading response from player {bot}",
    "NotAcknowledged": "Could not send data to observer",
    "Fatal": "FATAL ERROR: There are more bots than spawnpoints.",
}


def log(text):
    sys.stderr.write(text)
    sys.stderr.flush()


def log_line(kind, **fields):
    # A turn's section opens with two empty lines and its header is followed by one; the fatal
    # line has no line end.
    text = LOG_LINES[kind].format(**fields)
    log({"TurnHeader": "\n\n%s\n\n", "Fatal": "%s"}.get(kind, "%s\n") % text)


def read_log_line(text):
    """The kind and the bot of a log line written with LOG_LINES, or None for another line."""
    for kind, words in LOG_LINES.items():
        pattern = re.escape(words)
        for field, value in (("bot", r"(?P<bot>\S+)"), ("owner", r"\S*"), ("seed", r"-?\d+"),
                             ("number", r"\d+"), ("turn", r"\d+")):
            pattern = pattern.replace(re.escape("{%s}" % field), value)
        match = re.fullmatch(pattern, text)
        if match:
            return kind, match.groupdict().get("bot")
    return None


def send(header, body_lines=None, form2=None):
    out.write(header + "\n")
    if form2 is not None:
        out.write(form2 + "\n")
    for line in body_lines or []:
        out.write(line + "\n")
    out.write(".\n")
    out.flush()


def receive():
    status = inp.readline()
    if status == "":
        return "", []
    status = status.rstrip("\n").rstrip("\r")
    body = []
    while True:
        line = inp.readline()
        if line == "":
            break
        line = line.rstrip("\n").rstrip("\r")
        if line == ".":
            break
        body.append(line)
    return status, body


def main():
    mode = os.environ.get("FAKE_SERVER_MODE", "")
    crash_turn = int(mode.split(":")[1]) if mode.startswith("crash:") else None
    stop_turn = int(mode.split(":")[1]) if mode.startswith("stop:") else None
    _, config = receive()
    if mode == "fatal":
        log_line("Seed", seed=1)
        log_line("Fatal")
        sys.exit(1)
    if mode == "flood":
        out.write("TO OBSERVER\n")
        chunk = "x" * 65536
        try:
            while True:
                out.write(chunk)
        except BrokenPipeError:
            sys.exit(1)
    names = config[0].split() if config else []
    words = " ".join(config[1:]).split()
    map_path, turns, seed = words[0], int(words[1]), int(words[2])
    log_line("Seed", seed=seed)
    with open(map_path, "rb") as f:
        log("Map: %d bytes\n" % len(f.read()))
    bots = {}
    for number, name in enumerate(names):
        owner = name.rsplit("_", 1)[0]
        log_line("Spawning", bot=name, owner=owner)
        send("TO PLAYER %s Player init" % name,
             ["INIT 0", "MAP 2", "3 1", "0 4 0", "SPAWN_INFO 2", "%d 0" % (number + 1), "1 0 0",
              "ZONES 0"])
        status, _ = receive()
        if status != "OK":
            log_line("SendFailed", bot=name)
            log_line("InitFailed")
            continue
        send("READ PLAYER %s" % name)
        status, body = receive()
        if status != "OK":
            log_line("DiedDuringInit", bot=name)
            log_line("InitFailed")
            continue
        words = " ".join(body).split()
        if not words or not words[0].lstrip("+-").isdigit():
            log_line("UnreadableClass", bot=name)
            log_line("InitFailed")
            continue
        if int(words[0]) not in (1, 2, 3, 4):
            log_line("InvalidClass", number=int(words[0]))
            continue
        bots[name] = {"owner": owner, "x": number, "y": 0, "id": number}
    scores = {name.rsplit("_", 1)[0]: 0 for name in names}

    def frame(turn, opening):
        listed = [{"name": n, "position": [b["x"], b["y"]], "bot_id": b["id"]}
                  for n, b in sorted(bots.items(), key=lambda kv: kv[1]["id"])]
        if opening:
            body = {"turn": 0, "map": {"width": 3, "height": 1}, "bots": listed, "bullets": None,
                    "pings": None, "zones": [], "scores": None}
        else:
            body = {"turn": turn, "map": None, "bots": listed, "bullets": [], "pings": [],
                    "players": [{"name": p, "score": {"final_score": s}}
                                for p, s in sorted(scores.items())], "debug_draw": []}
        send("TO OBSERVER", form2=json.dumps(body, separators=(",", ":")) + "\n")
        status, _ = receive()
        if status != "OK":
            log_line("NotAcknowledged")

    frame(0, True)
    for turn in range(turns):
        if crash_turn is not None and turn == crash_turn:
            log("fake server: giving up in turn %d\n" % turn)
            sys.exit(3)
        if stop_turn is not None and turn == stop_turn:
            log("fake server: stopping in turn %d\n" % turn)
            os.kill(os.getpid(), signal.SIGSTOP)
        log_line("TurnHeader", turn=turn)
        for name in sorted(bots, key=lambda n: bots[n]["id"]):
            bot = bots[name]
            log_line("TakingTurn", bot=name)
            send("TO PLAYER %s [STARTING TURN %d]" % (name, turn),
                 ["TURN %d" % turn, "MY_BOT 3", "%d %d 1 0" % (bot["x"], bot["y"]), "10", "0",
                  "VISIBLE_BOTS 0", "VISIBLE_BULLETS 0", "PINGS 0"])
            status, _ = receive()
            if status != "OK":
                log_line("SendFailed", bot=name)
                continue
            send("READ PLAYER %s" % name)
            status, body = receive()
            if status != "OK":
                log_line("NoAnswer", bot=name)
                continue
            log("Bot %s answered %s\n" % (name, " | ".join(body)))
            for line in body:
                parts = line.split()
                if len(parts) == 3 and parts[0] == "MOVE":
                    try:
                        bot["x"], bot["y"] = int(parts[1]), int(parts[2])
                        scores[bot["owner"]] += bot["x"]
                    except ValueError:
                        pass
                    break
        frame(turn, False)
    send("SCORES", form2="\n".join("%s %d" % kv for kv in sorted(scores.items())))
    receive()
    send("END")
    if mode == "linger":
        while True:
            time.sleep(1)
    while inp.read(65536):
        pass


if __name__ == "__main__":
    main()
