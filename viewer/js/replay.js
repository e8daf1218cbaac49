// Turns observer frames into what the viewer draws: the map, the bots and bullets of each turn,
// and what two frames tell of the turn between them (hits, deaths, captures).
// This module has no imports on purpose: the parsing worker loads it by its URL, also from an
// exported page where a worker cannot resolve the page's module names.

export const TILE = { Empty: 0, Wall: 1, Obstacle: 2, Cover: 3, SpawnPoint: 4, ZoneCentre: 5 };

// Per-class constants the frames leave out (health limit, the look of a bullet).
export const CLASSES = {
  ShooterBot: { mark: "S", maxHealth: 15, bullet: "shot" },
  HealerBot: { mark: "H", maxHealth: 20, bullet: "heal" },
  BomberBot: { mark: "B", maxHealth: 12, bullet: "bomb" },
  MinerBot: { mark: "M", maxHealth: 26, bullet: "mine" },
};

// The cell a float position lies in: halves round away from zero, as the server rounds.
export const RESPAWN_DELAY = 8;

export function toCell(v) {
  return Math.sign(v) * Math.round(Math.abs(v));
}

export function ownerName(botName) {
  const cut = botName.lastIndexOf("_");
  return cut > 0 ? botName.slice(0, cut) : botName;
}

// The body of a bot covers position - (w div 2, h div 2) .. position + ((w-1) div 2, (h-1) div 2).
export function bodyRect(bot) {
  const w = Math.max(1, bot.width);
  const h = Math.max(1, bot.length);
  return {
    x0: bot.x - Math.floor(w / 2),
    y0: bot.y - Math.floor(h / 2),
    x1: bot.x + Math.floor((w - 1) / 2),
    y1: bot.y + Math.floor((h - 1) / 2),
  };
}

// The owner with strictly more bots in the zone than every other owner, or -1.
// A bot counts when any of its body cells lies within the zone's disc.
export function zoneController(zone, bots) {
  const counts = new Map();
  const r2 = zone.radius * zone.radius;
  for (const bot of bots) {
    const b = bodyRect(bot);
    const nx = Math.min(Math.max(zone.x, b.x0), b.x1);
    const ny = Math.min(Math.max(zone.y, b.y0), b.y1);
    const dx = nx - zone.x;
    const dy = ny - zone.y;
    if (dx * dx + dy * dy <= r2) counts.set(bot.player, (counts.get(bot.player) ?? 0) + 1);
  }
  let best = 0;
  let leader = -1;
  for (const owner of [...counts.keys()].sort((a, b) => a - b)) {
    const n = counts.get(owner);
    if (n > best) {
      best = n;
      leader = owner;
    } else if (n === best) {
      leader = -1;
    }
  }
  return leader;
}

function fail(message) {
  throw new Error(message);
}

function num(value, what) {
  if (typeof value !== "number" || !Number.isFinite(value)) fail(`${what} is not a number`);
  return value;
}

function point(value, what) {
  if (!Array.isArray(value) || value.length !== 2) fail(`${what} is not a point`);
  return [num(value[0], what), num(value[1], what)];
}

function list(value, what) {
  if (value === null || value === undefined) return [];
  if (!Array.isArray(value)) fail(`${what} is not a list`);
  return value;
}

function readMap(map) {
  const width = num(map.width, "map width");
  const height = num(map.height, "map height");
  if (width < 1 || height < 1 || width * height > 16e6) fail(`map size ${width} x ${height} is out of range`);
  const rows = list(map.tiles, "map tiles");
  if (rows.length !== height) fail(`map has ${rows.length} rows, expected ${height}`);
  const tiles = new Uint8Array(width * height);
  rows.forEach((row, y) => {
    if (!Array.isArray(row) || row.length !== width) fail(`map row ${y} does not have ${width} tiles`);
    row.forEach((tile, x) => {
      const type = tile?.type;
      tiles[y * width + x] = Number.isInteger(type) && type >= 0 && type <= 5 ? type : 0;
    });
  });
  return { width, height, tiles };
}

// Builds the replay one frame line at a time, so a whole file and a live stream share the code.
export class ReplayBuilder {
  constructor() {
    this.map = null;
    this.zones = [];
    this.recent = []; // the last two frames: a new one completes the one before it
    this.owners = new Map(); // owner index -> player name
    this.playerNames = new Set();
    this.errors = [];
    this.lineNumber = 0;
    this.count = 0; // frames so far
    this.packer = new FramePacker();
    this.packed = 0; // frames handed to the packer: all but the last are final
    this.classOf = new Map(); // bot id -> class name, as last seen
    this.bulletKind = new Map(); // bullet id -> look, fixed when first seen
    this.spawnCell = new Map(); // bot id -> where it enters the map, each time it (re)spawns
    this.away = new Map(); // bot id -> the death of a bot not back on the map yet
  }

