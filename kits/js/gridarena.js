// Starter kit for Gridarena bots in JavaScript (Node 18 or newer, no dependencies).
//
// The same API as the Python and C++ kits: subclass Bot, override choose_class and play, call
// run(bot). Points are [x, y] arrays. Geometry and sight follow the server exactly.
"use strict";

const fs = require("fs");

const VERSION = "0.1.0";

// ------------------------------------------------------------------------------------------
// The game's fixed numbers

class BotClass {
  constructor(id, name, health, vision, cooldown, damage, bullet_speed, bullet_lifetime) {
    Object.assign(this, { id, name, health, vision, cooldown, damage, bullet_speed, bullet_lifetime });
    Object.freeze(this);
  }

  /** How far a shot flies before its lifetime ends (a bomb explodes there). */
  get bullet_range() {
    return this.bullet_speed * this.bullet_lifetime;
  }
}

const SHOOTER = new BotClass(1, "ShooterBot", 15, 26, 5, 4.0, 6.0, 5);
const HEALER = new BotClass(2, "HealerBot", 20, 36, 3, -2.0, 10.0, 3);
const BOMBER = new BotClass(3, "BomberBot", 12, 24, 7, 7.0, 5.0, 4);
const MINER = new BotClass(4, "MinerBot", 26, 14, 6, 11.0, 0.0, 30);
const CLASSES = { 1: SHOOTER, 2: HEALER, 3: BOMBER, 4: MINER };

// Tile numbers of the MAP section.
const EMPTY = 0, WALL = 1, OBSTACLE = 2, COVER = 3, SPAWN_POINT = 4, ZONE_CENTRE = 5;

const BODY_SIZE = 3; // every class has a 3 x 3 body centred on its position
const RESPAWN_DELAY = 8; // turns between a death and the next INIT
const ZONE_RADIUS = 7;
const MAX_PING_VALUE = 4;
const COVER_SIGHT = 7.0; // a body cell on cover is seen only from this close

const RED = 0xff0000, GREEN = 0x00ff00, BLUE = 0x0000ff, YELLOW = 0xffff00, WHITE = 0xffffff;

/** The class of a class number (1 to 4). */
function class_by_id(class_id) {
  const c = CLASSES[class_id];
  if (c === undefined) throw new RangeError(`no bot class ${class_id}`);
  return c;
}

// ------------------------------------------------------------------------------------------
// Geometry: distances and the digital line that sight and bullets follow

// The server uses this as "no distance limit" when it traces sight lines.
const NO_LIMIT_SQUARED = 2 ** 60;

const same = (a, b) => a[0] === b[0] && a[1] === b[1];

function distance_squared(a, b) {
  return (a[0] - b[0]) ** 2 + (a[1] - b[1]) ** 2;
}

function distance(a, b) {
  return Math.sqrt(distance_squared(a, b));
}

function manhattan(a, b) {
  return Math.abs(a[0] - b[0]) + Math.abs(a[1] - b[1]);
}

function chebyshev(a, b) {
  return Math.max(Math.abs(a[0] - b[0]), Math.abs(a[1] - b[1]));
}

/** The 3 x 3 cells a bot covers, x-major like the server lists them. */
function body_cells(centre) {
  const cells = [];
  for (let x = centre[0] - 1; x <= centre[0] + 1; ++x) {
    for (let y = centre[1] - 1; y <= centre[1] + 1; ++y) cells.push([x, y]);
  }
  return cells;
}

/** Whether two 3 x 3 bodies centred on a and b share a cell. */
function bodies_overlap(a, b) {
  return chebyshev(a, b) <= 2;
}

/** Rounds a bullet position to its cell; halves go away from zero like the server's. */
function round_cell(x, y) {
  const r = (v) => (v >= 0 ? Math.floor(v + 0.5) : -Math.floor(-v + 0.5));
  return [r(x), r(y)];
}

function gcd(a, b) {
  while (b) [a, b] = [b, a % b];
  return a;
}

/** The cells the line from a to b steps onto, without a itself and without the cells where it
 * slips diagonally through a corner (those are neither seen nor hit). */
