"""INIT and TURN messages as plain objects, and the text of an answer."""

from dataclasses import dataclass, field
from typing import Iterator, List, Optional, Tuple

from .constants import CLASSES, BotClass
from .geometry import Point


class ProtocolError(ValueError):
    """A message that does not have the shape the server writes."""


@dataclass(frozen=True)
class Zone:
    x: int
    y: int
    radius: int
    points: int

    @property
    def position(self) -> Point:
        return (self.x, self.y)


@dataclass(frozen=True)
class SpawnPoint:
    x: int
    y: int
    player: int

    @property
    def position(self) -> Point:
        return (self.x, self.y)


@dataclass
class Init:
    turn: int
    number: int  # this bot's number within its player (the k of NAME_k)
    player: int  # this bot's player (owner index); team mates share it
    spawns: List[SpawnPoint]  # every bot's spawn point in the match
    zones: List[Zone]
    map: Optional["MapData"] = None  # only in the first INIT of a bot


@dataclass
class MapData:
    width: int
    height: int
    tiles: List[List[int]]


@dataclass(frozen=True)
class SeenBot:
    x: int
    y: int
    class_id: int
    player: int

    @property
    def position(self) -> Point:
        return (self.x, self.y)

    @property
    def bot_class(self) -> BotClass:
        return CLASSES[self.class_id]


@dataclass(frozen=True)
class MyBot(SeenBot):
    health: int = 0
    cooldown: int = 0


@dataclass(frozen=True)
class Bullet:
    x: float
    y: float
    step_x: int  # the primitive direction of its line
    step_y: int
    target_x: int
    target_y: int
    speed: float
    lifetime: int
    damage: float
    kind: int  # 1 a bullet, 2 a bomb
    owner: int

    @property
    def is_bomb(self) -> bool:
        return self.kind == 2


@dataclass(frozen=True)
class Ping:
    x: int
    y: int
    value: int
    number: int  # the number of the team mate that pinged

    @property
    def position(self) -> Point:
        return (self.x, self.y)


@dataclass
class Turn:
    turn: int
    me: MyBot
    bots: List[SeenBot]
    bullets: List[Bullet]
    pings: List[Ping]


class _Lines:
    def __init__(self, text: str):
        self._lines = text.split("\n")
        if self._lines and self._lines[-1] == "":
            self._lines.pop()
        self._next = 0

    def take(self) -> str:
        if self._next >= len(self._lines):
            raise ProtocolError("message ends too early")
        line = self._lines[self._next]
        self._next += 1
        return line

    def numbers(self, kind=int) -> List:
        line = self.take()
        try:
            return [kind(v) for v in line.split()]
        except ValueError:
            raise ProtocolError(f"not a line of numbers: {line!r}") from None

    def section(self, keyword: str) -> Iterator[str]:
        header = self.take().split()
        if len(header) != 2 or header[0] != keyword or not header[1].isdigit():
            raise ProtocolError(f"expected section {keyword}, got {' '.join(header)!r}")
        for _ in range(int(header[1])):
            yield self.take()

    def peek_keyword(self) -> Optional[str]:
        if self._next >= len(self._lines):
            return None
        words = self._lines[self._next].split()
        return words[0] if words else None


def _ints(line: str, count: int) -> List[int]:
    try:
        values = [int(v) for v in line.split()]
    except ValueError:
        raise ProtocolError(f"not a line of integers: {line!r}") from None
    if len(values) != count:
        raise ProtocolError(f"expected {count} numbers, got {line!r}")
    return values


def _first_line(lines: _Lines, keyword: str) -> int:
    words = lines.take().split()
    if len(words) != 2 or words[0] != keyword or not words[1].isdigit():
        raise ProtocolError(f"not a {keyword} message")
    return int(words[1])


def parse_init(text: str) -> Init:
    lines = _Lines(text)
    turn = _first_line(lines, "INIT")
    map_data = None
    if lines.peek_keyword() == "MAP":
        rows = list(lines.section("MAP"))
        if not rows:
            raise ProtocolError("MAP section without its size line")
        width, height = _ints(rows[0], 2)
        if len(rows) != height + 1:
            raise ProtocolError(f"MAP says {height} rows but has {len(rows) - 1}")
        tiles = [_ints(r, width) for r in rows[1:]]
        map_data = MapData(width, height, tiles)
    spawn_lines = list(lines.section("SPAWN_INFO"))
    if not spawn_lines:
        raise ProtocolError("SPAWN_INFO section without this bot's line")
    number, player = _ints(spawn_lines[0], 2)
    spawns = [SpawnPoint(*_ints(s, 3)) for s in spawn_lines[1:]]
    zones = [Zone(*_ints(z, 4)) for z in lines.section("ZONES")]
    return Init(turn, number, player, spawns, zones, map_data)


def _bullet(line: str) -> Bullet:
    v = line.split()
    if len(v) != 11:
        raise ProtocolError(f"a bullet line has 11 fields: {line!r}")
    try:
        return Bullet(float(v[0]), float(v[1]), int(v[2]), int(v[3]), int(v[4]), int(v[5]),
                      float(v[6]), int(v[7]), float(v[8]), int(v[9]), int(v[10]))
    except ValueError:
        raise ProtocolError(f"bad bullet line: {line!r}") from None


def parse_turn(text: str) -> Turn:
    lines = _Lines(text)
    turn = _first_line(lines, "TURN")
    mine = list(lines.section("MY_BOT"))
    if len(mine) != 3:
        raise ProtocolError("MY_BOT has 3 lines")
    x, y, class_id, player = _ints(mine[0], 4)
    (health,) = _ints(mine[1], 1)
    (cooldown,) = _ints(mine[2], 1)
    me = MyBot(x, y, class_id, player, health, cooldown)
    bots = [SeenBot(*_ints(b, 4)) for b in lines.section("VISIBLE_BOTS")]
    bullets = [_bullet(b) for b in lines.section("VISIBLE_BULLETS")]
    pings = [Ping(*_ints(p, 4)) for p in lines.section("PINGS")]
    return Turn(turn, me, bots, bullets, pings)


def _number(v: float) -> str:
    return str(int(v)) if float(v).is_integer() else repr(float(v))


@dataclass
class Orders:
    """What a bot answers to one TURN. The server keeps only the first move, shot and
    ping, so setting one again replaces it here."""

    move: Optional[Point] = None
    shoot: Optional[Point] = None
    ping: Optional[Tuple[int, int, int]] = None
    dots: List[Tuple[float, float, int]] = field(default_factory=list)
    lines: List[Tuple[float, float, float, float, int]] = field(default_factory=list)

    def text(self) -> str:
        out = []
        if self.move is not None:
            out.append(f"MOVE {self.move[0]} {self.move[1]}")
        if self.shoot is not None:
            out.append(f"SHOOT {self.shoot[0]} {self.shoot[1]}")
        if self.ping is not None:
            out.append("PING {} {} {}".format(*self.ping))
        for x, y, colour in self.dots:
            out.append(f"DEBUG_DOT {_number(x)} {_number(y)} 0x{colour & 0xFFFFFF:06x}")
        for x1, y1, x2, y2, colour in self.lines:
            out.append(f"DEBUG_LINE {_number(x1)} {_number(y1)} {_number(x2)} {_number(y2)} "
                       f"0x{colour & 0xFFFFFF:06x}")
        return "".join(line + "\n" for line in out)