  // Returns the new frame, or null when the line was empty or not a frame (noted in errors).
  addLine(line) {
    this.lineNumber += 1;
    const text = line.trim();
    if (text === "") return null;
    try {
      return this.addFrame(JSON.parse(text));
    } catch (error) {
      if (this.errors.length < 50) this.errors.push(`line ${this.lineNumber}: ${error.message}`);
      return null;
    }
  }

  addFrame(raw) {
    if (raw === null || typeof raw !== "object" || Array.isArray(raw)) fail("not a frame object");
    const opening = raw.map !== null && raw.map !== undefined;
    if (opening) {
      if (this.map) fail("a second opening frame");
      this.map = readMap(raw.map);
      this.zones = list(raw.zones, "zones").map((z) => {
        const [x, y] = point(z.position, "zone position");
        return { x, y, radius: num(z.radius, "zone radius") };
      });
    } else if (!this.map) {
      fail("a turn frame before the opening frame");
    }
    const bots = list(raw.bots, "bots").map((b) => {
      const [x, y] = point(b.position, "bot position");
      const cls = String(b.class);
      const bot = {
        name: String(b.name),
        cls,
        x,
        y,
        health: num(b.health, "bot health"),
        maxHealth: CLASSES[cls]?.maxHealth ?? num(b.health, "bot health"),
        width: num(b.width, "bot width"),
        length: num(b.length, "bot length"),
        vision: num(b.vision_range, "vision range"),
        player: num(b.player, "bot player"),
        id: num(b.bot_id, "bot id"),
        cooldown: num(b.shoot_cooldown, "shoot cooldown"),
      };
      this.classOf.set(bot.id, cls);
      if (!this.owners.has(bot.player)) this.owners.set(bot.player, ownerName(bot.name));
      return bot;
    });
    const bullets = list(raw.bullets, "bullets").map((b) => {
      const [x, y] = point(b.position, "bullet position");
      const [dx, dy] = point(b.direction, "bullet direction");
      const id = num(b.id, "bullet id");
      const shooter = num(b.bot_id, "bullet bot id");
      let kind = this.bulletKind.get(id);
      if (kind === undefined) {
        kind = CLASSES[this.classOf.get(shooter)]?.bullet ?? (dx === 0 && dy === 0 ? "mine" : "shot");
        this.bulletKind.set(id, kind);
      }
      return { x, y, dx, dy, owner: num(b.owner, "bullet owner"), id, bot: shooter, kind, ended: false };
    });
    const pings = list(raw.pings, "pings").map((p) => {
      const [x, y] = point(p.position, "ping position");
      return { x, y, value: num(p.value, "ping value"), bot: num(p.bot, "ping bot"), player: num(p.player, "ping player") };
    });
    const scores = {};
    for (const p of list(raw.players, "players")) {
      const name = String(p.name);
      scores[name] = num(p.score?.final_score, "score");
      this.playerNames.add(name);
    }
    const debug = list(raw.debug_draw, "debug drawings").map((d) => {
      const dot = d.type === "dot";
      const [x1, y1] = point(dot ? d.pos : d.start, "drawing position");
      const [x2, y2] = dot ? [x1, y1] : point(d.end, "drawing end");
      return { dot, x1, y1, x2, y2, color: String(d.color), bot: num(d.bot, "drawing bot"), player: num(d.player, "drawing player") };
    });
    const previous = this.recent[this.recent.length - 1];
    // A bot comes back at the cell it first entered at. Those of the opening frame have not
    // moved yet; a later first sighting is the best guess there is.
    for (const bot of bots) if (!this.spawnCell.has(bot.id)) this.spawnCell.set(bot.id, [bot.x, bot.y]);
    const scoredBots = opening || !previous ? bots : scoringPositions(previous, bots, this.spawnCell);
    const story = previous && !opening ? turnStory(previous, bots) : { deaths: [], health: [] };
    for (const death of story.deaths) this.away.set(death.id, { ...death, back: num(raw.turn, "turn") + RESPAWN_DELAY });
    for (const bot of bots) this.away.delete(bot.id);
    const frame = {
      index: this.count,
      turn: num(raw.turn, "turn"),
      opening,
      bots,
      bullets,
      pings,
      scores: opening ? (previous?.scores ?? {}) : scores,
      debug,
      zoneOwners: this.zones.map((zone) => zoneController(zone, scoredBots)),
      // Bots on the map in the frame before and gone in this one died in this turn.
      deaths: story.deaths,
      health: story.health, // [bot id, change] of the bots that were hit or healed
      away: [...this.away.values()], // dead bots waiting to come back, with the turn they do
      captures: [], // zone indexes whose holder changed to a player in this turn
    };
    if (previous && !opening) {
      frame.zoneOwners.forEach((owner, i) => {
        if (owner >= 0 && owner !== previous.zoneOwners[i]) frame.captures.push(i);
      });
      attributeHits(previous, frame);
    } else {
      for (const bullet of bullets) Object.assign(bullet, { hits: [], from: null, exploded: false, entry: null });
    }
    if (previous) {
      markEnded(previous, frame);
      // Now that it is known which bombs of the frame before went off, its hits are certain.
      const earlier = this.recent[this.recent.length - 2];
      if (earlier && !previous.opening) attributeHits(earlier, previous);
      this.pack(previous);
    }
    this.recent.push(frame);
    if (this.recent.length > 2) this.recent.shift();
    this.count += 1;
    return frame;
  }