function line_cells(a, b) {
  const dx = b[0] - a[0], dy = b[1] - a[1];
  const steps = [];
  if (dx) steps.push([Math.sign(dx), 0]);
  if (dy) steps.push([0, Math.sign(dy)]);
  let period = 0;
  if (dx && dy) {
    const g = gcd(Math.abs(dx), Math.abs(dy));
    const sa = Math.abs(dx) / g, sb = Math.abs(dy) / g;
    if (sa % 2 === 1 && sb % 2 === 1) period = sa + sb;
  }
  const cells = [];
  let cx = 0, cy = 0;
  for (let k = 1; k <= Math.abs(dx) + Math.abs(dy); ++k) {
    let best = null;
    for (const [sx, sy] of steps) {
      const nx = cx + sx, ny = cy + sy;
      const error = Math.abs(nx * dy - ny * dx);
      if (best === null || error < best[0]) best = [error, nx, ny];
    }
    [, cx, cy] = best;
    if (cx * cx + cy * cy > NO_LIMIT_SQUARED) break;
    if (period && k % period === Math.floor(period / 2)) continue;
    cells.push([a[0] + cx, a[1] + cy]);
  }
  return cells;
}

/** Follows the line from a towards b and returns the first cell where stop holds, or b. The
 * stopping cell itself is reached; only what lies behind it is cut off. */
function trace(a, b, stop) {
  if (same(a, b) || stop(a)) return a;
  for (const cell of line_cells(a, b)) {
    if (stop(cell)) return cell;
  }
  return b;
}

// ------------------------------------------------------------------------------------------
// Messages

/** A message that does not have the shape the server writes. */
class ProtocolError extends Error {}

const withPosition = (o) => Object.defineProperty(o, "position", { get() { return [this.x, this.y]; } });

function zone(x, y, radius, points) {
  return Object.freeze(withPosition({ x, y, radius, points }));
}

function spawn_point(x, y, player) {
  return Object.freeze(withPosition({ x, y, player }));
}

function seen_bot(x, y, class_id, player, extra = {}) {
  const bot = withPosition({ x, y, class_id, player, ...extra });
  Object.defineProperty(bot, "bot_class", { get() { return class_by_id(this.class_id); } });
  return Object.freeze(bot);
}

class Lines {
  constructor(text) {
    this.lines = text.split("\n");
    if (this.lines.length && this.lines[this.lines.length - 1] === "") this.lines.pop();
    this.next = 0;
  }

  take() {
    if (this.next >= this.lines.length) throw new ProtocolError("message ends too early");
    return this.lines[this.next++];
  }

  section(keyword) {
    const header = words(this.take());
    if (header.length !== 2 || header[0] !== keyword || !/^\d+$/.test(header[1])) {
      throw new ProtocolError(`expected section ${keyword}, got '${header.join(" ")}'`);
    }
    const out = [];
    for (let i = 0; i < Number(header[1]); ++i) out.push(this.take());
    return out;
  }

  peek_keyword() {
    if (this.next >= this.lines.length) return null;
    const w = words(this.lines[this.next]);
    return w.length ? w[0] : null;
  }
}

function words(line) {
  return line.split(/\s+/).filter((w) => w !== "");
}

function ints(line, count) {
  const w = words(line);
  if (!w.every((v) => /^[+-]?\d+$/.test(v))) throw new ProtocolError(`not a line of integers: '${line}'`);
  if (w.length !== count) throw new ProtocolError(`expected ${count} numbers, got '${line}'`);
  return w.map(Number);
}

function first_line(lines, keyword) {
  const w = words(lines.take());
  if (w.length !== 2 || w[0] !== keyword || !/^\d+$/.test(w[1])) {
    throw new ProtocolError(`not a ${keyword} message`);
  }
  return Number(w[1]);
}

/** An INIT message as an object: turn, number, player, spawns, zones and (first INIT only) map. */
function parse_init(text) {
  const lines = new Lines(text);
  const turn = first_line(lines, "INIT");
  let map = null;
  if (lines.peek_keyword() === "MAP") {
    const rows = lines.section("MAP");
    if (!rows.length) throw new ProtocolError("MAP section without its size line");
    const [width, height] = ints(rows[0], 2);
    if (rows.length !== height + 1) throw new ProtocolError(`MAP says ${height} rows but has ${rows.length - 1}`);
    map = { width, height, tiles: rows.slice(1).map((r) => ints(r, width)) };
  }
  const spawnLines = lines.section("SPAWN_INFO");
  if (!spawnLines.length) throw new ProtocolError("SPAWN_INFO section without this bot's line");
  const [number, player] = ints(spawnLines[0], 2);
  const spawns = spawnLines.slice(1).map((s) => spawn_point(...ints(s, 3)));
  const zones = lines.section("ZONES").map((z) => zone(...ints(z, 4)));
  return { turn, number, player, spawns, zones, map };
}

