// Turns observer frames, server logs and bot transcripts into what the viewer draws.
// This module has no imports on purpose: it runs as the viewer's parsing worker, also from an
// exported page where workers cannot resolve other modules, and on the main thread in tests.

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
    this.frames = [];
    this.owners = new Map(); // owner index -> player name
    this.playerNames = new Set();
    this.errors = [];
    this.lineNumber = 0;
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
    const previous = this.frames[this.frames.length - 1];
    // A bot comes back at the cell it first entered at. Those of the opening frame have not
    // moved yet; a later first sighting is the best guess there is.
    for (const bot of bots) if (!this.spawnCell.has(bot.id)) this.spawnCell.set(bot.id, [bot.x, bot.y]);
    const scoredBots = opening || !previous ? bots : scoringPositions(previous, bots, this.spawnCell);
    const story = previous && !opening ? turnStory(previous, bots) : { deaths: [], health: [] };
    for (const death of story.deaths) this.away.set(death.id, { ...death, back: num(raw.turn, "turn") + RESPAWN_DELAY });
    for (const bot of bots) this.away.delete(bot.id);
    const frame = {
      index: this.frames.length,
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
      for (const bullet of bullets) Object.assign(bullet, { hits: [], from: null, exploded: false });
    }
    if (previous) {
      markEnded(previous, frame);
      // Now that it is known which bombs of the frame before went off, its hits are certain.
      const earlier = this.frames[this.frames.length - 2];
      if (earlier && !previous.opening) attributeHits(earlier, previous);
    }
    this.frames.push(frame);
    return frame;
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

  result() {
    if (!this.map) fail(this.errors[0] ?? "the replay has no opening frame");
    return {
      width: this.map.width,
      height: this.map.height,
      tiles: this.map.tiles,
      zones: this.zones,
      frames: this.frames,
      players: [...this.players()].map(([index, name]) => ({ index, name })),
      errors: this.errors,
    };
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

// Does the segment from (x0, y0) to (x1, y1) touch the cells x from rx0 to rx1, y from ry0 to
// ry1? Cell centres are whole numbers, so the cells span half a unit more on every side.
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
    if (!after) deaths.push({ name: bot.name, id: bot.id, player: bot.player, cls: bot.cls, x: bot.x, y: bot.y, killer: null });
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
  for (const [id, change] of frame.health) {
    const bot = bots.get(id);
    if (bot) for (const b of reached(bot, change > 0)) b.hits.push(id);
  }
  for (const death of frame.deaths) {
    const by = reached(bots.get(death.id), false);
    for (const b of by) b.hits.push(death.id);
    const owners = [...new Set(by.map((b) => b.owner))];
    const shooters = [...new Set(by.map((b) => b.bot))];
    // The killer where the bullets tell it: one player, and its bot when only one fired.
    death.killer = owners.length === 1 ? { player: owners[0], bot: shooters.length === 1 ? shooters[0] : null, kind: by[0].kind } : null;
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
  for (let i = 1; i < frames.length; i++) {
    const frame = frames[i];
    if (frame.opening) continue;
    const held = new Map();
    frame.zoneOwners.forEach((owner, z) => {
      if (owner < 0) return;
      if (!held.has(owner)) held.set(owner, []);
      held.get(owner).push(z);
    });
    for (const [owner, list] of held) {
      const name = names.get(owner);
      const delta = (frame.scores[name] ?? 0) - (frames[i - 1].scores[name] ?? 0);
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

const TURN_HEADER = /\n\n Turn (\d+)\n\n/g;

// Splits a server log at its turn headers: the part before the first header, then one list of
// lines per turn. Each line says which bot it is about, if any, so the viewer can mark them.
export function splitLog(text) {
  const sections = { setup: [], turns: new Map() };
  let last = 0;
  let turn = null;
  const take = (chunk) => {
    const lines = annotate(chunk);
    if (turn === null) sections.setup.push(...lines);
    else sections.turns.set(turn, lines);
  };
  for (const match of text.matchAll(TURN_HEADER)) {
    take(text.slice(last, match.index));
    turn = Number(match[1]);
    last = match.index + match[0].length;
  }
  take(text.slice(last));
  return sections;
}

// Lines about one bot that do not start with "Bot NAME": spawning and the exchange failures.
const NAMED_LINE = /^(?:Spawning bot |Player |Runner could not send data to |Error in reading (?:response|bot_class_id) from player )(\S+)/;

function annotate(chunk) {
  const lines = chunk.split("\n");
  while (lines.length && lines[lines.length - 1] === "") lines.pop();
  let acting = null;
  let named = null;
  return lines.map((text) => {
    let bot = null;
    if (text.startsWith("Bot named ")) {
      bot = text.slice(10).split(" ")[0];
    } else if (text.startsWith("Bot ")) {
      bot = text.slice(4).split(" ")[0];
      if (text.endsWith(" is taking is turn")) acting = bot;
    } else if ((named = NAMED_LINE.exec(text))) {
      bot = named[1];
    } else if (acting && text.startsWith("Invalid turn response")) {
      // The line about a failed answer does not name the bot; it follows its turn line.
      bot = acting;
    }
    const problem = /failed to|tried to|Invalid|Error|died|could not|Could not/.test(text);
    return { text, bot, problem };
  });
}

// Reads a bot transcript (bots/NAME.io) into its entries per turn: each entry is a header line
// ("received TURN", "answered in 3.1 ms", "timeout after 200 ms", ...) and the lines under it.
export function parseTranscript(text) {
  const turns = new Map();
  let entry = null;
  for (const line of text.split("\n")) {
    const header = /^### turn (\d+) (.*)$/.exec(line);
    if (header) {
      const turn = Number(header[1]);
      entry = { turn, what: header[2], lines: [] };
      if (!turns.has(turn)) turns.set(turn, []);
      turns.get(turn).push(entry);
    } else if (entry && line.startsWith("| ")) {
      entry.lines.push(line.slice(2));
    } else if (entry && line === "|") {
      entry.lines.push("");
    }
  }
  return turns;
}

// Reads a bot's standard error as the runner kept it (bots/NAME.log): each line is stamped with
// the turn it began in ("[turn 12] ..."); the runner's own notes ("[gridarena: ...]", a cut, a
// kill) are not. A line with neither stamp nor note goes on the entry before it; with no entry
// before it (a log kept without stamps) it is counted apart.
export function parseBotLog(text) {
  const turns = new Map();
  const notes = [];
  const unstamped = [];
  let entry = null;
  const lines = text.split("\n");
  if (lines.at(-1) === "") lines.pop();
  for (const line of lines) {
    const stamp = /^\[turn (\d+)\] (.*)$/s.exec(line);
    if (stamp) {
      const turn = Number(stamp[1]);
      entry = { turn, lines: [stamp[2]] };
      if (!turns.has(turn)) turns.set(turn, []);
      turns.get(turn).push(entry);
    } else if (/^\[gridarena: .*\]$/.test(line)) {
      notes.push(line.slice(12, -1));
    } else if (entry) {
      entry.lines.push(line);
    } else {
      unstamped.push(line);
    }
  }
  return { turns, notes, unstamped };
}

// The entries of a transcript shown with a frame, in the order they happened. A bot's first
// INIT carries turn 0 like the first TURN: the opening frame shows the INIT exchange (the
// message and the class chosen), the first turn frame the rest. A later INIT (a respawn) is
// part of its turn. An entry that is not a received message belongs to the message before it.
export function exchangeOf(turns, turn, opening) {
  const entries = turns.get(turn) ?? [];
  if (!opening && turn !== 0) return entries;
  let init = false;
  return entries.filter((entry) => {
    if (entry.what.startsWith("received ")) init = entry.what === "received INIT";
    return init === opening;
  });
}

const isGzip = (bytes) => bytes.length >= 2 && bytes[0] === 0x1f && bytes[1] === 0x8b;

export async function bytesToText(bytes) {
  if (isGzip(bytes)) {
    const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream("gzip"));
    return await new Response(stream).text();
  }
  return new TextDecoder().decode(bytes);
}

export function base64ToBytes(text) {
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

async function toText(message) {
  if (typeof message.text === "string") return message.text;
  if (typeof message.base64 === "string") return bytesToText(base64ToBytes(message.base64));
  return bytesToText(new Uint8Array(message.bytes));
}

// Handles one request of the page; the same function serves the worker and the main-thread
// fallback.
let live = null;
export async function handle(message) {
  switch (message.kind) {
    case "replay": {
      const replay = buildReplay(await toText(message));
      return { kind: "replay", replay };
    }
    case "live-start":
      live = new ReplayBuilder();
      return { kind: "live-started" };
    case "live-lines": {
      const frames = [];
      const updated = new Map(); // frames sent before that the new ones completed
      for (const line of message.lines) {
        const before = live.frames.length;
        const frame = live.addLine(line);
        if (!frame) continue;
        if (before > 0 && !frames.includes(live.frames[before - 1])) updated.set(before - 1, live.frames[before - 1]);
        frames.push(frame);
      }
      const head = frames.some((f) => f.opening) ? { width: live.map.width, height: live.map.height, tiles: live.map.tiles, zones: live.zones } : null;
      return { kind: "live-frames", frames, updated: [...updated.values()], head, players: [...live.players()].map(([index, name]) => ({ index, name })), errors: live.errors };
    }
    case "log": {
      const log = splitLog(await toText(message));
      return { kind: "log", log };
    }
    case "io": {
      return { kind: "io", bot: message.bot, turns: parseTranscript(await toText(message)) };
    }
    default:
      throw new Error(`unknown request ${message.kind}`);
  }
}

if (typeof WorkerGlobalScope !== "undefined" && self instanceof WorkerGlobalScope) {
  self.onmessage = async (event) => {
    const { id } = event.data;
    try {
      self.postMessage({ id, ok: true, result: await handle(event.data) });
    } catch (error) {
      self.postMessage({ id, ok: false, error: error.message });
    }
  };
}
