"""A training environment that steps the real game inside this process.

    from gridarena.env import Arena
    env = Arena(map="maps/duel.bmp", turns=300, bots=3, opponents=["cpp_hunter"], seed=1)
    obs, info = env.reset(seed=7)
    while True:
        orders = {name: policy(o) for name, o in obs.items()}
        obs, reward, terminated, truncated, info = env.step(orders)
        if terminated or truncated:
            break

Exactness. Within a turn the bots act one after another in ascending id, and what a bot's
TURN message shows depends on what the bots before it did in the same turn (they moved, shot,
died). So an observation is only made when the engine reaches that bot: ``obs`` holds the
bot of ours that acts next (one entry), ``step`` takes its orders and plays on, through the
opponents, to the next bot of ours. A turn with k bots of ours is k steps; ``info["turn"]``
says which turn. Every observation is exactly the TURN message a bot program would have read,
and the match is the one ``gridarena run`` plays with the same bots, seed and map.

Rewards follow the same cycle: the reward given with a bot's observation is what its player
scored since that bot last acted (the reward of its previous action); when the match ends every
bot of ours gets what is left.

Orders for a bot are any of: the answer's text lines, the kit's ``Orders``, ``None`` (nothing),
or an action ``(move, act)`` of the small action set (``action_space``): move 0 stay, 1 east,
2 west, 3 south, 4 north (a bot steps one cell along an axis); act 0 nothing, 1 .. K shoot at
the k-th nearest enemy in sight, then one per zone (shoot at its centre), last ping the bot's
own cell. ``obs[name].mask`` marks what is legal this turn.
"""

import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path
from typing import Callable, Dict, List, Optional, Sequence, Tuple, Union

# Said with the interpreter that looked: Debian's python3-numpy serves /usr/bin/python3 only,
# not a python3 of pyenv or a virtual environment that comes first in PATH.
try:
    import numpy as np
except ImportError as error:  # pragma: no cover - depends on the machine
    raise ImportError(f"gridarena.env needs NumPy, which {sys.executable} does not find "
                      "(Debian: apt-get install python3-numpy, for /usr/bin/python3)") from error
try:
    import gridarena_engine as _engine
except ImportError as error:  # pragma: no cover - depends on the machine
    raise ImportError(
        f"gridarena.env needs the compiled engine module gridarena_engine, which "
        f"{sys.executable} does not find: make install puts it where python3 looks; a build "
        "of the repository (make demo or make build) makes it in build/release/python, which "
        "PYTHONPATH must then name (PYTHONPATH=kits/python:build/release/python from the "
        "repository's top folder)") from error

from . import spaces
from .bot import Bot
from .constants import SHOOTER, BotClass
from .messages import Init, Orders, Turn, parse_init, parse_turn
from .world import Map

GRID_CHANNELS: Tuple[str, ...] = _engine.GRID_CHANNELS
STATE_FIELDS: Tuple[str, ...] = _engine.STATE_FIELDS
MOVES = _engine.MOVES

ClassChoice = Union[BotClass, int, Sequence[Union[BotClass, int]],
                    Callable[[str, Init], Union[BotClass, int]]]


class Observation:
    """What one bot sees this turn: ``grid`` (channels x side x side, the bot in the middle),
    ``state`` (its own state, ``STATE_FIELDS``), ``mask`` (legal moves then legal acts), the
    TURN message ``text`` and, parsed from it when first read, the kit's ``turn`` object."""

    __slots__ = ("name", "grid", "state", "mask", "_text", "_turn")

    def __init__(self, name: str, grid, state, mask, text):
        self.name, self.grid, self.state, self.mask, self._text = name, grid, state, mask, text
        self._turn = None

    @property
    def text(self) -> str:
        """The TURN message as the bot received it."""
        if isinstance(self._text, bytes):
            self._text = self._text.decode()
        return self._text

    @property
    def turn(self) -> Turn:
        if self._turn is None:
            self._turn = parse_turn(self.text)
        return self._turn

    @property
    def move_mask(self):
        return self.mask[:MOVES]

    @property
    def act_mask(self):
        return self.mask[MOVES:]

    def __repr__(self):
        return f"Observation({self.name}, turn {int(self.state[12])})"


def observe(view, name: str, text, grid_bytes: bool = False) -> Observation:
    """The observation of a TURN message, from a view that has read it, as a real bot
    (``PolicyBot``) makes it; the environment has the same arrays made by the same code of
    the engine module in one call. With ``grid_bytes`` the grid is uint8 (the same values)."""
    return Observation(name, view.grid(grid_bytes), view.state(), view.mask(), text)