function bullet(line) {
  const v = words(line);
  if (v.length !== 11) throw new ProtocolError(`a bullet line has 11 fields: '${line}'`);
  const n = v.map(Number);
  const isInt = [2, 3, 4, 5, 7, 9, 10];
  if (n.some(Number.isNaN) || isInt.some((i) => !Number.isInteger(n[i]))) {
    throw new ProtocolError(`bad bullet line: '${line}'`);
  }
  const [x, y, step_x, step_y, target_x, target_y, speed, lifetime, damage, kind, owner] = n;
  const b = { x, y, step_x, step_y, target_x, target_y, speed, lifetime, damage, kind, owner };
  Object.defineProperty(b, "is_bomb", { get() { return this.kind === 2; } });
  return Object.freeze(b);
}

/** A TURN message as an object: turn, me, bots, bullets, pings. */
function parse_turn(text) {
  const lines = new Lines(text);
  const turn = first_line(lines, "TURN");
  const mine = lines.section("MY_BOT");
  if (mine.length !== 3) throw new ProtocolError("MY_BOT has 3 lines");
  const [x, y, class_id, player] = ints(mine[0], 4);
  const [health] = ints(mine[1], 1);
  const [cooldown] = ints(mine[2], 1);
  const me = seen_bot(x, y, class_id, player, { health, cooldown });
  const bots = lines.section("VISIBLE_BOTS").map((b) => seen_bot(...ints(b, 4)));
  const bullets = lines.section("VISIBLE_BULLETS").map(bullet);
  const pings = lines.section("PINGS").map((p) => {
    const [px, py, value, number] = ints(p, 4);
    return Object.freeze(withPosition({ x: px, y: py, value, number }));
  });
  return { turn, me, bots, bullets, pings };
}

const hex = (colour) => "0x" + (colour & 0xffffff).toString(16).padStart(6, "0");

/** What a bot answers to one TURN. The server keeps only the first move, shot and ping, so
 * setting one again replaces it here. */
class Orders {
  constructor() {
    this.move = null;
    this.shoot = null;
    this.ping = null;
    this.dots = [];
    this.lines = [];
  }

  text() {
    const out = [];
    if (this.move) out.push(`MOVE ${this.move[0]} ${this.move[1]}`);
    if (this.shoot) out.push(`SHOOT ${this.shoot[0]} ${this.shoot[1]}`);
    if (this.ping) out.push(`PING ${this.ping[0]} ${this.ping[1]} ${this.ping[2]}`);
    for (const [x, y, colour] of this.dots) out.push(`DEBUG_DOT ${x} ${y} ${hex(colour)}`);
    for (const [x1, y1, x2, y2, colour] of this.lines) {
      out.push(`DEBUG_LINE ${x1} ${y1} ${x2} ${y2} ${hex(colour)}`);
    }
    return out.map((l) => l + "\n").join("");
  }
}

// ------------------------------------------------------------------------------------------
// The arena

const NEIGHBOURS = [[1, 0], [-1, 0], [0, 1], [0, -1]];
const FAR = 2 ** 60;

/** Steps from each cell to one goal for a 3 x 3 body; cells it cannot walk from are missing. */
class DistanceField {
  constructor(width, height, steps) {
    this.width_ = width;
    this.height_ = height;
    this.steps_ = steps;
  }

  get(p, fallback = null) {
    const [x, y] = p;
    if (x >= 0 && x < this.width_ && y >= 0 && y < this.height_) {
      const v = this.steps_[y * this.width_ + x];
      if (v >= 0) return v;
    }
    return fallback;
  }

  has(p) {
    return this.get(p) !== null;
  }
}

/** Tiles by row: tiles[y][x]. Cells outside the map block everything. */
class Map {
  constructor(width, height, tiles) {
    this.width = width;
    this.height = height;
    this.tiles = tiles.map((row) => [...row]);
    this.standable_ = null;
    this.fields_ = new globalThis.Map(); // goal key -> field, oldest first
    this.last_goal_ = null;
  }

