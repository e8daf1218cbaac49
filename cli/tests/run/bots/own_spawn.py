#!/usr/bin/env python3
# Finds its own line of SPAWN_INFO through GRIDARENA_BOT_ID and logs it at each INIT; then
# stands still.
import os

from botlib import answer, messages

bot_id = int(os.environ["GRIDARENA_BOT_ID"])
for message in messages():
    if message[0].startswith("INIT"):
        at = message.index(next(line for line in message if line.startswith("SPAWN_INFO")))
        x, y, player = message[at + 2 + bot_id].split()
        own = message[at + 1].split()[1]
        os.write(2, ("id %d spawn %s %s player %s own %s\n" % (bot_id, x, y, player, own)).encode())
        answer("1")
    else:
        answer()