  // A frame goes into the columns once it is final, or earlier (sent again later) for a live page
  // that wants the newest frame at once.
  pack(frame) {
    if (frame.index < this.packed) {
      this.packer.open();
    }
    this.packer.add(frame);
    this.packed = frame.index + 1;
  }

  // The frames packed since the last chunk; with `newest`, the last frame too, which is not final.
  takeChunk(newest = false) {
    const last = this.recent[this.recent.length - 1];
    if (newest && last && this.packed <= last.index) {
      this.packer.add(last);
      this.packed = last.index + 1;
    }
    const chunk = this.packer.take();
    chunk.start ??= this.packed;
    // The newest frame is packed again when it is final; the next chunk starts there.
    if (newest && last) this.packed = last.index;
    return chunk;
  }

  get framesPacked() {
    return this.packer.count;
  }

  // Owner index -> name for every player, also those that never had a bot on the map.
  players() {
    const result = new Map(this.owners);
    const known = new Set(result.values());
    let next = Math.max(-1, ...result.keys()) + 1;
    for (const name of [...this.playerNames].sort()) {
      if (!known.has(name)) result.set(next++, name);
    }
    return result;
  }

  // What the page needs before the first frame: the map, the zones.
  head() {
    if (!this.map) fail(this.errors[0] ?? "the replay has no opening frame");
    return { width: this.map.width, height: this.map.height, tiles: this.map.tiles, zones: this.zones };
  }

  playerList() {
    return [...this.players()].map(([index, name]) => ({ index, name }));
  }

  // The whole replay at once, its frames in one chunk (for tests and the page without a worker).
  result() {
    const head = this.head();
    const frames = new FrameStore();
    frames.put(this.takeChunk(true));
    return { ...head, frames, players: this.playerList(), errors: this.errors };
  }
}

// Zones are scored in the middle of a turn: after the bullets of the turn hit and the dead are
// removed, after due bots entered the map, before any bot moves. So the bots that count are
// this frame's bots at the cells they held in the frame before, or, when they entered the map
// in this turn, at their spawn cell. Bots killed in this turn died before the scoring.
export function scoringPositions(previous, bots, spawnCell) {
  const before = new Map(previous.bots.map((b) => [b.id, b]));
  return bots.map((bot) => {
    const was = before.get(bot.id);
    const [x, y] = was ? [was.x, was.y] : (spawnCell.get(bot.id) ?? [bot.x, bot.y]);
    return { ...bot, x, y };
  });
}

// Where along the segment from (x0, y0) to (x1, y1), as a share of it from 0 to 1, it first
// touches the cells x from rx0 to rx1, y from ry0 to ry1; null when it does not. Cell centres are
// whole numbers, so the cells span half a unit more on every side.
function segmentEntry(x0, y0, x1, y1, rx0, ry0, rx1, ry1) {
  let lo = 0;
  let hi = 1;
  const clip = (p, q) => {
    if (p === 0) return q >= 0;
    const t = q / p;
    if (p < 0) lo = Math.max(lo, t);
    else hi = Math.min(hi, t);
    return lo <= hi;
  };
  const dx = x1 - x0;
  const dy = y1 - y0;
  const touches = clip(-dx, x0 - (rx0 - 0.5)) && clip(dx, rx1 + 0.5 - x0) && clip(-dy, y0 - (ry0 - 0.5)) && clip(dy, ry1 + 0.5 - y0);
  return touches ? lo : null;
}

function segmentTouches(x0, y0, x1, y1, rx0, ry0, rx1, ry1) {
  let lo = 0;
  let hi = 1;
  const clip = (p, q) => {
    if (p === 0) return q >= 0;
    const t = q / p;
    if (p < 0) lo = Math.max(lo, t);
    else hi = Math.min(hi, t);
    return lo <= hi;
  };
  const dx = x1 - x0;
  const dy = y1 - y0;
  return clip(-dx, x0 - (rx0 - 0.5)) && clip(dx, rx1 + 0.5 - x0) && clip(-dy, y0 - (ry0 - 0.5)) && clip(dy, ry1 + 0.5 - y0);
}

