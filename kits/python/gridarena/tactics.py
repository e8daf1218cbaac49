"""Building blocks the sample bots share: where to stand in the zones and where to aim."""

from typing import List, Optional, Sequence

from .geometry import Point, body_cells, chebyshev, distance, distance_squared, round_cell
from .messages import SeenBot, Zone
from .world import Map


def zone_value(zones: Sequence[Zone], centre: Point) -> int:
    """Points per turn a lone bot centred here would earn: a body counts for every zone
    disc that holds at least one of its cells."""
    total = 0
    for z in zones:
        r2 = z.radius * z.radius
        if any(distance_squared(c, z.position) <= r2 for c in body_cells(centre)):
            total += z.points
    return total


def hold_cells(game_map: Map, zones: Sequence[Zone], start: Point) -> List[Point]:
    """Cells worth holding, best first: the most points per turn, then the shortest walk
    from start. Cells a body cannot reach from start are left out."""
    field = game_map.distances_to(game_map.nearest_fit(start))
    scored = []
    seen = set()
    for z in zones:
        reach = z.radius + 1
        for x in range(z.x - reach, z.x + reach + 1):
            for y in range(z.y - reach, z.y + reach + 1):
                c = (x, y)
                if c in seen or c not in field:
                    continue
                seen.add(c)
                value = zone_value(zones, c)
                if value > 0:
                    scored.append((-value, field[c], c))
    scored.sort()
    return [c for _, _, c in scored]


def hold_cell(game_map: Map, zones: Sequence[Zone], start: Point, index: int = 0) -> Optional[Point]:
    """The index-th best cell among the best cells that lie far enough apart for bodies
    not to touch, so that team mates each get their own place in the zone."""
    picks: List[Point] = []
    for c in hold_cells(game_map, zones, start):
        if all(chebyshev(c, p) > 2 for p in picks):
            picks.append(c)
            if len(picks) > index:
                return picks[index]
    return picks[-1] if picks else None


def velocity(bot: SeenBot, previous: Sequence[SeenBot]) -> Point:
    """How a bot moved since the previous turn, guessed from the nearest bot of the same
    player and class that was one step away or less (bots carry no ids in TURN)."""
    best = None
    for p in previous:
        if p.player == bot.player and p.class_id == bot.class_id and \
                chebyshev(p.position, bot.position) <= 1:
            if best is None or distance_squared(p.position, bot.position) < \
                    distance_squared(best.position, bot.position):
                best = p
    if best is None:
        return (0, 0)
    return (bot.x - best.x, bot.y - best.y)


def aim_at(shooter: Point, target: Point, moving: Point = (0, 0), speed: float = 6.0) -> Point:
    """Where to shoot to hit a target that keeps moving by ``moving`` per turn. A bullet
    first flies in the turn after the shot, so the target gets one extra step."""
    if speed <= 0 or moving == (0, 0):
        aim = target
    else:
        t = 1.0 + distance(shooter, target) / speed
        for _ in range(2):
            guess = (target[0] + moving[0] * t, target[1] + moving[1] * t)
            t = 1.0 + distance(shooter, guess) / speed
        aim = round_cell(target[0] + moving[0] * t, target[1] + moving[1] * t)
    return target if aim == shooter else aim


def nearest(origin: Point, bots: Sequence[SeenBot]) -> Optional[SeenBot]:
    return min(bots, key=lambda b: distance_squared(origin, b.position), default=None)
