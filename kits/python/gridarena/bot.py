"""The base class of a bot program and the loop that talks to the runner.

The runner writes each INIT or TURN message to standard input followed by a line holding
a single "."; the bot answers with its lines followed by a line holding a single ".".
Standard output is the protocol, so everything a bot wants to say goes to ``log``."""

import os
import sys
import traceback
from typing import IO, Iterable, List, Optional, Union

from .constants import CLASSES, SHOOTER, BotClass
from .geometry import Point
from .messages import (Bullet, Init, MyBot, Orders, Ping, ProtocolError, SeenBot, SpawnPoint,
                       Turn, Zone, parse_init, parse_turn)
from .world import Map

RED = 0xFF0000
GREEN = 0x00FF00
BLUE = 0x0000FF
YELLOW = 0xFFFF00
WHITE = 0xFFFFFF


def log(*parts) -> None:
    """Writes a line to the bot's log (standard error)."""
    print(*parts, file=sys.stderr, flush=True)


def _env_int(name: str) -> Optional[int]:
    try:
        return int(os.environ[name])
    except (KeyError, ValueError):
        return None


class Bot:
    """Override ``choose_class`` (called at every INIT) and ``play`` (called every TURN).

    In ``play`` the bot reads ``me``, ``bots``, ``bullets``, ``pings`` and ``map`` and
    answers by calling ``move``, ``shoot``, ``ping``, ``debug_dot`` and ``debug_line``."""

    def __init__(self):
        self.name = os.environ.get("GRIDARENA_BOT", "bot")
        # The bot's id in the server, as the runner tells it: its place in the turn order and
        # its own line of ``spawns``. None when the bot runs without it (by hand, say).
        self.id: Optional[int] = _env_int("GRIDARENA_BOT_ID")
        self.map: Optional[Map] = None  # kept across respawns; only the first INIT has it
        self.number = 0
        self.player = 0
        self.spawns: List[SpawnPoint] = []
        self.zones: List[Zone] = []
        self.turn = 0
        self.me: Optional[MyBot] = None
        self.bots: List[SeenBot] = []
        self.bullets: List[Bullet] = []
        self.pings: List[Ping] = []
        self._orders = Orders()

    # To override.

    def choose_class(self, init: Init) -> Union[BotClass, int]:
        return SHOOTER

    def play(self) -> None:
        pass

    # What the bot sees.

    @property
    def position(self) -> Point:
        return self.me.position

    @property
    def bot_class(self) -> BotClass:
        return CLASSES[self.me.class_id]

    def enemies(self) -> List[SeenBot]:
        return [b for b in self.bots if b.player != self.player]

    def friends(self) -> List[SeenBot]:
        return [b for b in self.bots if b.player == self.player]

    def others(self) -> List[Point]:
        """Centres of every bot in sight, for keeping clear of them when moving."""
        return [b.position for b in self.bots]

    def my_spawn(self) -> Optional[Point]:
        """The first spawn point of this bot's player: where its team starts."""
        return self.spawns_of(self.player)[0] if self.spawns_of(self.player) else None

    def own_spawn(self) -> Optional[Point]:
        """This bot's own spawn point, where it enters the map every time; None when the
        runner did not say which of the team's it is."""
        if self.id is None or not 0 <= self.id < len(self.spawns):
            return None
        return self.spawns[self.id].position

    def spawns_of(self, player: int) -> List[Point]:
        return [s.position for s in self.spawns if s.player == player]

    def enemy_spawns(self) -> List[Point]:
        return [s.position for s in self.spawns if s.player != self.player]

    # Orders for this turn.

    def move(self, x: Union[int, Point], y: Optional[int] = None) -> None:
        """move(x, y) or move(point): the cell the bot's centre steps to."""
        self._orders.move = _point(x, y)

    def shoot(self, x: Union[int, Point], y: Optional[int] = None) -> None:
        """shoot(x, y) or shoot(point)."""
        self._orders.shoot = _point(x, y)

    def ping(self, x: Union[int, Point], y: Optional[int] = None, value: int = 0) -> None:
        """ping(x, y, value) or ping(point, value)."""
        if isinstance(x, (tuple, list)):
            x, y, value = x[0], x[1], (0 if y is None else y)
        self._orders.ping = (int(x), int(y), int(value))

    def debug_dot(self, x: float, y: float, colour: int = RED) -> None:
        self._orders.dots.append((x, y, colour))

    def debug_line(self, x1: float, y1: float, x2: float, y2: float, colour: int = RED) -> None:
        self._orders.lines.append((x1, y1, x2, y2, colour))

    def log(self, *parts) -> None:
        log(*parts)

    # The protocol.

    def handle_init(self, init: Init) -> str:
        if init.map is not None:
            self.map = Map(init.map.width, init.map.height, init.map.tiles)
        if self.map is None:
            raise ProtocolError("INIT without a map, and no map from an earlier INIT")
        self.turn = init.turn
        self.number, self.player = init.number, init.player
        self.spawns, self.zones = init.spawns, init.zones
        choice = self.choose_class(init)
        class_id = choice.id if isinstance(choice, BotClass) else int(choice)
        return f"{class_id}\n"

    def handle_turn(self, turn: Turn) -> str:
        self.turn = turn.turn
        self.me, self.bots, self.bullets, self.pings = turn.me, turn.bots, turn.bullets, turn.pings
        self._orders = Orders()
        self.play()
        return self._orders.text()

    def answer(self, message: str) -> str:
        """The answer to one message; a failing bot logs why and answers nothing, so that
        one bad turn does not end the match for it."""
        keyword = message.split(None, 1)[0] if message.strip() else ""
        try:
            if keyword == "INIT":
                return self.handle_init(parse_init(message))
            if keyword == "TURN":
                return self.handle_turn(parse_turn(message))
            log(f"{self.name}: unknown message {keyword!r}")
        except Exception:
            log(f"{self.name}: error in turn {self.turn}:\n{traceback.format_exc()}")
            if keyword == "INIT":
                return f"{SHOOTER.id}\n"
        return ""


def _point(x, y) -> Point:
    if y is None:
        return (int(x[0]), int(x[1]))
    return (int(x), int(y))


def messages(stream: IO[str]) -> Iterable[str]:
    """The messages on a stream: the lines up to each line holding a single "."."""
    lines: List[str] = []
    for line in stream:
        line = line.rstrip("\r\n")
        if line == ".":
            yield "".join(text + "\n" for text in lines)
            lines = []
        else:
            lines.append(line)


def run(bot: Bot, stdin: IO[str] = None, stdout: IO[str] = None) -> None:
    """Plays until the runner closes standard input.

    Standard output is the protocol. While the bot plays, ``print()`` and anything else written
    to standard output (by the bot or by a library it calls) goes to standard error, the bot's
    log, so that a stray print cannot corrupt an answer; the answers go to the real output."""
    stdin = stdin or sys.stdin
    if stdout is not None:
        _play(bot, stdin, stdout)
        return
    sys.stdout.flush()
    protocol = os.fdopen(os.dup(sys.stdout.fileno()), "w", encoding="utf-8", newline="\n")
    saved_stdout, saved_fd = sys.stdout, os.dup(1)
    os.dup2(sys.stderr.fileno(), 1)
    sys.stdout = sys.stderr
    try:
        _play(bot, stdin, protocol)
    finally:
        sys.stdout = saved_stdout
        os.dup2(saved_fd, 1)
        os.close(saved_fd)
        protocol.close()


def _play(bot: Bot, stdin: IO[str], stdout: IO[str]) -> None:
    for message in messages(stdin):
        stdout.write(bot.answer(message) + ".\n")
        stdout.flush()