def orders_text(order, act_count: int, orders_of_action) -> str:
    """The answer lines an order stands for; ``orders_of_action(move, act)`` gives those of an
    action."""
    if order is None:
        return ""
    if isinstance(order, str):
        return order
    if type(order) is tuple and len(order) == 2 and type(order[0]) is int \
            and type(order[1]) is int:
        # The common case, without NumPy's conversion.
        if 0 <= order[0] < MOVES and 0 <= order[1] < act_count:
            return orders_of_action(order[0], order[1])
    if isinstance(order, Orders):
        return order.text()
    action = np.asarray(order)
    if action.shape != (2,) or not np.issubdtype(action.dtype, np.integer):
        raise ValueError(f"an order is text, Orders, None or an action (move, act); got {order!r}")
    move, act = int(action[0]), int(action[1])
    if not (0 <= move < MOVES and 0 <= act < act_count):
        raise ValueError(f"action {order!r} out of range: move 0..{MOVES - 1}, "
                         f"act 0..{act_count - 1}")
    return orders_of_action(move, act)


class PolicyBot(Bot):
    """Plays a policy written for the environment as a real bot: each TURN message becomes the
    same ``Observation`` the environment gives, and the policy's order is the answer.

        ga.run(PolicyBot(policy, classes=ga.SHOOTER))"""

    def __init__(self, policy: Callable[[Observation], object], classes: ClassChoice = SHOOTER,
                 radius: int = 10, enemy_slots: int = 4, zone_slots: int = 4,
                 grid_dtype=np.float32):
        super().__init__()
        self.policy = policy
        self.classes = classes
        self.view = _engine.View(radius, enemy_slots, zone_slots)
        self.grid_bytes = _grid_bytes(grid_dtype)

    def answer(self, message: str) -> str:
        keyword = message.split(None, 1)[0] if message.strip() else ""
        if keyword == "INIT":
            self.view.init(message)
        elif keyword == "TURN":
            self.view.turn(message)
            obs = observe(self.view, self.name, message, self.grid_bytes)
            return orders_text(self.policy(obs), self.view.act_count, self.view.orders)
        return super().answer(message)

    def choose_class(self, init: Init):
        return _class_for(self.classes, self.name, init, self.number - 1)


def _grid_bytes(grid_dtype) -> bool:
    """Whether grids are made a byte a cell: float32 (the default) or uint8, which holds every
    value a grid has (0 to 5) in a quarter of the memory."""
    dtype = np.dtype(grid_dtype)
    if dtype not in (np.dtype(np.float32), np.dtype(np.uint8)):
        raise ValueError(f"grid_dtype: float32 or uint8, not {dtype}")
    return dtype == np.uint8


def make_bot(factory: Callable[[], Bot], name: str, bot_id: Optional[int] = None) -> Bot:
    """A kit bot made as a bot program is made: it reads its name (GRIDARENA_BOT) and its id in
    the server (GRIDARENA_BOT_ID) from the environment while it is built (a random bot seeds
    its generator with its name)."""
    told = {"GRIDARENA_BOT": name, "GRIDARENA_BOT_ID": None if bot_id is None else str(bot_id)}
    saved = {key: os.environ.get(key) for key in told}
    try:
        for key, value in told.items():
            if value is None:
                os.environ.pop(key, None)
            else:
                os.environ[key] = value
        bot = factory()
    finally:
        for key, value in saved.items():
            if value is None:
                os.environ.pop(key, None)
            else:
                os.environ[key] = value
    bot.name = name
    return bot


def bot_ids(names: Sequence[str], seed: int) -> Dict[str, int]:
    """The id the server gives each bot of a match with these runner names and seed."""
    return dict(_engine.bot_ids(list(names), int(seed)))


# The runner's own bounds: turns and seeds as a match file takes them, bots per player.
_TURNS = (0, 2**31 - 1)
_SEEDS = (-2**31, 2**31 - 1)
_BOTS = (1, 100)


def _whole(key: str, value, bounds: Tuple[int, int]) -> int:
    """A whole number within bounds, or a ValueError that names the argument (the engine
    module would only say its arguments are incompatible, or try to make a billion bots)."""
    try:
        number = int(value)
    except (TypeError, ValueError):
        raise ValueError(f"{key}: must be a whole number, not {value!r}") from None
    if isinstance(value, bool) or number != value:
        raise ValueError(f"{key}: must be a whole number, not {value!r}")
    low, high = bounds
    if not low <= number <= high:
        raise ValueError(f"{key}: must be between {low} and {high}, not {number}")
    return number


def _is_function(classes) -> bool:
    return callable(classes) and not isinstance(classes, BotClass)


