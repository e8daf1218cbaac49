"""Distances and the digital line that sight and bullets follow, exactly as the server traces them."""

import math
from typing import Callable, Iterator, Tuple

Point = Tuple[int, int]

# The server uses this as "no distance limit" when it traces sight lines.
_NO_LIMIT_SQUARED = (1 << 30) ** 2


def distance_squared(a: Point, b: Point) -> int:
    return (a[0] - b[0]) ** 2 + (a[1] - b[1]) ** 2


def distance(a: Point, b: Point) -> float:
    return math.sqrt(distance_squared(a, b))


def manhattan(a: Point, b: Point) -> int:
    return abs(a[0] - b[0]) + abs(a[1] - b[1])


def chebyshev(a: Point, b: Point) -> int:
    return max(abs(a[0] - b[0]), abs(a[1] - b[1]))


def body_cells(centre: Point) -> Iterator[Point]:
    """The 3 x 3 cells a bot covers, x-major like the server lists them."""
    for x in range(centre[0] - 1, centre[0] + 2):
        for y in range(centre[1] - 1, centre[1] + 2):
            yield (x, y)


def bodies_overlap(a: Point, b: Point) -> bool:
    """Whether two 3 x 3 bodies centred on a and b share a cell."""
    return chebyshev(a, b) <= 2


def round_cell(x: float, y: float) -> Point:
    """Rounds a bullet position to its cell; halves go away from zero like the server's."""

    def r(v: float) -> int:
        return int(math.floor(v + 0.5)) if v >= 0 else -int(math.floor(-v + 0.5))

    return (r(x), r(y))


def _sign(v: int) -> int:
    return (v > 0) - (v < 0)


def line_cells(a: Point, b: Point) -> Iterator[Point]:
    """The cells the line from a to b steps onto, without a itself and without the cells
    where it slips diagonally through a corner (those are neither seen nor hit)."""
    dx, dy = b[0] - a[0], b[1] - a[1]
    steps = []
    if dx:
        steps.append((_sign(dx), 0))
    if dy:
        steps.append((0, _sign(dy)))
    period = 0
    if dx and dy:
        g = math.gcd(abs(dx), abs(dy))
        sa, sb = abs(dx) // g, abs(dy) // g
        if sa % 2 == 1 and sb % 2 == 1:
            period = sa + sb
    cx = cy = 0
    for k in range(1, abs(dx) + abs(dy) + 1):
        best = None
        for sx, sy in steps:
            nx, ny = cx + sx, cy + sy
            error = abs(nx * dy - ny * dx)
            if best is None or error < best[0]:
                best = (error, nx, ny)
        _, cx, cy = best
        if cx * cx + cy * cy > _NO_LIMIT_SQUARED:
            return
        if period and k % period == period // 2:
            continue
        yield (a[0] + cx, a[1] + cy)


def trace(a: Point, b: Point, stop: Callable[[Point], bool]) -> Point:
    """Follows the line from a towards b and returns the first cell where ``stop`` holds,
    or b. The stopping cell itself is reached; only what lies behind it is cut off."""
    if a == b or stop(a):
        return a
    for cell in line_cells(a, b):
        if stop(cell):
            return cell
    return b
