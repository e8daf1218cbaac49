// The messages a bot is sent and its answers, read into values for the inspector: TURN (its own
// state, the bots, bullets and pings it sees), INIT (the map's size, the spawn points, the zones
// with their points) and the orders of an answer. The words are the game's own.
// No imports: leaf module.

const CLASS_NAMES = { 1: "ShooterBot", 2: "HealerBot", 3: "BomberBot", 4: "MinerBot" };
export const className = (id) => CLASS_NAMES[id] ?? `class ${id}`;

const numbers = (line) => line.trim().split(/\s+/).map(Number);

// The sections of a message: "NAME count" followed by that many lines.
function sections(lines) {
  const out = new Map();
  for (let i = 1; i < lines.length; i++) {
    const head = /^([A-Z_]+) (\d+)$/.exec(lines[i]);
    if (!head) continue;
    const count = Number(head[2]);
    out.set(head[1], lines.slice(i + 1, i + 1 + count));
    i += count;
  }
  return out;
}

export function parseTurnMessage(lines) {
  const first = /^TURN (\d+)$/.exec(lines[0] ?? "");
  if (!first) return null;
  const parts = sections(lines);
  const me = parts.get("MY_BOT") ?? [];
  const [x, y, cls, player] = numbers(me[0] ?? "");
  return {
    turn: Number(first[1]),
    me: { x, y, cls, player, health: Number(me[1]), cooldown: Number(me[2]) },
    bots: (parts.get("VISIBLE_BOTS") ?? []).map((line) => {
      const [bx, by, bcls, bplayer] = numbers(line);
      return { x: bx, y: by, cls: bcls, player: bplayer };
    }),
    bullets: (parts.get("VISIBLE_BULLETS") ?? []).map((line) => {
      const [bx, by, sx, sy, tx, ty, speed, lifetime, damage, kind, owner] = numbers(line);
      return { x: bx, y: by, step: [sx, sy], target: [tx, ty], speed, lifetime, damage, kind: kind === 2 ? "bomb" : "basic", owner };
    }),
    pings: (parts.get("PINGS") ?? []).map((line) => {
      const [px, py, value, number] = numbers(line);
      return { x: px, y: py, value, number };
    }),
  };
}

export function parseInitMessage(lines) {
  const first = /^INIT (\d+)$/.exec(lines[0] ?? "");
  if (!first) return null;
  const parts = sections(lines);
  const map = parts.get("MAP");
  const spawn = parts.get("SPAWN_INFO") ?? [];
  const [number, owner] = numbers(spawn[0] ?? "");
  return {
    turn: Number(first[1]),
    map: map ? { width: numbers(map[0])[0], height: numbers(map[0])[1] } : null,
    number, owner,
    spawns: spawn.slice(1).map((line) => {
      const [sx, sy, sowner] = numbers(line);
      return { x: sx, y: sy, owner: sowner };
    }),
    zones: (parts.get("ZONES") ?? []).map((line) => {
      const [zx, zy, radius, points] = numbers(line);
      return { x: zx, y: zy, radius, points };
    }),
  };
}

const INTEGER = /^[+-]?\d+/;

// The orders of an answer as the server reads them: the first well-formed MOVE, SHOOT and PING
// count, every well-formed drawing counts, other lines are skipped. `line` is the answer's line
// number (from 1).
export function parseAnswer(lines) {
  const orders = [];
  const taken = new Set();
  lines.forEach((text, i) => {
    const words = text.trim().split(/\s+/);
    const keyword = words[0];
    const want = { MOVE: 2, SHOOT: 2, PING: 3, DEBUG_DOT: 2, DEBUG_LINE: 4 }[keyword];
    if (want === undefined) {
      if (text.trim() !== "") orders.push({ keyword: null, text, line: i + 1, counted: false });
      return;
    }
    const args = words.slice(1, 1 + want);
    const integers = keyword === "MOVE" || keyword === "SHOOT" || keyword === "PING";
    const ok = args.length === want && args.every((a) => (integers ? INTEGER.test(a) : Number.isFinite(parseFloat(a))));
    const values = args.map((a) => (integers ? parseInt(a, 10) : parseFloat(a)));
    const once = !keyword.startsWith("DEBUG_");
    const counted = ok && !(once && taken.has(keyword));
    if (counted && once) taken.add(keyword);
    orders.push({ keyword, values, text, line: i + 1, counted });
  });
  return orders;
}