def _class_for(classes: ClassChoice, name: str, init: Optional[Init], index: int) -> int:
    if _is_function(classes):
        choice = classes(name, init)
    elif isinstance(classes, (list, tuple)):
        if not classes:
            raise ValueError("classes: an empty list gives no bot a class")
        choice = classes[index % len(classes)]
    else:
        choice = classes
    number = choice.id if isinstance(choice, BotClass) else choice
    if isinstance(number, bool) or not isinstance(number, (int, np.integer)) \
            or not 1 <= number <= 4:
        raise ValueError(f"classes: {name}'s class must be 1 to 4 (SHOOTER, HEALER, BOMBER, "
                         f"MINER), not {choice!r}")
    return int(number)


# Who answers a seat.
_OURS, _POLICY, _BOT, _RANDOM, _PROGRAM = range(5)


def _word(text: str) -> str:
    """A player name from free text: letters, digits and underscores."""
    return re.sub(r"[^A-Za-z0-9_]", "", text) or "player"


def _engine_dirs() -> List[Path]:
    """Where the compiled sample bots are: beside the module in a build, else installed."""
    here = Path(_engine.__file__).resolve().parent
    # A build keeps them in bin/ beside python/; an install in libexec/gridarena/ of the prefix
    # whose lib/python3*/dist-packages holds the module.
    dirs = [here.parent / "bin", here.parents[2] / "libexec" / "gridarena"]
    if os.environ.get("GRIDARENA_BOTS"):
        dirs.insert(0, Path(os.environ["GRIDARENA_BOTS"]))
    for prefix in ("/usr/local", "/usr"):
        dirs.append(Path(prefix) / "libexec" / "gridarena")
    return dirs


def resolve_command(spec: str) -> List[str]:
    """The argument vector of an opponent program: a command line, whose first word is a
    path, a program in PATH, or the name of a compiled sample bot (cpp_hunter, ...)."""
    words = shlex.split(spec)
    if not words:
        raise ValueError("an empty opponent command")
    first = words[0]
    if os.sep not in first and shutil.which(first) is None:
        for folder in _engine_dirs():
            if (folder / first).is_file():
                words[0] = str(folder / first)
                break
    return words