// Could this bullet have reached the body during the turn? Its flight in the turn runs from
// where it was in the frame before; a bomb that stopped blasts the 3 x 3 cells around its cell.
function bulletReaches(bullet, body) {
  if (bullet.kind === "bomb") {
    if (!bullet.exploded) return false;
    const cx = toCell(bullet.x);
    const cy = toCell(bullet.y);
    return cx + 1 >= body.x0 && cx - 1 <= body.x1 && cy + 1 >= body.y0 && cy - 1 <= body.y1;
  }
  const [x0, y0] = bullet.from ?? [bullet.x - bullet.dx, bullet.y - bullet.dy];
  return segmentTouches(x0, y0, bullet.x, bullet.y, body.x0, body.y0, body.x1, body.y1);
}

// What a turn did to the bots, as far as two frames tell: who died, and the health each
// surviving bot lost or gained.
export function turnStory(previous, bots) {
  const now = new Map(bots.map((b) => [b.id, b]));
  const deaths = [];
  const health = [];
  for (const bot of previous.bots) {
    const after = now.get(bot.id);
    if (!after) deaths.push({ name: bot.name, id: bot.id, player: bot.player, cls: bot.cls, x: bot.x, y: bot.y, health: bot.health, killer: null, cause: "unknown", killers: [] });
    else if (after.health !== bot.health) health.push([bot.id, after.health - bot.health]);
  }
  return { deaths, health };
}

// Which bullets hit which bots in the frame's turn, and so whose bullet killed each dead bot.
// Bullets hit at the start of a turn, before any bot moves, so the bots are where the frame
// before shows them. A bomb explodes in the turn it stops: known for sure once the next frame
// shows it gone (`ended`); until then a bomb that moved less than its full step reached its
// target.
export function attributeHits(previous, frame) {
  const before = new Map(previous.bullets.map((b) => [b.id, b]));
  const bots = new Map(previous.bots.map((b) => [b.id, b]));
  for (const bullet of frame.bullets) {
    bullet.hits = [];
    const was = before.get(bullet.id);
    bullet.from = was ? [was.x, was.y] : null;
    bullet.exploded = bullet.kind === "bomb" && (bullet.ended || (was !== undefined && Math.hypot(bullet.x - was.x, bullet.y - was.y) < Math.hypot(bullet.dx, bullet.dy) - 1e-3));
  }
  const reached = (bot, healing) => {
    const body = bodyRect(bot);
    return frame.bullets.filter((b) => (b.kind === "heal") === healing && (healing ? b.owner === bot.player : b.owner !== bot.player) && bulletReaches(b, body));
  };
  // Where a bullet first met a body it hit: the burst is drawn there, not where it stopped.
  const entered = (bullet, bot) => {
    if (bullet.kind === "bomb" || bullet.kind === "mine") return;
    const body = bodyRect(bot);
    const [x0, y0] = bullet.from ?? [bullet.x - bullet.dx, bullet.y - bullet.dy];
    const t = segmentEntry(x0, y0, bullet.x, bullet.y, body.x0, body.y0, body.x1, body.y1);
    if (t === null || (bullet.entry && bullet.entryT <= t)) return;
    bullet.entryT = t;
    bullet.entry = [x0 + (bullet.x - x0) * t, y0 + (bullet.y - y0) * t];
  };
  for (const bullet of frame.bullets) {
    bullet.entry = null;
    bullet.entryT = null;
  }
  for (const [id, change] of frame.health) {
    const bot = bots.get(id);
    if (!bot) continue;
    for (const b of reached(bot, change > 0)) {
      b.hits.push(id);
      entered(b, bot);
    }
  }
  for (const death of frame.deaths) {
    const by = reached(bots.get(death.id), false);
    for (const b of by) {
      b.hits.push(death.id);
      entered(b, bots.get(death.id));
    }
    const owners = [...new Set(by.map((b) => b.owner))].sort((a, b) => a - b);
    const shooters = [...new Set(by.map((b) => b.bot))];
    // The killer where the bullets tell it: one player, and its bot when only one fired; bullets
    // of several players are a crossfire, no bullet at all a cause the frames do not tell (a bot
    // that entered the map over it says so in the log).
    death.killer = owners.length === 1 ? { player: owners[0], bot: shooters.length === 1 ? shooters[0] : null, kind: by[0].kind } : null;
    death.cause = owners.length === 0 ? "unknown" : owners.length > 1 ? "crossfire" : by[0].kind;
    death.killers = owners;
  }
}