  in_bounds(p) {
    return p[0] >= 0 && p[0] < this.width && p[1] >= 0 && p[1] < this.height;
  }

  tile(p) {
    return this.in_bounds(p) ? this.tiles[p[1]][p[0]] : null;
  }

  blocks_sight(p) {
    return !this.in_bounds(p) || this.tiles[p[1]][p[0]] === WALL;
  }

  blocks_bullets(p) {
    return this.blocks_sight(p);
  }

  blocks_movement(p) {
    if (!this.in_bounds(p)) return true;
    const t = this.tiles[p[1]][p[0]];
    return t === WALL || t === OBSTACLE;
  }

  /** Whether a 3 x 3 body centred here touches no wall, obstacle or map edge. */
  fits(centre) {
    if (this.standable_ === null) this.standable_ = this.compute_standable_();
    const [x, y] = centre;
    return x >= 0 && x < this.width && y >= 0 && y < this.height && this.standable_[y * this.width + x];
  }

  compute_standable_() {
    const w = this.width, h = this.height;
    const free = [];
    for (let y = 0; y < h; ++y) {
      const row = [];
      for (let x = 0; x < w; ++x) row.push(!this.blocks_movement([x, y]));
      free.push(row);
    }
    const rows = free.map((r) => r.map((_, x) => x > 0 && x < w - 1 && r[x - 1] && r[x] && r[x + 1]));
    const out = new Array(w * h);
    for (let y = 0; y < h; ++y) {
      for (let x = 0; x < w; ++x) {
        out[y * w + x] = y > 0 && y < h - 1 && rows[y - 1][x] && rows[y][x] && rows[y + 1][x];
      }
    }
    return out;
  }

  /** Whether the sight line from a reaches b (b itself may be a wall). */
  line_of_sight(a, b) {
    return same(trace(a, b, (p) => this.blocks_sight(p)), b);
  }

  /** Whether a bullet fired from a at b gets to b without hitting a wall first. */
  clear_shot(a, b) {
    return same(trace(a, b, (p) => this.blocks_bullets(p)), b) && !this.blocks_bullets(b);
  }

  /** Whether a bot at viewer with the given sight radius sees a bot cell at cell. */
  can_see_cell(viewer, vision, cell) {
    if (distance_squared(viewer, cell) > vision * vision) return false;
    if (this.tile(cell) === COVER && distance(viewer, cell) > COVER_SIGHT) return false;
    return this.line_of_sight(viewer, cell);
  }

  /** Whether a bot at viewer sees a 3 x 3 bot centred at centre: one body cell is enough. */
  can_see_bot(viewer, vision, centre) {
    return body_cells(centre).some((c) => this.can_see_cell(viewer, vision, c));
  }

  /** The cells a bot at position may step to this turn (its own cell first), keeping clear of
   * the given bodies of other bots. */
  legal_moves(position, others = []) {
    const rest = others.filter((o) => !same(o, position));
    const result = [];
    for (const [dx, dy] of [[0, 0], ...NEIGHBOURS]) {
      const q = [position[0] + dx, position[1] + dy];
      if (this.fits(q) && !rest.some((o) => bodies_overlap(q, o))) result.push(q);
    }
    return result;
  }

  /** Steps from every cell to goal for a 3 x 3 body; the last few fields are kept. */
  distances_to(goal) {
    const key = goal.join(",");
    let field = this.fields_.get(key);
    if (field === undefined) {
      field = this.bfs_(goal, null);
      if (this.fields_.size >= 16) this.fields_.delete(this.fields_.keys().next().value);
    } else {
      this.fields_.delete(key);
    }
    this.fields_.set(key, field);
    return field;
  }

  bfs_(start, stop_at) {
    const w = this.width, h = this.height;
    const steps = new Int32Array(w * h).fill(-1);
    if (this.fits(start)) {
      const standable = this.standable_;
      const stop = stop_at === null ? -1 : stop_at[1] * w + stop_at[0];
      const first = start[1] * w + start[0];
      steps[first] = 0;
      const queue = [first];
      for (let head = 0; head < queue.length; ++head) {
        const i = queue[head];
        if (i === stop) break;
        const d = steps[i] + 1;
        const x = i % w;
        for (const j of [x + 1 < w ? i + 1 : -1, x > 0 ? i - 1 : -1, i + w, i - w]) {
          if (j >= 0 && j < w * h && steps[j] < 0 && standable[j]) {
            steps[j] = d;
            queue.push(j);
          }
        }
      }
    }
    return new DistanceField(w, h, steps);
  }