class Arena:
    """One match of the real engine at a time, stepped from Python (see the module's text).

    map        the map file (.bmp)
    turns      turns of a match
    bots       how many bots of ours (named NAME_1 .. NAME_k)
    opponents  a list of players, each: "random" (played in this process, a random legal
               action), "self" (our policy plays it too: its bots come in ``obs``), a command
               line (a program run as ``gridarena run`` runs it, with the same limits), a
               callable policy (Observation -> order) or a kit ``Bot`` (a class or a factory
               called once per bot); or a pair (player, number of bots), or a dict
               {"play": player, "bots": n, "name": its player name}
    classes    our bots' class: one, a list (per bot), or a function (name, Init) -> class
    reward     None: the score our player made; or a function (previous Observation or None,
               Observation or None, events) -> float
    grid_dtype float32, or uint8: the same grids (every value is 0 to 5) in a quarter of the
               memory, made faster
    answer_bytes  the answer size limit (the runner's): a longer answer is refused, three in
               a row stop the bot
    """

    metadata = {"render_modes": ["html"]}

    def __init__(self, map: str, turns: int = 300, bots: int = 1,
                 opponents: Sequence = ("random",), seed: int = 0, classes: ClassChoice = SHOOTER,
                 name: str = "agent", reward: Optional[Callable] = None, radius: int = 10,
                 enemy_slots: int = 4, zone_slots: int = 4, init_ms: Optional[int] = 2000,
                 turn_ms: Optional[int] = 200, memory_mb: Optional[int] = 1024,
                 answer_bytes: int = 65536, grid_dtype=np.float32, keep_frames: bool = True,
                 keep_log: bool = True, keep_replies: bool = False):
        if int(bots) < 1:
            raise ValueError("bots: at least one bot of ours")
        turns, bots, seed = (_whole("turns", turns, _TURNS), _whole("bots", bots, _BOTS),
                             _whole("seed", seed, _SEEDS))
        if not Path(map).is_file():
            raise ValueError(f"map: no such file: {map}")
        self.map_file = str(Path(map).resolve())
        self.turns, self.bots, self.seed = int(turns), int(bots), int(seed)
        self.classes, self.reward_fn = classes, reward
        if not _is_function(classes):  # a function's choices are checked as it makes them
            for index in range(max(1, len(classes)) if isinstance(classes, (list, tuple)) else 1):
                _class_for(classes, f"{name}_{index + 1}", None, index)
        self._shape = dict(radius=int(radius), enemy_slots=int(enemy_slots),
                           zone_slots=int(zone_slots))
        self._grid_bytes = _grid_bytes(grid_dtype)
        self._limits = dict(init_ms=init_ms, turn_ms=turn_ms, memory_mb=memory_mb,
                            answer_bytes=int(answer_bytes))
        self._keep = dict(keep_frames=keep_frames, keep_log=keep_log, keep_replies=keep_replies)
        self._players = self._plan_players(_word(name), list(opponents))
        side = 2 * self._shape["radius"] + 1
        self.act_count = 1 + self._shape["enemy_slots"] + self._shape["zone_slots"] + 1
        self.observation_space = spaces.Dict({
            "grid": spaces.Box(0, 5, (len(GRID_CHANNELS), side, side),
                               np.uint8 if self._grid_bytes else np.float32),
            "state": spaces.Box(-np.inf, np.inf, (len(STATE_FIELDS),), np.float32),
            "mask": spaces.Box(0, 1, (MOVES + self.act_count,), np.uint8),
        })
        self.action_space = spaces.MultiDiscrete([MOVES, self.act_count])
        self.agents: List[str] = [n for p in self._players if p["kind"] == _OURS
                                  for n in p["names"]]
        self.possible_agents = list(self.agents)
        self._match = None
        self._pending: Optional[str] = None
        self._over = True
        # The grids' terrains, shared with the other matches of a VectorArena.
        self._terrains = None
        # Every seat with arrays is ours (no Python opponents): a TURN the engine stops at
        # after an action is one of ours, read in the same call as the action.
        self._views_ours = all(p["kind"] not in (_BOT, _POLICY) for p in self._players)

    # -- set-up -------------------------------------------------------------------------

    def _plan_players(self, ours: str, opponents: list) -> List[dict]:
        players = [{"name": ours, "kind": _OURS, "count": self.bots, "what": None}]
        for entry in opponents:
            count, named = self.bots, None
            if isinstance(entry, tuple) and len(entry) == 2 and isinstance(entry[1], int):
                entry, count = entry
            elif isinstance(entry, dict):
                entry, count, named = entry["play"], int(entry.get("bots", count)), \
                    entry.get("name")
            if count < 1:
                raise ValueError(f"opponent {entry!r}: at least one bot")
            count = _whole(f"opponent {entry!r}: bots", count, _BOTS)
            if isinstance(entry, str) and entry == "random":
                players.append({"name": "random", "kind": _RANDOM, "count": count, "what": None})
            elif isinstance(entry, str) and entry == "self":
                players.append({"name": "self", "kind": _OURS, "count": count, "what": None})
            elif isinstance(entry, str):
                command = resolve_command(entry)
                # Named after its script rather than its interpreter, when it has one.
                files = [w for w in command if os.path.isfile(w)]
                players.append({"name": _word(Path(files[-1] if files else command[0]).stem),
                                "kind": _PROGRAM, "count": count, "what": command})
            elif isinstance(entry, type) and issubclass(entry, Bot):
                players.append({"name": _word(entry.__name__), "kind": _BOT, "count": count,
                                "what": entry})
            elif isinstance(entry, Bot):
                raise ValueError("a kit Bot opponent is given as its class or a factory (each "
                                 "bot of the player needs its own)")
            elif callable(entry):
                players.append({"name": _word(getattr(entry, "__name__", "policy")),
                                "kind": _POLICY, "count": count, "what": entry})
            else:
                raise ValueError(f"an opponent is \"random\", \"self\", a command line, a "
                                 f"callable or a kit Bot class; got {entry!r}")
            if named is not None:
                players[-1]["name"] = _word(str(named))
        taken = set()
        for player in players:
            base, k = player["name"], 1
            while player["name"] in taken:
                k += 1
                player["name"] = f"{base}{k}"
            taken.add(player["name"])
            player["names"] = [f"{player['name']}_{i}" for i in range(1, player["count"] + 1)]
        return players

    def reset(self, seed: Optional[int] = None, options: Optional[dict] = None):
        """Starts a match (the seed shuffles the players and seeds the random opponents) and
        plays up to the first turn of a bot of ours: (obs, info). ``info`` holds the INIT facts:
        the map (the kit's ``Map``), zones, spawns and each bot's class and player (unless
        ``options={"init_facts": False}``, which saves reading the map's text)."""
        if seed is not None:
            self.seed = _whole("seed", seed, _SEEDS)
        self.close()
        names = [n for p in self._players for n in p["names"]]
        self._player_by_name = {n: p["name"] for p in self._players for n in p["names"]}
        self.ids = bot_ids(names, self.seed)
        programs, viewed, randoms = [], [], []
        self._kind, self._handler = {}, {}
        for player in self._players:
            for name in player["names"]:
                kind = player["kind"]
                self._kind[name] = kind
                if kind == _PROGRAM:
                    programs.append((name, player["what"], os.getcwd()))
                elif kind == _RANDOM:
                    randoms.append(name)
                else:
                    viewed.append(name)
                if kind == _BOT:
                    self._handler[name] = make_bot(player["what"], name, self.ids.get(name))
                elif kind == _POLICY:
                    self._handler[name] = player["what"]
        self._match = _engine.Match(names, self.map_file, self.turns, self.seed,
                                    programs=programs, viewed=viewed, random_bots=randoms,
                                    terrains=self._terrains, **self._shape, **self._limits,
                                    **self._keep)
        self._seat = {name: i for i, name in enumerate(self._match.seats)}
        self._names = list(self._match.seats)
        self._views = [_SeatView(self._match, seat) for seat in range(len(self._names))]
        self._init_texts: Dict[str, bytes] = {}
        self._classes: Dict[str, int] = {}
        self._last_obs: Dict[str, Observation] = {}
        self._score_at: Dict[str, int] = {}
        self._counts = {name: (0, 0, 0, 0, 0, False) for name in self.agents}
        self._deaths_seen = {p["name"]: 0 for p in self._players}
        self._over = False
        self._pending = None
        pending = self._play_on()
        obs = self._observation(pending)
        info = self._info([])
        if (options or {}).get("init_facts", True):
            info.update(self._init_facts())
        return obs, info

    def _init_facts(self) -> dict:
        inits = {name: parse_init(text.decode()) for name, text in self._init_texts.items()}
        facts = {"inits": inits, "classes": dict(self._classes),
                 "agents": list(self.agents), "players": [p["name"] for p in self._players]}
        first = next((i for i in inits.values() if i.map is not None), None)
        if first is not None:
            facts["map"] = Map(first.map.width, first.map.height, first.map.tiles)
            facts["zones"], facts["spawns"] = first.zones, first.spawns
        return facts

    # -- playing ------------------------------------------------------------------------

    def _play_on(self, asked=False) -> Optional[str]:
        """Answers everyone but our bots' TURNs until one of ours must act; its name, or None
        at the end of the match. ``asked`` is the question the match has already come to."""
        match = self._match
        while True:
            if asked is False:
                asked = match.advance()
            if asked is None:
                self._over = True
                return None
            seat, init = asked
            name = self._names[seat]
            kind = self._kind[name]
            if kind == _OURS:
                if not init:
                    self._pending = name
                    return name
                # Read as objects only when asked for: a map's text is long.
                text = match.text(seat)
                self._init_texts[name] = text
                index = int(name.rsplit("_", 1)[1]) - 1
                init_message = parse_init(text.decode()) if _is_function(self.classes) else None
                self._classes[name] = _class_for(self.classes, name, init_message, index)
                match.answer(f"{self._classes[name]}\n")
            elif kind == _BOT:
                match.answer(self._handler[name].answer(match.text(seat).decode()))
            elif init:
                match.answer(f"{SHOOTER.id}\n")
            else:
                view = self._views[seat]
                obs = observe(view, name, match.text(seat), self._grid_bytes)
                match.answer(orders_text(self._handler[name](obs), self.act_count, view.orders))
            asked = False

    def _observation(self, name: Optional[str], shown=None,
                     scores: Optional[dict] = None) -> Dict[str, Observation]:
        """The observation of ``name``; ``shown`` its (grid, state, mask, text) when read
        already."""
        if name is None:
            self._shown = None
            return {}
        if shown is None:
            # The arrays and the message in one call: what observe() reads from a view.
            shown = self._match.observe(self._seat[name], self._grid_bytes)
        self._shown = Observation(name, *shown)
        # A bot's rewards count from its first turn.
        if name not in self._score_at:
            if scores is None:
                scores = self._match.scores()
            self._score_at[name] = scores.get(self._player_by_name[name], 0)
        return {name: self._shown}

    def step(self, orders):
        """Takes the orders of the bot that was shown (a dict {name: order}, or the order alone)
        and plays on to the next bot of ours: (obs, reward, terminated, truncated, info)."""
        if self._match is None:
            raise RuntimeError("call reset() before step()")
        if self._over:
            raise RuntimeError("the match is over; call reset() to start another")
        name = self._pending
        if isinstance(orders, dict):
            if len(orders) != 1 or name not in orders:
                self._check_orders(orders, name)
            order = orders[name]
        else:
            order = orders
        seat = self._seat[name]
        self._last_obs[name] = self._shown
        shown, acted, turn = None, None, None
        if type(order) is tuple and len(order) == 2 and type(order[0]) is int \
                and type(order[1]) is int and 0 <= order[0] < MOVES \
                and 0 <= order[1] < self.act_count:
            # An action: answered and played on to the next question inside the module.
            if self._views_ours:
                # With what the step reads next, in the same call, when that is a TURN.
                asked, shown, scores, acted, turn = self._match.step_action(
                    seat, order[0], order[1], self._grid_bytes)
                if shown is None:
                    pending = self._play_on(asked)
                else:
                    pending = self._pending = self._names[asked[0]]
            else:
                pending = self._play_on(self._match.play_action(seat, order[0], order[1]))
        else:
            self._match.answer(orders_text(order, self.act_count, self._views[seat].orders))
            pending = self._play_on()
        if shown is None:
            # The step went on past what step_action read, or took another path.
            acted, turn = None, None
            obs = self._observation(pending)
            scores = self._match.scores()
        else:
            obs = self._observation(pending, shown, scores)
        # The reward of the bot shown next is that of its previous action; at the end every
        # bot gets what is left.
        if pending is not None:
            reward = {pending: self._reward(pending, self._shown, scores)}
        else:
            reward = {n: self._reward(n, None, scores) for n in self._last_obs}
        info = self._info([name], scores, acted, turn)
        if self._over:
            info["final_scores"] = self._match.final_scores()
            info["programs"] = self._match.programs()
        return obs, reward, self._over, False, info

    def _check_orders(self, orders: dict, name: str) -> None:
        unknown = [k for k in orders if k not in self._seat or self._kind.get(k) != _OURS]
        if unknown:
            raise ValueError(f"no bot of ours is named {unknown[0]!r} (ours: "
                             f"{', '.join(self.agents)})")
        others = [k for k in orders if k != name]
        if others:
            raise ValueError(f"{others[0]!r} is not asked to act now: {name!r} is (bots act "
                             f"one at a time, in the engine's order)")
        raise ValueError(f"no orders for {name!r}, the bot asked to act")

    def _reward(self, name: str, obs: Optional[Observation], scores: dict) -> float:
        player = self._player_by_name[name]
        score = scores.get(player, 0)
        change = score - self._score_at.get(name, score)
        self._score_at[name] = score
        if self.reward_fn is None:
            return float(change)
        _, not_understood, refused, deaths, _, _ = self._match.stats(self._seat[name])
        previous = self._last_obs.get(name)
        health_lost = 0.0
        if previous is not None and obs is not None:
            health_lost = max(0.0, float(previous.state[2] - obs.state[2]))
        team_deaths = self._match.deaths(player)
        enemy_deaths = sum(self._match.deaths(p["name"]) for p in self._players
                           if p["name"] != player)
        events = {"score_change": change, "score": score, "deaths": deaths,
                  "team_deaths": team_deaths, "enemy_deaths": enemy_deaths,
                  "health_lost": health_lost, "refused": refused,
                  "not_understood": not_understood}
        return float(self.reward_fn(previous, obs, events))

    def _info(self, acted: List[str], scores: Optional[dict] = None, stats=None,
              turn: Optional[int] = None) -> dict:
        """The step's info; ``stats`` those of the one bot acted, ``turn`` the match's, when
        read already."""
        info = {"turn": self._match.turn if turn is None else turn,
                "scores": self._match.scores() if scores is None else scores, "orders": {}}
        for name in acted:
            now = self._match.stats(self._seat[name]) if stats is None else stats
            before = self._counts[name]
            info["orders"][name] = {"not_understood": now[1] - before[1],
                                    "refused": now[2] - before[2],
                                    "too_large": now[4] - before[4]}
            self._counts[name] = now
        info["bot"] = self._pending if not self._over else None
        return info

    # -- looking at it --------------------------------------------------------------------

    def bot_stats(self) -> Dict[str, dict]:
        """Per bot of ours, since the match began: turns, answer lines not understood, orders
        refused, deaths, answers refused for their size (``too_large``) and whether the bot
        was stopped for it (``stopped``: three in a row, as the runner stops a program)."""
        out = {}
        for name in self.agents:
            turns, not_understood, refused, deaths, too_large, stopped = \
                self._match.stats(self._seat[name])
            out[name] = {"turns": turns, "not_understood": not_understood, "refused": refused,
                         "deaths": deaths, "too_large": too_large, "stopped": stopped}
        return out

    def frames(self) -> List[str]:
        """The observer frames so far, one JSON text each (what replay.jsonl holds)."""
        return list(self._match.frames()) if self._match is not None else []

    def record(self, path) -> Path:
        """Writes the match so far as a run folder that ``gridarena view`` opens."""
        if self._match is None:
            raise RuntimeError("nothing to record: call reset() first")
        folder = Path(path)
        folder.mkdir(parents=True, exist_ok=True)
        with open(folder / "replay.jsonl", "w", encoding="utf-8", newline="\n") as out:
            for frame in self._match.frames():
                out.write(frame + "\n")
        (folder / "server.log").write_bytes(self._match.log())
        (folder / "results.json").write_text(json.dumps(self._results(), indent=2) + "\n")
        return folder

    def _results(self) -> dict:
        """What the run's results.json says: the players with their scores and ranks, and what
        became of each bot, in the runner's words (bots answered here never time out or crash,
        but their answers may be refused or not understood)."""
        scores = self._match.final_scores() or self._match.scores()
        programs = self._match.programs()

        def status(name):
            if name in programs:
                return programs[name]["status"]
            if name not in self._seat:
                return "ok"
            _, not_understood, _, _, too_large, stopped = self._match.stats(self._seat[name])
            return "killed" if stopped else "invalid answers" if too_large or not_understood \
                else "ok"

        players = []
        for player in self._players:
            bots = [{"name": n, "status": status(n)} for n in player["names"]]
            players.append({"name": player["name"], "score": int(scores.get(player["name"], 0)),
                            "bots": bots})
        for player in players:
            player["rank"] = 1 + sum(other["score"] > player["score"] for other in players)
        players.sort(key=lambda p: p["rank"])
        return {"seed": self.seed, "turns": self.turns, "map": self.map_file,
                "completed": self._over, "players": players}

    def render(self) -> str:
        """The viewer's one-file HTML of the match so far (for a notebook cell)."""
        gridarena = _gridarena_program()
        with tempfile.TemporaryDirectory(prefix="gridarena-render-") as work:
            folder = self.record(Path(work) / "run")
            page = Path(work) / "match.html"
            result = subprocess.run([gridarena, "view", str(folder), "--export", str(page)],
                                    capture_output=True, text=True)
            if result.returncode != 0:
                raise RuntimeError(f"gridarena view --export failed: {result.stderr.strip()}")
            return page.read_text(encoding="utf-8")

    def close(self) -> None:
        """Ends the match at once (its programs are stopped)."""
        # The seats' views hold the match too.
        self._match, self._views = None, []
        self._over = True