// The points each zone is worth, learnt from the score changes: in a turn where a player holds
// zones and all but one of their values are known, the remaining one is the change minus the
// others. Zones never held alone stay unknown (null); a painted blob of overlapping zones is
// usually held as a whole, so its total is known where its parts are not: `groups` lists those
// totals, [zone indexes, points].
export function zoneValues(frames, zones, players) {
  const names = new Map(players.map((p) => [p.index, p.name]));
  const value = zones.map(() => null);
  const sums = new Map(); // sorted zone list -> points, from turns where a player held just them
  const at = (i) => (frames.peek ? frames.peek(i) : frames[i]);
  let before = at(0);
  for (let i = 1; i < frames.length; i++) {
    const frame = at(i);
    const last = before;
    before = frame;
    if (frame.opening) continue;
    const held = new Map();
    frame.zoneOwners.forEach((owner, z) => {
      if (owner < 0) return;
      if (!held.has(owner)) held.set(owner, []);
      held.get(owner).push(z);
    });
    for (const [owner, list] of held) {
      const name = names.get(owner);
      const delta = (frame.scores[name] ?? 0) - (last.scores[name] ?? 0);
      sums.set(list.join(","), delta);
    }
  }
  let progress = true;
  while (progress) {
    progress = false;
    for (const [key, delta] of sums) {
      const list = key.split(",").map(Number);
      const unknown = list.filter((z) => value[z] === null);
      if (unknown.length !== 1) continue;
      const rest = list.reduce((sum, z) => sum + (value[z] ?? 0), 0);
      // Scores that do not add up (a hand-edited replay) teach nothing.
      if (delta - rest <= 0) continue;
      value[unknown[0]] = delta - rest;
      progress = true;
    }
  }
  const groups = new Map();
  for (const [key, delta] of sums) {
    const list = key.split(",").map(Number);
    const unknown = list.filter((z) => value[z] === null);
    if (unknown.length > 1) groups.set(unknown.join(","), [unknown, delta - list.reduce((sum, z) => sum + (value[z] ?? 0), 0)]);
  }
  return { value, groups: [...groups.values()] };
}

// A bullet that does not come back in the next frame stopped in this one: a bomb exploded there,
// a shot hit a wall or ran out of flight.
export function markEnded(frame, next) {
  const alive = new Set(next.bullets.map((b) => b.id));
  const ended = [];
  for (const bullet of frame.bullets) {
    bullet.ended = !alive.has(bullet.id);
    if (bullet.ended) ended.push(bullet.id);
  }
  return ended;
}

export function buildReplay(text) {
  const builder = new ReplayBuilder();
  for (const line of text.split("\n")) builder.addLine(line);
  return builder.result();
}

// --- frames kept as columns ------------------------------------------------------------------
// A long match has millions of bots, bullets and drawings. They are kept in typed arrays, one per
// field, built in the worker and handed to the page without a copy; a frame is made into objects
// only when it is looked at (FrameView). Each record kind lists its fields and their types.

const KINDS = ["shot", "heal", "bomb", "mine"];
const BULLET_ENDED = 1;
const BULLET_EXPLODED = 2;

const I32 = Int32Array;
const U32 = Uint32Array;
const U16 = Uint16Array;
const U8 = Uint8Array;
const F32 = Float32Array;

export const CAUSES = ["shot", "heal", "bomb", "mine", "crossfire", "unknown"];
const DEATH = { name: U32, id: U32, player: U32, cls: U16, x: I32, y: I32, health: I32, killerPlayer: I32, killerBot: I32, killerKind: U8, otherPlayer: I32, cause: U8, back: I32 };
export const LAYOUT = {
  frame: { turn: I32, opening: U8, bot: U32, bullet: U32, hit: U32, ping: U32, debug: U32, death: U32, away: U32, health: U32, capture: U32, score: U32, owner: U32 },
  bot: { name: U32, cls: U16, x: I32, y: I32, health: I32, maxHealth: I32, width: U16, length: U16, vision: U16, player: U32, id: U32, cooldown: U32 },
  bullet: { x: F32, y: F32, dx: F32, dy: F32, owner: U32, id: U32, bot: U32, kind: U8, flags: U8 },
  // The bullet's place in its frame, the bot it hit; with the first, where it entered a body.
  hit: { bullet: U32, bot: U32, entryX: F32, entryY: F32 },
  ping: { x: I32, y: I32, value: U32, bot: U32, player: U32 },
  debug: { dot: U8, x1: F32, y1: F32, x2: F32, y2: F32, color: U32, bot: U32, player: U32 },
  death: DEATH,
  away: DEATH,
  health: { id: U32, change: I32 },
  capture: { zone: U32 },
  score: { player: U32, value: I32 },
  owner: { player: I32 },
};
const CHILDREN = Object.keys(LAYOUT.frame).filter((k) => k !== "turn" && k !== "opening");

// Growing typed arrays for one record kind.
class Columns {
  constructor(layout) {
    this.layout = layout;
    this.size = 0;
    this.capacity = 0;
    this.arrays = {};
    this.grow(256);
  }

