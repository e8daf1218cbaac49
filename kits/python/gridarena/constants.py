"""The game's fixed numbers: bot classes, their shots, and the rules every bot lives by."""

from dataclasses import dataclass


@dataclass(frozen=True)
class BotClass:
    """One of the four bot classes; answer INIT with it (or its ``id``)."""

    id: int
    name: str
    health: int
    vision: int
    cooldown: int
    damage: float
    bullet_speed: float
    bullet_lifetime: int

    @property
    def bullet_range(self) -> float:
        """How far a shot flies before its lifetime ends (a bomb explodes there)."""
        return self.bullet_speed * self.bullet_lifetime


SHOOTER = BotClass(1, "ShooterBot", 15, 26, 5, 4.0, 6.0, 5)
HEALER = BotClass(2, "HealerBot", 20, 36, 3, -2.0, 10.0, 3)
BOMBER = BotClass(3, "BomberBot", 12, 24, 7, 7.0, 5.0, 4)
MINER = BotClass(4, "MinerBot", 26, 14, 6, 11.0, 0.0, 30)

CLASSES = {c.id: c for c in (SHOOTER, HEALER, BOMBER, MINER)}

# Tile numbers of the MAP section.
EMPTY, WALL, OBSTACLE, COVER, SPAWN_POINT, ZONE_CENTRE = range(6)

BODY_SIZE = 3  # every class has a 3 x 3 body centred on its position
RESPAWN_DELAY = 8  # turns between a death and the next INIT
ZONE_RADIUS = 7
MAX_PING_VALUE = 4
COVER_SIGHT = 7.0  # a body cell on cover is seen only from this close
BOMB_BLAST = 1  # a bomb hits the 3 x 3 cells around the cell where it explodes


def class_by_id(class_id: int) -> BotClass:
    """The class of a class number (1 to 4)."""
    return CLASSES[class_id]