class _SeatView:
    """A seat's arrays, read from the match, in the shape of a kit ``View``."""

    __slots__ = ("match", "seat")

    def __init__(self, match, seat: int):
        self.match, self.seat = match, seat

    def grid(self, grid_bytes: bool = False):
        return self.match.grid(self.seat, grid_bytes)

    def state(self):
        return self.match.state(self.seat)

    def mask(self):
        return self.match.mask(self.seat)

    def orders(self, move: int, act: int) -> str:
        return self.match.orders(self.seat, move, act)


def _gridarena_program() -> str:
    found = os.environ.get("GRIDARENA") or shutil.which("gridarena")
    if not found:
        beside = Path(_engine.__file__).resolve().parent.parent / "bin" / "gridarena"
        found = str(beside) if beside.is_file() else None
    if not found:
        raise RuntimeError("render needs the gridarena program (in PATH, or named by GRIDARENA)")
    return found


class VectorArena:
    """n matches stepped together, as Gymnasium's vector environments are: one row per match,
    the bot of ours that acts next in each (``bots()`` names them, ``infos["seat"]`` numbers
    them). A match that ends starts again at once; ``infos["final_scores"]`` maps the rows
    that ended to their final scores.

    With opponents that are random, programs or "self" and a fixed choice of classes, the n
    matches step inside the engine module on ``threads`` threads (all cores by default)
    without Python in between; with Python opponents or a class function each match steps in
    turn. Rewards are what our player scored since the match's previous step. With
    ``copy=False`` the observation arrays are the batch's own, overwritten by the next step."""

    def __init__(self, n: int, threads: Optional[int] = None, copy: bool = True, **arena):
        if int(n) < 1:
            raise ValueError("n: at least one match")
        seed = int(arena.pop("seed", 0))
        self.envs = [Arena(seed=seed + i, **arena) for i in range(int(n))]
        self.n, self.copy = int(n), copy
        first = self.envs[0]
        self.single_observation_space = first.observation_space
        self.single_action_space = first.action_space
        self.action_space = spaces.Box(0, max(MOVES, first.act_count) - 1, (self.n, 2), np.int64)
        kinds = {p["kind"] for p in first._players}
        self.fast = kinds <= {_OURS, _RANDOM, _PROGRAM} and not _is_function(first.classes)
        self._threads = int(threads or os.cpu_count() or 1)
        # Made at the first reset, when the matches are there.
        self._batch = None
        terrains = _engine.Terrains()
        for env in self.envs:
            env._terrains = terrains
        shape = first.observation_space
        self._grids = np.zeros((self.n,) + shape["grid"].shape, shape["grid"].dtype)
        self._states = np.zeros((self.n,) + shape["state"].shape, np.float32)
        self._masks = np.zeros((self.n,) + shape["mask"].shape, np.uint8)
        self._seats = np.zeros(self.n, np.int64)
        self._ended = np.zeros(self.n, np.uint8)
        self._matches = [None] * self.n
        # What the last match each row finished left: {"frames": [...], "final_scores": {...}}.
        self.finished = [None] * self.n

    def _start(self, i: int, seed: Optional[int] = None, first_time: bool = False) -> dict:
        env = self.envs[i]
        obs, info = env.reset(seed=seed, options={"init_facts": first_time})
        match = env._match
        self._matches[i] = match
        if self._batch is not None:
            self._batch.replace(i, match)
        match.set_team(env._players[0]["name"])
        match.team_reward()
        for name in env.agents:
            index = int(name.rsplit("_", 1)[1]) - 1
            choice = env._classes.get(name) or _class_for(env.classes, name, None, index)
            match.fix_class(env._seat[name], choice)
        self._write(i, obs)
        return info

    def _write(self, i: int, obs: Dict[str, Observation]) -> None:
        if not obs:
            self._seats[i] = -1
            return
        (name, o), = obs.items()
        self._grids[i], self._states[i], self._masks[i] = o.grid, o.state, o.mask
        self._seats[i] = self.envs[i]._seat[name]

    def _observations(self) -> dict:
        # Without copy the arrays are the batch's own, written over by the next step.
        if not self.copy:
            return {"grid": self._grids, "state": self._states, "mask": self._masks}
        return {"grid": self._grids.copy(), "state": self._states.copy(),
                "mask": self._masks.copy()}

    def _next_seed(self, i: int) -> int:
        # Each row's next match is another one; rows never play the same seed.
        return self.envs[i].seed + self.n

    def bots(self) -> List[str]:
        """The bot each row shows: the one of ours that acts next in that match."""
        return [env._names[int(seat)] for env, seat in zip(self.envs, self._seats)]

    def reset(self, seed: Optional[int] = None, options: Optional[dict] = None):
        """(observations, infos); ``infos["matches"]`` holds each match's reset info."""
        infos = [self._start(i, None if seed is None else seed + i, True) for i in range(self.n)]
        if self.fast and self._batch is None:
            self._batch = _engine.Batch(self._matches, self._threads)
        return self._observations(), {"seat": self._seats.copy(), "matches": infos}

    def step(self, actions):
        """Takes one action (move, act) per row: (observations, rewards, terminated, truncated,
        infos)."""
        actions = np.asarray(actions)
        if actions.shape != (self.n, 2) or actions.dtype.kind not in "iu":
            raise ValueError(f"actions: an integer array of shape ({self.n}, 2), one (move, act) "
                             f"per match")
        if self._batch is None and self.fast:
            raise RuntimeError("call reset() before step()")
        finals = {}
        if self.fast:
            # With copy the batch writes new arrays, which are the caller's; without, its own.
            if self.copy:
                grids, states, masks = (np.empty_like(self._grids), np.empty_like(self._states),
                                        np.empty_like(self._masks))
            else:
                grids, states, masks = self._grids, self._states, self._masks
            rewards = np.empty(self.n, np.float32)
            # A match that ends starts again inside the batch.
            self._batch.step(actions, grids, states, masks, self._seats, rewards, self._ended,
                             self.n)
            terminated = self._ended.astype(bool)
            if terminated.any():
                for i in np.flatnonzero(terminated).tolist():
                    env, match = self.envs[i], self._matches[i]
                    env.seed = match.seed
                    finals[i] = match.previous_final_scores()
                    self.finished[i] = {"frames": match.previous_frames(),
                                        "final_scores": finals[i]}
            infos = {"seat": self._seats.copy(), "final_scores": finals}
            return ({"grid": grids, "state": states, "mask": masks}, rewards, terminated,
                    np.zeros(self.n, bool), infos)
        else:
            rewards = np.zeros(self.n, np.float32)
            ended = []
            for i, env in enumerate(self.envs):
                team = env._players[0]["name"]
                before = env._match.scores().get(team, 0)
                obs, _, done, _, info = env.step((int(actions[i, 0]), int(actions[i, 1])))
                rewards[i] = env._match.scores().get(team, 0) - before
                if done:
                    ended.append(i)
                    finals[i] = info["final_scores"]
                    self.finished[i] = {"frames": env.frames(), "final_scores": finals[i]}
                    self._start(i, self._next_seed(i))
                else:
                    self._write(i, obs)
        terminated = np.zeros(self.n, bool)
        terminated[list(ended)] = True
        infos = {"seat": self._seats.copy(), "final_scores": finals}
        return self._observations(), rewards, terminated, np.zeros(self.n, bool), infos

    def close(self) -> None:
        """Ends every match at once (their programs are stopped)."""
        # The batch holds its matches too: without it they end with their Arenas.
        self._batch = None
        self._matches = [None] * self.n
        for env in self.envs:
            env.close()