  /** The cells of a shortest walk from start to goal (start excluded), or null. */
  shortest_path(start, goal) {
    const dist = this.bfs_(goal, start);
    if (!dist.has(start)) return null;
    const path = [];
    let p = start;
    while (!same(p, goal)) {
      p = min_by(NEIGHBOURS.map(([dx, dy]) => [p[0] + dx, p[1] + dy]), (q) => dist.get(q, FAR));
      path.push(p);
    }
    return path;
  }

  /** The legal move that brings the bot closest to goal along walkable ground (its own cell
   * when no step helps, e.g. when a bot is in the way). */
  step_towards(position, goal, others = []) {
    goal = this.nearest_fit(goal);
    let field = this.fields_.get(goal.join(","));
    if (field === undefined) {
      // A goal asked for twice in a row (a post) is worth a whole field; a moving one (a bot
      // to chase) gets a search only as wide as the distance to it.
      field = this.last_goal_ !== null && same(goal, this.last_goal_)
        ? this.distances_to(goal)
        : this.bfs_(goal, position);
    }
    this.last_goal_ = goal;
    const moves = this.legal_moves(position, others);
    if (!moves.length) return position;
    return min_by(moves, (q) => field.get(q, FAR));
  }

  /** The cell nearest to p where a body fits (p itself when it does). */
  nearest_fit(p, max_radius = 12) {
    if (this.fits(p)) return p;
    let best = null;
    for (let r = 1; r <= max_radius; ++r) {
      for (let x = p[0] - r; x <= p[0] + r; ++x) {
        for (let y = p[1] - r; y <= p[1] + r; ++y) {
          const q = [x, y];
          if (this.fits(q) && (best === null || distance_squared(q, p) < distance_squared(best, p))) best = q;
        }
      }
      if (best !== null) return best;
    }
    return p;
  }

  /** Steps from p to goal for a 3 x 3 body, -1 when unreachable. */
  path_length(p, goal) {
    return this.in_bounds(p) ? this.distances_to(goal).get(p, -1) : -1;
  }

  /** Every cell where a body fits. */
  free_cells() {
    const cells = [];
    for (let y = 0; y < this.height; ++y) {
      for (let x = 0; x < this.width; ++x) if (this.fits([x, y])) cells.push([x, y]);
    }
    return cells;
  }
}

/** The first item with the smallest key, as Python's min does. */
function min_by(items, key) {
  let best = null, bestKey = 0;
  for (const item of items) {
    const k = key(item);
    if (best === null || k < bestKey) [best, bestKey] = [item, k];
  }
  return best;
}

// ------------------------------------------------------------------------------------------
// Tactics the sample bots share

/** Points per turn a lone bot centred here would earn. */
function zone_value(zones, centre) {
  let total = 0;
  for (const z of zones) {
    const r2 = z.radius * z.radius;
    if (body_cells(centre).some((c) => distance_squared(c, z.position) <= r2)) total += z.points;
  }
  return total;
}

/** Cells worth holding, best first: the most points per turn, then the shortest walk from start. */
function hold_cells(game_map, zones, start) {
  const field = game_map.distances_to(game_map.nearest_fit(start));
  const scored = [];
  const seen = new Set();
  for (const z of zones) {
    const reach = z.radius + 1;
    for (let x = z.x - reach; x <= z.x + reach; ++x) {
      for (let y = z.y - reach; y <= z.y + reach; ++y) {
        const c = [x, y];
        const key = x + "," + y;
        if (seen.has(key) || !field.has(c)) continue;
        seen.add(key);
        const value = zone_value(zones, c);
        if (value > 0) scored.push([-value, field.get(c), c]);
      }
    }
  }
  scored.sort((a, b) => a[0] - b[0] || a[1] - b[1] || a[2][0] - b[2][0] || a[2][1] - b[2][1]);
  return scored.map((s) => s[2]);
}

/** The index-th best cell among the best cells far enough apart for bodies not to touch. */
function hold_cell(game_map, zones, start, index = 0) {
  const picks = [];
  for (const c of hold_cells(game_map, zones, start)) {
    if (picks.every((p) => chebyshev(c, p) > 2)) {
      picks.push(c);
      if (picks.length > index) return picks[index];
    }
  }
  return picks.length ? picks[picks.length - 1] : null;
}