  grow(capacity) {
    for (const [key, Type] of Object.entries(this.layout)) {
      const array = new Type(capacity);
      if (this.arrays[key]) array.set(this.arrays[key].subarray(0, this.size));
      this.arrays[key] = array;
    }
    this.capacity = capacity;
  }

  // The index of a new record; its fields are written into `arrays` by the caller.
  add() {
    if (this.size === this.capacity) this.grow(this.capacity * 2);
    return this.size++;
  }

  // Trimmed copies, ready to be transferred.
  take() {
    const out = {};
    for (const key of Object.keys(this.layout)) out[key] = this.arrays[key].slice(0, this.size);
    return { size: this.size, arrays: out };
  }
}

// Strings shared by many records (bot names, class names, colours, player names), each kept once.
class Table {
  constructor() {
    this.list = [];
    this.index = new Map();
    this.sent = 0;
  }

  of(text) {
    let i = this.index.get(text);
    if (i === undefined) {
      i = this.list.length;
      this.list.push(text);
      this.index.set(text, i);
    }
    return i;
  }

  // The entries added since the last call.
  fresh() {
    const added = this.list.slice(this.sent);
    this.sent = this.list.length;
    return added;
  }
}

// Packs finished frames into columns, a chunk at a time.
export class FramePacker {
  constructor() {
    this.tables = { names: new Table(), classes: new Table(), colors: new Table(), players: new Table() };
    this.open();
  }

  open() {
    this.start = null;
    this.columns = Object.fromEntries(Object.entries(LAYOUT).map(([kind, layout]) => [kind, new Columns(layout)]));
  }

  get count() {
    return this.columns.frame.size;
  }

  add(frame) {
    const c = this.columns;
    const t = this.tables;
    if (this.start === null) this.start = frame.index;
    const f = c.frame.add();
    const fa = c.frame.arrays;
    fa.turn[f] = frame.turn;
    fa.opening[f] = frame.opening ? 1 : 0;
    for (const kind of CHILDREN) c.frame.arrays[kind][f] = c[kind].size;
    const put = (kind, fields) => {
      const i = c[kind].add();
      const a = c[kind].arrays;
      for (const key in fields) a[key][i] = fields[key];
    };
    for (const b of frame.bots) {
      put("bot", { name: t.names.of(b.name), cls: t.classes.of(b.cls), x: b.x, y: b.y, health: b.health, maxHealth: b.maxHealth, width: b.width, length: b.length, vision: b.vision, player: b.player, id: b.id, cooldown: b.cooldown });
    }
    frame.bullets.forEach((b, k) => {
      put("bullet", {
        x: b.x, y: b.y, dx: b.dx, dy: b.dy, owner: b.owner, id: b.id, bot: b.bot,
        kind: KINDS.indexOf(b.kind), flags: (b.ended ? BULLET_ENDED : 0) | (b.exploded ? BULLET_EXPLODED : 0),
      });
      (b.hits ?? []).forEach((bot, n) => put("hit", { bullet: k, bot, entryX: n === 0 && b.entry ? b.entry[0] : NaN, entryY: n === 0 && b.entry ? b.entry[1] : NaN }));
    });
    for (const p of frame.pings) put("ping", p);
    for (const d of frame.debug) put("debug", { dot: d.dot ? 1 : 0, x1: d.x1, y1: d.y1, x2: d.x2, y2: d.y2, color: t.colors.of(d.color), bot: d.bot, player: d.player });
    const death = (kind, d) => put(kind, {
      name: t.names.of(d.name), id: d.id, player: d.player, cls: t.classes.of(d.cls), x: d.x, y: d.y, health: d.health ?? 0, back: d.back ?? -1,
      killerPlayer: d.killer ? d.killer.player : (d.killers?.[0] ?? -1), killerBot: d.killer?.bot ?? -1, killerKind: d.killer ? KINDS.indexOf(d.killer.kind) : 255,
      otherPlayer: d.killers?.length > 1 ? d.killers[1] : -1, cause: Math.max(0, CAUSES.indexOf(d.cause ?? "unknown")),
    });
    for (const d of frame.deaths) death("death", d);
    for (const d of frame.away) death("away", d);
    for (const [id, change] of frame.health) put("health", { id, change });
    for (const zone of frame.captures) put("capture", { zone });
    for (const [name, value] of Object.entries(frame.scores)) put("score", { player: t.players.of(name), value });
    for (const player of frame.zoneOwners) put("owner", { player });
  }

  // The chunk of the frames added since the last one, with the table entries it brought.
  take() {
    const chunk = { start: this.start, count: this.count, tables: {}, columns: {} };
    for (const [name, table] of Object.entries(this.tables)) chunk.tables[name] = table.fresh();
    for (const [kind, columns] of Object.entries(this.columns)) chunk.columns[kind] = columns.take().arrays;
    this.open();
    return chunk;
  }
}

