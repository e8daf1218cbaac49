// Layers over the board: a heatmap of where the bots were or where they died, and one player's
// eyes (what its bots could see by the server's rule, the rest in the dark and other players'
// bots and bullets there left out).
import { $, el } from "viewer/dom.js";
import { bodyRect } from "viewer/replay.js";
import { seesBody, seesBulletCell, sightMap, visibleCells } from "viewer/sight.js";

const HEAT_EVERY = 25; // with no spoilers, the heatmap is counted again every so many frames

export class BoardLayers {
  constructor(app) {
    this.app = app;
    this.heat = null;
    this.eyes = null;
    $("heatmap").addEventListener("change", (e) => this.setHeatmap(e.target.value));
    $("eyes").addEventListener("change", (e) => this.setEyes(e.target.value === "" ? null : Number(e.target.value)));
  }

  get heatmap() {
    return $("heatmap").value;
  }

  setHeatmap(kind) {
    $("heatmap").value = kind;
    this.heat = null;
    this.app.dirty = true;
  }

  cycleHeatmap() {
    const kinds = ["", "presence", "deaths"];
    this.setHeatmap(kinds[(kinds.indexOf(this.heatmap) + 1) % kinds.length]);
  }

  get player() {
    const v = $("eyes").value;
    return v === "" ? null : Number(v);
  }

  setEyes(player) {
    $("eyes").value = player === null ? "" : String(player);
    this.eyes = null;
    this.app.dirty = true;
  }

  cycleEyes() {
    const players = [null, ...this.app.replay.players.map((p) => p.index)];
    this.setEyes(players[(players.indexOf(this.player) + 1) % players.length]);
  }

  buildPlayers() {
    const select = $("eyes");
    const chosen = select.value;
    select.replaceChildren(el("option", { value: "" }, "everyone"), ...this.app.replay.players.map((p) => el("option", { value: String(p.index) }, p.name)));
    select.value = chosen;
  }

  // Counts per cell, up to the turn on show with no spoilers, else over the whole match: each
  // bot's body cells in every frame, or where each bot died.
  heatCounts() {
    const app = this.app;
    const kind = this.heatmap;
    if (!kind) return null;
    const frames = app.replay.frames;
    const upTo = app.spoilerFree ? Math.min(frames.length, Math.floor(app.index / HEAT_EVERY) * HEAT_EVERY + 1) : frames.length;
    const key = `${kind}|${upTo}|${app.replay.frames.length}`;
    if (this.heat?.key === key && this.heat.replay === app.replay) return this.heat;
    const { width, height } = app.replay;
    const counts = new Uint32Array(width * height);
    const put = (x, y) => {
      if (x >= 0 && y >= 0 && x < width && y < height) counts[y * width + x] += 1;
    };
    for (let i = 0; i < upTo; i++) {
      const frame = frames.peek(i);
      if (kind === "deaths") {
        for (const d of frame.deaths) for (let dx = -1; dx <= 1; dx++) for (let dy = -1; dy <= 1; dy++) put(d.x + dx, d.y + dy);
      } else if (!frame.opening) {
        for (const b of frame.bots) {
          const r = bodyRect(b);
          for (let x = r.x0; x <= r.x1; x++) for (let y = r.y0; y <= r.y1; y++) put(x, y);
        }
      }
    }
    let high = 0;
    for (const c of counts) high = Math.max(high, c);
    this.heat = { key, replay: app.replay, counts, high, kind };
    return this.heat;
  }

  // What the chosen player's bots see in this frame: the cells, and who and what of the others.
  eyesOf(frame) {
    const app = this.app;
    const player = this.player;
    if (player === null || !frame) return null;
    if (this.eyes?.frame === frame && this.eyes.player === player) return this.eyes;
    this.sight ??= { replay: null };
    if (this.sight.replay !== app.replay) this.sight = { replay: app.replay, map: sightMap(app.replay) };
    const map = this.sight.map;
    const { width, height } = app.replay;
    const seen = new Uint8Array(width * height);
    const own = frame.bots.filter((b) => b.player === player);
    for (const bot of own) {
      const { x0, y0, side, cells } = visibleCells(map, bot.x, bot.y, bot.vision);
      for (let dy = 0; dy < side; dy++) {
        const y = y0 + dy;
        if (y < 0 || y >= height) continue;
        for (let dx = 0; dx < side; dx++) {
          const x = x0 + dx;
          if (x >= 0 && x < width && cells[dy * side + dx]) seen[y * width + x] = Math.max(seen[y * width + x], cells[dy * side + dx] === 1 ? 2 : 1);
        }
      }
    }
    const bots = new Set(frame.bots.filter((b) => b.player === player || own.some((o) => seesBody(map, o.x, o.y, o.vision, bodyRect(b)))).map((b) => b.id));
    const round = (v) => Math.sign(v) * Math.round(Math.abs(v));
    const bullets = new Set(frame.bullets.filter((b) => b.owner === player || own.some((o) => seesBulletCell(map, o.x, o.y, o.vision, round(b.x), round(b.y)))).map((b) => b.id));
    this.eyes = { frame, player, seen, bots, bullets };
    return this.eyes;
  }
}