/** How a bot moved since the previous turn, guessed from the nearest bot of the same player and
 * class that was one step away or less (bots carry no ids in TURN). */
function velocity(bot, previous) {
  let best = null;
  for (const p of previous) {
    if (p.player === bot.player && p.class_id === bot.class_id && chebyshev(p.position, bot.position) <= 1) {
      if (best === null || distance_squared(p.position, bot.position) < distance_squared(best.position, bot.position)) {
        best = p;
      }
    }
  }
  return best === null ? [0, 0] : [bot.x - best.x, bot.y - best.y];
}

/** Where to shoot to hit a target that keeps moving by `moving` per turn. */
function aim_at(shooter, target, moving = [0, 0], speed = 6.0) {
  let aim;
  if (speed <= 0 || (moving[0] === 0 && moving[1] === 0)) {
    aim = target;
  } else {
    let t = 1.0 + distance(shooter, target) / speed;
    for (let i = 0; i < 2; ++i) {
      const guess = [target[0] + moving[0] * t, target[1] + moving[1] * t];
      t = 1.0 + distance(shooter, guess) / speed;
    }
    aim = round_cell(target[0] + moving[0] * t, target[1] + moving[1] * t);
  }
  return same(aim, shooter) ? target : aim;
}

function nearest(origin, bots) {
  return min_by(bots, (b) => distance_squared(origin, b.position));
}

// ------------------------------------------------------------------------------------------
// The bot and the loop that talks to the runner

/** Writes a line to the bot's log (standard error). */
function log(...parts) {
  fs.writeSync(2, parts.map(String).join(" ") + "\n");
}

/** Override choose_class (called at every INIT) and play (called every TURN). */
class Bot {
  constructor() {
    this.name = process.env.GRIDARENA_BOT || "bot";
    // The bot's id in the server, as the runner tells it: its place in the turn order and its
    // own line of spawns. null when the bot runs without it (by hand, say).
    const told = process.env.GRIDARENA_BOT_ID || "";
    this.id = /^\d+$/.test(told) ? Number(told) : null;
    this.map = null; // kept across respawns; only the first INIT has it
    this.number = 0;
    this.player = 0;
    this.spawns = [];
    this.zones = [];
    this.turn = 0;
    this.me = null;
    this.bots = [];
    this.bullets = [];
    this.pings = [];
    this.orders_ = new Orders();
  }

  choose_class(_init) {
    return SHOOTER;
  }

  play() {}

  get position() {
    return this.me.position;
  }

  get bot_class() {
    return class_by_id(this.me.class_id);
  }

  enemies() {
    return this.bots.filter((b) => b.player !== this.player);
  }

  friends() {
    return this.bots.filter((b) => b.player === this.player);
  }

  /** Centres of every bot in sight, for keeping clear of them when moving. */
  others() {
    return this.bots.map((b) => b.position);
  }

  /** The first spawn point of this bot's player: where its team starts. */
  my_spawn() {
    const mine = this.spawns_of(this.player);
    return mine.length ? mine[0] : null;
  }

  /** This bot's own spawn point, where it enters the map every time; null when the runner did
   * not say which of the team's it is. */
  own_spawn() {
    return this.id !== null && this.id < this.spawns.length ? this.spawns[this.id].position : null;
  }

  spawns_of(player) {
    return this.spawns.filter((s) => s.player === player).map((s) => s.position);
  }

  enemy_spawns() {
    return this.spawns.filter((s) => s.player !== this.player).map((s) => s.position);
  }

  /** move(x, y) or move(point): the cell the bot's centre steps to. */
  move(x, y) {
    this.orders_.move = point(x, y);
  }

  /** shoot(x, y) or shoot(point). */
  shoot(x, y) {
    this.orders_.shoot = point(x, y);
  }

  /** ping(x, y, value) or ping(point, value). */
  ping(x, y, value = 0) {
    if (Array.isArray(x)) [x, y, value] = [x[0], x[1], y === undefined ? 0 : y];
    this.orders_.ping = [Math.trunc(x), Math.trunc(y), Math.trunc(value)];
  }

  debug_dot(x, y, colour = RED) {
    this.orders_.dots.push([x, y, colour]);
  }

