"""Starter kit for Gridarena bots in Python (standard library only, Python 3.9+)."""

# gridarena --version names it.
__version__ = "0.1.0"

from .bot import BLUE, GREEN, RED, WHITE, YELLOW, Bot, log, messages, run
from .constants import (BODY_SIZE, BOMBER, CLASSES, class_by_id, COVER, COVER_SIGHT, EMPTY, HEALER,
                        MAX_PING_VALUE, MINER, OBSTACLE, RESPAWN_DELAY, SHOOTER, SPAWN_POINT,
                        WALL, ZONE_CENTRE, ZONE_RADIUS, BotClass)
from .geometry import (Point, bodies_overlap, body_cells, chebyshev, distance,
                       distance_squared, line_cells, manhattan, round_cell, trace)
from .messages import (Bullet, Init, MyBot, Orders, Ping, ProtocolError, SeenBot, SpawnPoint,
                       Turn, Zone, parse_init, parse_turn)
from .tactics import aim_at, hold_cell, hold_cells, nearest, velocity, zone_value
from .world import DistanceField, Map
