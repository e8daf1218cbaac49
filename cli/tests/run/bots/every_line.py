#!/usr/bin/env python3
# Plays so that the server writes each kind of line about a bot; the player's name says how:
# "word" and "nine" answer INIT with no class and a class that does not exist, "gone" ends
# once it has its INIT, "quitter" ends once it has its first TURN. Every other player fights:
# it shoots at the first enemy in sight every turn (the server refuses all but one shot in
# five), pings it, pings where it may not and moves in steps that are too long or fine.
import os
import sys

from botlib import answer, messages

player = os.environ.get("GRIDARENA_BOT", "?").rsplit("_", 1)[0]
for message in messages():
    if message[0].startswith("INIT"):
        if player == "gone":
            sys.exit(0)
        answer({"word": "x", "nine": "9"}.get(player, "1"))
        continue
    if player == "quitter":
        sys.exit(0)
    turn = int(message[0].split()[1])
    x, y, _, me = map(int, message[2].split()[:4])
    sight = message.index(next(line for line in message if line.startswith("VISIBLE_BOTS")))
    seen = [line.split() for line in message[sight + 1:sight + 1 + int(message[sight].split()[1])]]
    enemies = [(int(s[0]), int(s[1])) for s in seen if int(s[3]) != me]
    orders = []
    if enemies:
        orders.append("SHOOT %d %d" % enemies[0])
    orders.append(["PING %d %d 1" % enemies[0] if enemies else "PING 1 1 1", "PING 1 1 5",
                   "PING -1 3 1"][turn % 3])
    move = [(x + 2, y), (x, y + 1), (x, y - 1), None][turn % 4]
    if move:
        orders.append("MOVE %d %d" % move)
    answer(*orders)
