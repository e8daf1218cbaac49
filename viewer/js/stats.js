// Statistics of the match per player and per bot, at every frame: kills, deaths (and of what),
// damage dealt and taken, shots and hits, and zone-turns held. Counted from the frames (the
// bullets that hit, the health that changed, who died and who holds the zones) and the events
// (a bot killed by one entering the map), a slice of frames at a time so the page stays
// responsive, again when frames come in.
import { bodyRect } from "viewer/replay.js";

export const STATS = [
  ["kills", "kills"], ["deaths", "deaths"], ["dealt", "damage dealt"], ["taken", "damage taken"],
  ["shots", "shots"], ["hits", "hits"], ["zones", "zone-turns held"],
];
export const DEATH_CAUSES = [["shot", "shot"], ["bomb", "bomb"], ["mine", "mine"], ["crossfire", "crossfire"], ["spawn", "crushed at a spawn"], ["unknown", "unknown"]];
// Damage of one hit by the kind of bullet (heals count apart).
const DAMAGE = { shot: 4, bomb: 7, mine: 11, heal: 0 };
const SLICE_MS = 12; // counting stops for a breath of the page after this long

export class MatchStats {
  constructor(app) {
    this.app = app;
    this.reset();
  }

  reset() {
    this.replay = null;
    this.counted = 0;
    this.players = new Map(); // player index -> { stat: Float32Array per frame }
    this.bots = new Map(); // bot id -> the same
    this.causes = new Map(); // player index -> { cause: count so far, per frame }
    this.running = false;
    this.capacity = 0;
  }

  seriesFor(map, key, names) {
    let entry = map.get(key);
    if (!entry) {
      entry = Object.fromEntries(names.map((n) => [n, new Float32Array(this.capacity)]));
      map.set(key, entry);
    }
    return entry;
  }

  grow(count) {
    if (count <= this.capacity) return;
    const capacity = Math.max(count, this.capacity * 2, 256);
    for (const map of [this.players, this.bots, this.causes]) {
      for (const entry of map.values()) {
        for (const key of Object.keys(entry)) {
          const bigger = new Float32Array(capacity);
          bigger.set(entry[key]);
          entry[key] = bigger;
        }
      }
    }
    this.capacity = capacity;
  }

  // Counts the frames that came in since the last call, a slice at a time.
  update() {
    const app = this.app;
    if (!app.replay) return;
    app.events.all();
    if (this.replay !== app.replay || app.replay.frames.length < this.counted || this.eventsKey !== app.events.key) {
      this.reset();
      this.replay = app.replay;
      this.eventsKey = app.events.key;
    }
    if (this.running || this.counted >= app.replay.frames.length) return;
    this.running = true;
    const step = () => {
      if (this.replay !== app.replay) return;
      const frames = app.replay.frames;
      this.grow(frames.length);
      const until = performance.now() + SLICE_MS;
      while (this.counted < frames.length && performance.now() < until) this.count(this.counted++);
      app.dirty = true;
      if (this.counted < frames.length) setTimeout(step, 0);
      else this.running = false;
    };
    step();
  }

  // Frame i's counts: those of the frame before plus what happened in its turn.
  count(i) {
    const app = this.app;
    const names = STATS.map(([n]) => n);
    const causeNames = DEATH_CAUSES.map(([n]) => n);
    const carry = (map) => {
      for (const entry of map.values()) for (const key in entry) entry[key][i] = i > 0 ? entry[key][i - 1] : 0;
    };
    carry(this.players);
    carry(this.bots);
    carry(this.causes);
    if (i === 0) return;
    const frame = app.replay.frames.peek(i);
    if (frame.opening) return;
    const player = (p) => this.seriesFor(this.players, p, names);
    const bot = (id) => this.seriesFor(this.bots, id, names);
    const add = (series, stat, n) => {
      series[stat][i] += n;
    };
    const before = app.replay.frames.peek(i - 1);
    const owner = new Map([...before.bots, ...frame.bots].map((b) => [b.id, b.player]));
    const flying = new Set(before.bullets.map((b) => b.id));
    for (const b of frame.bots) bot(b.id);
    for (const b of frame.bullets) {
      // A bullet not there before was fired in this turn.
      if (!flying.has(b.id)) {
        add(player(b.owner), "shots", 1);
        add(bot(b.bot), "shots", 1);
      }
      // Each enemy it hit; a heal's hits are on its own side and deal nothing.
      const hits = b.kind === "heal" ? 0 : (b.hits?.length ?? 0);
      if (hits) {
        add(player(b.owner), "hits", hits);
        add(bot(b.bot), "hits", hits);
        add(player(b.owner), "dealt", hits * (DAMAGE[b.kind] ?? 0));
        add(bot(b.bot), "dealt", hits * (DAMAGE[b.kind] ?? 0));
      }
    }
    for (const [id, change] of frame.health) {
      if (change >= 0) continue;
      add(bot(id), "taken", -change);
      if (owner.has(id)) add(player(owner.get(id)), "taken", -change);
    }
    for (const e of app.events.deathsAt(i)) {
      const d = e.death;
      add(player(d.player), "deaths", 1);
      add(bot(d.id), "deaths", 1);
      add(player(d.player), "taken", d.health);
      add(bot(d.id), "taken", d.health);
      this.seriesFor(this.causes, d.player, causeNames)[e.cause][i] += 1;
      const killerBot = e.cause === "spawn" ? e.by?.id : d.killer?.bot;
      const killerPlayer = e.cause === "spawn" ? owner.get(e.by?.id) : d.killer?.player;
      if (killerPlayer !== undefined && killerPlayer !== null) add(player(killerPlayer), "kills", 1);
      if (killerBot !== undefined && killerBot !== null) add(bot(killerBot), "kills", 1);
    }
    const zones = app.replay.zones;
    frame.zoneOwners.forEach((p, z) => {
      if (p < 0) return;
      add(player(p), "zones", 1);
      const zone = zones[z];
      // The bots of the holder whose bodies touch the zone, where the zone was scored (before
      // anyone moved): the frame before.
      for (const b of before.bots) {
        if (b.player !== p) continue;
        const r = bodyRect(b);
        const nx = Math.min(Math.max(zone.x, r.x0), r.x1);
        const ny = Math.min(Math.max(zone.y, r.y0), r.y1);
        if ((nx - zone.x) ** 2 + (ny - zone.y) ** 2 <= zone.radius ** 2) add(bot(b.id), "zones", 1);
      }
    });
  }

  // The counts at frame `index` (the last counted frame when it is not counted yet).
  at(map, key, index) {
    const entry = map.get(key);
    if (!entry || this.counted === 0) return null;
    const i = Math.min(index, this.counted - 1);
    return Object.fromEntries(Object.entries(entry).map(([k, v]) => [k, v[i]]));
  }
}