  debug_line(x1, y1, x2, y2, colour = RED) {
    this.orders_.lines.push([x1, y1, x2, y2, colour]);
  }

  log(...parts) {
    log(...parts);
  }

  handle_init(init) {
    if (init.map) this.map = new Map(init.map.width, init.map.height, init.map.tiles);
    if (this.map === null) throw new ProtocolError("INIT without a map, and no map from an earlier INIT");
    this.turn = init.turn;
    this.number = init.number;
    this.player = init.player;
    this.spawns = init.spawns;
    this.zones = init.zones;
    const choice = this.choose_class(init);
    return `${choice instanceof BotClass ? choice.id : Math.trunc(choice)}\n`;
  }

  handle_turn(turn) {
    this.turn = turn.turn;
    this.me = turn.me;
    this.bots = turn.bots;
    this.bullets = turn.bullets;
    this.pings = turn.pings;
    this.orders_ = new Orders();
    this.play();
    return this.orders_.text();
  }

  /** The answer to one message; a failing bot logs why and answers nothing, so that one bad
   * turn does not end the match for it. */
  answer(message) {
    const w = words(message);
    const keyword = w.length ? w[0] : "";
    try {
      if (keyword === "INIT") return this.handle_init(parse_init(message));
      if (keyword === "TURN") return this.handle_turn(parse_turn(message));
      log(`${this.name}: unknown message '${keyword}'`);
    } catch (e) {
      log(`${this.name}: error in turn ${this.turn}:\n${e && e.stack ? e.stack : e}`);
      if (keyword === "INIT") return `${SHOOTER.id}\n`;
    }
    return "";
  }
}

function point(x, y) {
  return y === undefined ? [Math.trunc(x[0]), Math.trunc(x[1])] : [Math.trunc(x), Math.trunc(y)];
}

/** The messages in a text: the lines up to each line holding a single ".". */
function messages(text) {
  const out = [];
  let lines = [];
  for (let line of text.split("\n")) {
    if (line.endsWith("\r")) line = line.slice(0, -1);
    if (line === ".") {
      out.push(lines.map((l) => l + "\n").join(""));
      lines = [];
    } else {
      lines.push(line);
    }
  }
  return out;
}

function write_all(fd, text) {
  const bytes = Buffer.from(text);
  for (let done = 0; done < bytes.length;) {
    try {
      done += fs.writeSync(fd, bytes, done);
    } catch (e) {
      if (e.code !== "EAGAIN") throw e;
    }
  }
}

/** Plays until the runner closes standard input. Standard output is the protocol: while the
 * bot plays, console.log and process.stdout.write go to standard error (the bot's log), so
 * that a stray print cannot corrupt an answer; the answers go straight to file descriptor 1. */
function run(bot) {
  const toLog = (...parts) => log(...parts);
  console.log = console.info = console.debug = toLog;
  process.stdout.write = (chunk, encoding, callback) => process.stderr.write(chunk, encoding, callback);
  let partial = "";
  let lines = [];
  process.stdin.setEncoding("utf8");
  process.stdin.on("data", (chunk) => {
    const parts = (partial + chunk).split("\n");
    partial = parts.pop();
    for (let line of parts) {
      if (line.endsWith("\r")) line = line.slice(0, -1);
      if (line === ".") {
        write_all(1, bot.answer(lines.map((l) => l + "\n").join("")) + ".\n");
        lines = [];
      } else {
        lines.push(line);
      }
    }
  });
  process.stdin.on("end", () => process.exit(0));
}

module.exports = {
  VERSION, BotClass, SHOOTER, HEALER, BOMBER, MINER, CLASSES, class_by_id,
  EMPTY, WALL, OBSTACLE, COVER, SPAWN_POINT, ZONE_CENTRE,
  BODY_SIZE, RESPAWN_DELAY, ZONE_RADIUS, MAX_PING_VALUE, COVER_SIGHT,
  RED, GREEN, BLUE, YELLOW, WHITE,
  distance_squared, distance, manhattan, chebyshev, body_cells, bodies_overlap, round_cell,
  line_cells, trace,
  ProtocolError, parse_init, parse_turn, Orders,
  DistanceField, Map,
  zone_value, hold_cells, hold_cell, velocity, aim_at, nearest,
  log, Bot, messages, run,
};