// Every typed array's buffer in a chunk: handed to postMessage, they move instead of being copied.
export function chunkBuffers(chunk) {
  return Object.values(chunk.columns).flatMap((arrays) => Object.values(arrays).map((a) => a.buffer));
}

// A frame read from the columns; each part is made into objects when it is first asked for.
class FrameView {
  constructor(store, chunk, local, index) {
    this.store = store;
    this.chunk = chunk;
    this.local = local;
    this.index = index;
    const f = chunk.columns.frame;
    this.turn = f.turn[local];
    this.opening = f.opening[local] === 1;
  }

  range(kind) {
    const f = this.chunk.columns.frame;
    const from = f[kind][this.local];
    // A chunk cut short (a live frame sent again) keeps its arrays: the end is the next frame's start.
    const to = this.local + 1 < f.turn.length ? f[kind][this.local + 1] : this.chunk.columns[kind][Object.keys(LAYOUT[kind])[0]].length;
    return [from, to];
  }

  records(kind, make) {
    const [from, to] = this.range(kind);
    const a = this.chunk.columns[kind];
    const out = new Array(to - from);
    for (let i = from; i < to; i++) out[i - from] = make(a, i, i - from);
    return out;
  }

  lazy(key, build) {
    const value = build();
    Object.defineProperty(this, key, { value, enumerable: true });
    return value;
  }

  get bots() {
    const names = this.store.tables.names;
    const classes = this.store.tables.classes;
    return this.lazy("bots", () => this.records("bot", (a, i) => ({
      name: names[a.name[i]], cls: classes[a.cls[i]], x: a.x[i], y: a.y[i], health: a.health[i], maxHealth: a.maxHealth[i],
      width: a.width[i], length: a.length[i], vision: a.vision[i], player: a.player[i], id: a.id[i], cooldown: a.cooldown[i],
    })));
  }

  get bullets() {
    return this.lazy("bullets", () => {
      const bullets = this.records("bullet", (a, i) => ({
        x: a.x[i], y: a.y[i], dx: a.dx[i], dy: a.dy[i], owner: a.owner[i], id: a.id[i], bot: a.bot[i], kind: KINDS[a.kind[i]],
        ended: (a.flags[i] & BULLET_ENDED) !== 0, exploded: (a.flags[i] & BULLET_EXPLODED) !== 0,
        entry: null, hits: [],
      }));
      this.records("hit", (a, i) => {
        const bullet = bullets[a.bullet[i]];
        bullet.hits.push(a.bot[i]);
        if (!Number.isNaN(a.entryX[i])) bullet.entry = [a.entryX[i], a.entryY[i]];
      });
      return bullets;
    });
  }

  get pings() {
    return this.lazy("pings", () => this.records("ping", (a, i) => ({ x: a.x[i], y: a.y[i], value: a.value[i], bot: a.bot[i], player: a.player[i] })));
  }

  get debug() {
    const colors = this.store.tables.colors;
    return this.lazy("debug", () => this.records("debug", (a, i) => ({
      dot: a.dot[i] === 1, x1: a.x1[i], y1: a.y1[i], x2: a.x2[i], y2: a.y2[i], color: colors[a.color[i]], bot: a.bot[i], player: a.player[i],
    })));
  }

  deathsOf(kind) {
    const names = this.store.tables.names;
    const classes = this.store.tables.classes;
    return this.records(kind, (a, i) => {
      const cause = CAUSES[a.cause[i]];
      const killers = cause === "crossfire" ? [a.killerPlayer[i], a.otherPlayer[i]].filter((p) => p >= 0) : a.killerPlayer[i] >= 0 ? [a.killerPlayer[i]] : [];
      const death = {
        name: names[a.name[i]], id: a.id[i], player: a.player[i], cls: classes[a.cls[i]], x: a.x[i], y: a.y[i], health: a.health[i],
        killer: a.killerPlayer[i] < 0 || cause === "crossfire" ? null : { player: a.killerPlayer[i], bot: a.killerBot[i] < 0 ? null : a.killerBot[i], kind: KINDS[a.killerKind[i]] },
        cause, killers,
      };
      if (a.back[i] >= 0) death.back = a.back[i];
      return death;
    });
  }

  get deaths() {
    return this.lazy("deaths", () => this.deathsOf("death"));
  }

  get away() {
    return this.lazy("away", () => this.deathsOf("away"));
  }

  get health() {
    return this.lazy("health", () => this.records("health", (a, i) => [a.id[i], a.change[i]]));
  }

  get captures() {
    return this.lazy("captures", () => this.records("capture", (a, i) => a.zone[i]));
  }

  get scores() {
    const players = this.store.tables.players;
    return this.lazy("scores", () => {
      const scores = {};
      this.records("score", (a, i) => (scores[players[a.player[i]]] = a.value[i]));
      return scores;
    });
  }

