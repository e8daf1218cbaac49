"""The arena as the INIT message describes it, with the questions every bot asks of it:
where a body fits, what blocks sight and bullets, and how to walk from here to there."""

from array import array
from collections import OrderedDict, deque
from typing import Iterable, List, Optional, Sequence, Set

from .constants import COVER, COVER_SIGHT, OBSTACLE, WALL
from .geometry import Point, body_cells, bodies_overlap, distance, distance_squared, trace

NEIGHBOURS = ((1, 0), (-1, 0), (0, 1), (0, -1))


class DistanceField:
    """Steps from each cell to one goal for a 3 x 3 body; cells it cannot walk from are
    missing (``get`` gives the default, ``in`` is false)."""

    def __init__(self, width: int, height: int, steps: "array"):
        self._width = width
        self._height = height
        self._steps = steps

    def get(self, p: Point, default=None):
        x, y = p
        if 0 <= x < self._width and 0 <= y < self._height:
            v = self._steps[y * self._width + x]
            if v >= 0:
                return v
        return default

    def __contains__(self, p: Point) -> bool:
        return self.get(p) is not None

    def __getitem__(self, p: Point) -> int:
        v = self.get(p)
        if v is None:
            raise KeyError(p)
        return v


class Map:
    """Tiles by row: ``tiles[y][x]``. Cells outside the map block everything."""

    def __init__(self, width: int, height: int, tiles: Sequence[Sequence[int]]):
        self.width = width
        self.height = height
        self.tiles = [list(row) for row in tiles]
        self._standable: Optional[List[bool]] = None  # by y * width + x
        self._fields: "OrderedDict[Point, DistanceField]" = OrderedDict()
        self._last_goal: Optional[Point] = None

    def in_bounds(self, p: Point) -> bool:
        return 0 <= p[0] < self.width and 0 <= p[1] < self.height

    def tile(self, p: Point) -> Optional[int]:
        return self.tiles[p[1]][p[0]] if self.in_bounds(p) else None

    def blocks_sight(self, p: Point) -> bool:
        return not self.in_bounds(p) or self.tiles[p[1]][p[0]] == WALL

    def blocks_bullets(self, p: Point) -> bool:
        return self.blocks_sight(p)

    def blocks_movement(self, p: Point) -> bool:
        return not self.in_bounds(p) or self.tiles[p[1]][p[0]] in (WALL, OBSTACLE)

    def fits(self, centre: Point) -> bool:
        """Whether a 3 x 3 body centred here touches no wall, obstacle or map edge."""
        if self._standable is None:
            self._standable = self._compute_standable()
        x, y = centre
        return 0 <= x < self.width and 0 <= y < self.height and \
            self._standable[y * self.width + x]

    def _compute_standable(self) -> List[bool]:
        free = [[not self.blocks_movement((x, y)) for x in range(self.width)]
                for y in range(self.height)]
        rows = [[0 < x < self.width - 1 and r[x - 1] and r[x] and r[x + 1]
                 for x in range(self.width)] for r in free]
        return [0 < y < self.height - 1 and rows[y - 1][x] and rows[y][x] and rows[y + 1][x]
                for y in range(self.height) for x in range(self.width)]

    # Sight and shots.

    def line_of_sight(self, a: Point, b: Point) -> bool:
        """Whether the sight line from a reaches b (b itself may be a wall)."""
        return trace(a, b, self.blocks_sight) == b

    def clear_shot(self, a: Point, b: Point) -> bool:
        """Whether a bullet fired from a at b gets to b without hitting a wall first."""
        return trace(a, b, self.blocks_bullets) == b and not self.blocks_bullets(b)

    def can_see_cell(self, viewer: Point, vision: int, cell: Point) -> bool:
        """Whether a bot at viewer with the given sight radius sees a bot cell at ``cell``."""
        if distance_squared(viewer, cell) > vision * vision:
            return False
        if self.tile(cell) == COVER and distance(viewer, cell) > COVER_SIGHT:
            return False
        return self.line_of_sight(viewer, cell)

    def can_see_bot(self, viewer: Point, vision: int, centre: Point) -> bool:
        """Whether a bot at viewer sees a 3 x 3 bot centred at ``centre``: one of its body
        cells is enough."""
        return any(self.can_see_cell(viewer, vision, c) for c in body_cells(centre))

    # Moving.

    def legal_moves(self, position: Point, others: Iterable[Point] = ()) -> List[Point]:
        """The cells a bot at ``position`` may step to this turn (its own cell first), keeping
        clear of the given bodies of other bots."""
        others = [o for o in others if o != position]
        result = []
        for dx, dy in ((0, 0),) + NEIGHBOURS:
            q = (position[0] + dx, position[1] + dy)
            if self.fits(q) and not any(bodies_overlap(q, o) for o in others):
                result.append(q)
        return result

    def distances_to(self, goal: Point) -> DistanceField:
        """Steps from every cell to ``goal`` for a 3 x 3 body. The last few fields asked for
        are kept, so asking again every turn is cheap."""
        field = self._fields.get(goal)
        if field is None:
            field = self._bfs(goal)
            if len(self._fields) >= 16:
                self._fields.popitem(last=False)
            self._fields[goal] = field
        else:
            self._fields.move_to_end(goal)
        return field

    def _bfs(self, start: Point, stop_at: Optional[Point] = None) -> DistanceField:
        """Breadth-first distances from start; with stop_at, only as far as needed to know
        the distance of stop_at and of its neighbours on the way to start."""
        w, h = self.width, self.height
        steps = array("i", [-1]) * (w * h)
        if self.fits(start):
            standable = self._standable
            stop = -1 if stop_at is None else stop_at[1] * w + stop_at[0]
            first = start[1] * w + start[0]
            steps[first] = 0
            queue = deque([first])
            while queue:
                i = queue.popleft()
                if i == stop:
                    break
                d = steps[i] + 1
                x = i % w
                # Standable cells never touch the edge, so the neighbours are in the map.
                for j in (i + 1 if x + 1 < w else -1, i - 1 if x > 0 else -1, i + w, i - w):
                    if 0 <= j < w * h and steps[j] < 0 and standable[j]:
                        steps[j] = d
                        queue.append(j)
        return DistanceField(w, h, steps)

    def shortest_path(self, start: Point, goal: Point) -> Optional[List[Point]]:
        """The cells of a shortest walk from start to goal (start excluded), or None when a
        3 x 3 body cannot get there."""
        dist = self._bfs(goal, stop_at=start)
        if start not in dist:
            return None
        path, p = [], start
        while p != goal:
            p = min(((p[0] + dx, p[1] + dy) for dx, dy in NEIGHBOURS),
                    key=lambda q: dist.get(q, 1 << 60))
            path.append(p)
        return path

    def step_towards(self, position: Point, goal: Point,
                     others: Iterable[Point] = ()) -> Point:
        """The legal move that brings the bot closest to goal along walkable ground (its own
        cell when no step helps, e.g. when a bot is in the way)."""
        goal = self.nearest_fit(goal)
        field = self._fields.get(goal)
        if field is None:
            # A goal asked for twice in a row (a post to walk to) is worth a whole field; a
            # moving one (a bot to chase) gets a search only as wide as the distance to it.
            if goal == self._last_goal:
                field = self.distances_to(goal)
            else:
                field = self._bfs(goal, stop_at=position)
        self._last_goal = goal
        moves = self.legal_moves(position, others)
        if not moves:
            return position
        far = 1 << 60
        return min(moves, key=lambda q: field.get(q, far))

    def nearest_fit(self, p: Point, max_radius: int = 12) -> Point:
        """The cell nearest to p where a body fits (p itself when it does)."""
        if self.fits(p):
            return p
        best = None
        for r in range(1, max_radius + 1):
            for x in range(p[0] - r, p[0] + r + 1):
                for y in range(p[1] - r, p[1] + r + 1):
                    q = (x, y)
                    if self.fits(q) and (best is None or
                                         distance_squared(q, p) < distance_squared(best, p)):
                        best = q
            if best is not None:
                return best
        return p

    def path_length(self, p: Point, goal: Point) -> int:
        """Steps from p to goal for a 3 x 3 body, -1 when unreachable."""
        return self.distances_to(goal).get(p, -1) if self.in_bounds(p) else -1

    def free_cells(self) -> Set[Point]:
        """Every cell where a body fits."""
        return {(x, y) for y in range(self.height) for x in range(self.width)
                if self.fits((x, y))}