  get zoneOwners() {
    return this.lazy("zoneOwners", () => this.records("owner", (a, i) => a.player[i]));
  }

  // The frame as plain data, every part made.
  plain() {
    const { index, turn, opening, bots, bullets, pings, scores, debug, zoneOwners, deaths, health, away, captures } = this;
    return { index, turn, opening, bots, bullets, pings, scores, debug, zoneOwners, deaths, health, away, captures };
  }
}

const CACHED_FRAMES = 24;

// The frames of a replay as the page holds them: chunks of columns, read like an array with at().
export class FrameStore {
  constructor() {
    this.chunks = [];
    this.length = 0;
    this.tables = { names: [], classes: [], colors: [], players: [] };
    this.cache = new Map();
  }

  // A chunk replaces the frames from its start on: a live match sends its newest frame again
  // once the next one has told which of its bullets stopped.
  put(chunk) {
    for (const [name, added] of Object.entries(chunk.tables)) this.tables[name].push(...added);
    if (chunk.count === 0) return;
    while (this.chunks.length && this.chunks.at(-1).start >= chunk.start) this.chunks.pop();
    const last = this.chunks.at(-1);
    if (last && last.start + last.count > chunk.start) last.count = chunk.start - last.start;
    this.chunks.push(chunk);
    this.length = chunk.start + chunk.count;
    for (const i of this.cache.keys()) if (i >= chunk.start) this.cache.delete(i);
  }

  chunkOf(index) {
    let lo = 0;
    let hi = this.chunks.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.chunks[mid].start <= index) lo = mid;
      else hi = mid - 1;
    }
    return this.chunks[lo];
  }

  at(index) {
    if (index < 0) index += this.length;
    if (!(index >= 0 && index < this.length)) return undefined;
    let view = this.cache.get(index);
    if (view) {
      this.cache.delete(index);
    } else {
      const chunk = this.chunkOf(index);
      view = new FrameView(this, chunk, index - chunk.start, index);
    }
    this.cache.set(index, view);
    if (this.cache.size > CACHED_FRAMES) this.cache.delete(this.cache.keys().next().value);
    return view;
  }

  // A frame for a pass over the whole match: not kept, so that it does not push out the
  // frames on show.
  peek(index) {
    const cached = this.cache.get(index);
    if (cached) return cached;
    const chunk = this.chunkOf(index);
    return new FrameView(this, chunk, index - chunk.start, index);
  }

  // Each player's score in every frame, by player name, read straight from the columns.
  scoreSeries() {
    if (this.seriesCache?.length === this.length) return this.seriesCache.series;
    const names = this.tables.players;
    const series = new Map(names.map((name) => [name, new Float64Array(this.length)]));
    for (const chunk of this.chunks) {
      const f = chunk.columns.frame;
      const scores = chunk.columns.score;
      for (let local = 0; local < chunk.count; local++) {
        const to = local + 1 < f.turn.length ? f.score[local + 1] : scores.player.length;
        for (let k = f.score[local]; k < to; k++) series.get(names[scores.player[k]])[chunk.start + local] = scores.value[k];
      }
    }
    this.seriesCache = { length: this.length, series };
    return series;
  }

  // Calls visit(frame index, bot id, name, player, class, x, y) for every bot of the frames from
  // `from` on, straight from the columns.
  eachBot(from, visit) {
    const { names, classes } = this.tables;
    for (const chunk of this.chunks) {
      if (chunk.start + chunk.count <= from) continue;
      const f = chunk.columns.frame;
      const b = chunk.columns.bot;
      for (let local = Math.max(0, from - chunk.start); local < chunk.count; local++) {
        const to = local + 1 < f.turn.length ? f.bot[local + 1] : b.id.length;
        for (let k = f.bot[local]; k < to; k++) visit(chunk.start + local, b.id[k], names[b.name[k]], b.player[k], classes[b.cls[k]], b.x[k], b.y[k]);
      }
    }
  }

  turnOf(index) {
    const chunk = this.chunkOf(index);
    return chunk.columns.frame.turn[index - chunk.start];
  }

  indexOfTurn(turn) {
    for (const chunk of this.chunks) {
      const turns = chunk.columns.frame.turn;
      const opening = chunk.columns.frame.opening;
      for (let i = 0; i < chunk.count; i++) if (turns[i] === turn && !opening[i]) return chunk.start + i;
    }
    return -1;
  }

  slice(from, to = this.length) {
    const out = [];
    for (let i = Math.max(0, from); i < Math.min(to, this.length); i++) out.push(this.at(i));
    return out;
  }

  *[Symbol.iterator]() {
    for (let i = 0; i < this.length; i++) yield this.peek(i);
  }
}
