// Each player's score over the turns, with axes, a cursor at the shown turn, the values under the
// pointer and ticks where bots died. The lines and axes only change when frames come in or the
// size changes: they are drawn once into an offscreen canvas, and each turn shown only copies it
// and adds the cursor.
import { css, fitCanvas } from "viewer/render.js";

// Dash patterns per team slot, so that lines of equal scores still show both colours.
const DASHES = [[], [9, 3], [4, 3], [12, 3, 3, 3], [6, 4], [3, 2], [14, 4], [5, 5]];

function niceStep(range, ticks) {
  const raw = range / ticks;
  const magnitude = 10 ** Math.floor(Math.log10(Math.max(raw, 1e-9)));
  for (const m of [1, 2, 5, 10]) if (m * magnitude >= raw) return m * magnitude;
  return 10 * magnitude;
}

export class ScoreChart {
  constructor(canvas) {
    this.canvas = canvas;
    this.cache = null;
    this.cacheKey = null;
    this.hover = null; // frame index under the pointer
  }

  // The plot area in canvas pixels: room on the left for the score labels, below for the turns.
  // Its left edge leaves room for the widest score label (set when the lines are painted).
  layout() {
    const dpr = window.devicePixelRatio || 1;
    const w = this.canvas.width;
    const h = this.canvas.height;
    return { dpr, w, h, left: (this.labelWidth ?? 28) * dpr + 6 * dpr, right: w - 6 * dpr, top: 6 * dpr, bottom: h - 16 * dpr };
  }

  resize() {
    fitCanvas(this.canvas);
  }

  // The frame under a point of the page, for clicks that jump there and for hovering.
  indexAt(frameCount, clientX) {
    const rect = this.canvas.getBoundingClientRect();
    const { dpr, left, right } = this.layout();
    const x = (clientX - rect.left) * (this.canvas.width / Math.max(1, rect.width));
    const t = (x - left) / Math.max(1, right - left);
    void dpr;
    return Math.round(Math.max(0, Math.min(1, t)) * Math.max(0, frameCount - 1));
  }

  // With `upTo`, nothing after that frame is shown (a spectator who wants no spoilers).
  draw(frames, players, current, teams, upTo = null, deaths = []) {
    this.deaths = deaths;
    this.resize();
    const { canvas } = this;
    const g = canvas.getContext("2d");
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.clearRect(0, 0, canvas.width, canvas.height);
    if (frames.length === 0) return;
    const key = `${frames.length}|${deaths.length}|${canvas.width}x${canvas.height}|${players.map((p) => `${p.index}:${p.name}:${teams.slot(p.index)}`).join(",")}`;
    if (this.cacheKey !== key || this.cacheFrames !== frames) {
      this.cache = this.paint(frames, players, teams);
      this.cacheKey = key;
      this.cacheFrames = frames;
    }
    g.drawImage(this.cache.image, 0, 0);
    const { dpr, top, bottom } = this.layout();
    const px = this.cache.px;
    if (upTo !== null) g.clearRect(px(upTo) + dpr, 0, canvas.width, bottom + dpr);
    g.strokeStyle = "rgba(242,184,75,.9)";
    g.lineWidth = dpr;
    g.beginPath();
    g.moveTo(px(current), top);
    g.lineTo(px(current), bottom);
    g.stroke();
    if (this.hover !== null && this.hover < frames.length) this.drawHover(g, frames, players, teams);
  }

  paint(frames, players, teams) {
    const image = document.createElement("canvas");
    image.width = this.canvas.width;
    image.height = this.canvas.height;
    const g = image.getContext("2d");
    let { dpr, left, right, top, bottom } = this.layout();
    let high = 1;
    const series = frames.scoreSeries();
    for (const values of series.values()) for (const value of values) high = Math.max(high, value);
    const step = niceStep(high, 3);
    const max = Math.ceil(high / step) * step;
    // Labels as wide as the largest score needs: 100000 is not cut.
    g.font = `${10 * dpr}px system-ui, sans-serif`;
    const widest = g.measureText(String(max)).width / dpr + 4;
    if (Math.abs(widest - (this.labelWidth ?? 0)) > 0.5) this.labelWidth = widest;
    ({ left, right, top, bottom } = this.layout());
    const last = Math.max(1, frames.length - 1);
    const px = (i) => left + ((right - left) * i) / last;
    const py = (v) => bottom - ((bottom - top) * v) / max;
    g.font = `${10 * dpr}px system-ui, sans-serif`;
    g.fillStyle = "rgba(200,205,212,.75)";
    g.strokeStyle = "rgba(255,255,255,.09)";
    g.lineWidth = 1;
    g.textAlign = "right";
    g.textBaseline = "middle";
    for (let v = 0; v <= max + 1e-9; v += step) {
      g.beginPath();
      g.moveTo(left, Math.round(py(v)) + 0.5);
      g.lineTo(right, Math.round(py(v)) + 0.5);
      g.stroke();
      g.fillText(String(v), left - 4 * dpr, py(v));
    }
    // Turns along the bottom: the frame index of a turn frame is its turn plus one.
    const turnOf = (i) => frames.turnOf(i);
    const turnStep = niceStep(Math.max(1, turnOf(frames.length - 1)), 4);
    g.textAlign = "center";
    g.textBaseline = "top";
    for (let i = 0; i < frames.length; i++) {
      if (frames.peek(i).opening || turnOf(i) % turnStep !== 0) continue;
      g.fillText(String(turnOf(i)), px(i), bottom + 3 * dpr);
    }
    // Death ticks at the foot of the chart, in the colour of the bot that died.
    let stacked = 0;
    let at = -1;
    for (const e of this.deaths ?? []) {
      stacked = e.index === at ? stacked + 1 : 0;
      at = e.index;
      if (stacked >= 3) continue;
      g.fillStyle = css(teams.colour(e.player));
      g.fillRect(px(e.index) - dpr, bottom - 3 * dpr * (stacked + 1), 2 * dpr, 3 * dpr);
    }
    // Long matches have more turns than pixels: one point per pixel column. The first lines are
    // drawn widest, so a later line over an equal one leaves the earlier one's edges in sight.
    const stride = Math.max(1, Math.floor(frames.length / Math.max(1, right - left)));
    players.forEach((player, n) => {
      g.strokeStyle = css(teams.colour(player.index));
      g.lineWidth = Math.max(1.2, (3.2 - n * 0.5)) * dpr;
      g.setLineDash(DASHES[teams.slot(player.index) % DASHES.length].map((d) => d * dpr));
      const values = series.get(player.name);
      g.beginPath();
      for (let i = 0; i < frames.length; i += stride) {
        const v = values?.[i] ?? 0;
        if (i === 0) g.moveTo(px(i), py(v));
        else g.lineTo(px(i), py(v));
      }
      const end = frames.length - 1;
      g.lineTo(px(end), py(values?.[end] ?? 0));
      g.stroke();
    });
    g.setLineDash([]);
    g.strokeStyle = "rgba(255,255,255,.25)";
    g.beginPath();
    g.moveTo(left + 0.5, top);
    g.lineTo(left + 0.5, bottom + 0.5);
    g.lineTo(right, bottom + 0.5);
    g.stroke();
    return { image, px, py };
  }

  // The scores of the turn under the pointer, in a box beside it.
  drawHover(g, frames, players, teams) {
    const { dpr, right, top, bottom, left } = this.layout();
    const frame = frames.peek(this.hover);
    const x = this.cache.px(this.hover);
    g.strokeStyle = "rgba(255,255,255,.5)";
    g.lineWidth = dpr;
    g.setLineDash([3 * dpr, 3 * dpr]);
    g.beginPath();
    g.moveTo(x, top);
    g.lineTo(x, bottom);
    g.stroke();
    g.setLineDash([]);
    const rows = [...players].sort((a, b) => (frame.scores[b.name] ?? 0) - (frame.scores[a.name] ?? 0))
      .map((p) => [p, `${p.name} ${frame.scores[p.name] ?? 0}`]);
    const title = frame.opening ? "start" : `turn ${frame.turn}`;
    g.font = `${10 * dpr}px system-ui, sans-serif`;
    const line = 12 * dpr;
    const width = Math.max(g.measureText(title).width, ...rows.map(([, t]) => g.measureText(t).width)) + 18 * dpr;
    const height = line * (rows.length + 1) + 6 * dpr;
    const bx = x + 8 * dpr + width <= right ? x + 8 * dpr : Math.max(left, x - 8 * dpr - width);
    const by = top;
    g.fillStyle = "rgba(20,23,28,.92)";
    g.fillRect(bx, by, width, Math.min(height, bottom - top + 10 * dpr));
    g.textAlign = "left";
    g.textBaseline = "top";
    g.fillStyle = "rgba(228,231,235,.9)";
    g.fillText(title, bx + 5 * dpr, by + 3 * dpr);
    rows.forEach(([p, text], k) => {
      const y = by + 3 * dpr + line * (k + 1);
      g.fillStyle = css(teams.colour(p.index));
      g.fillRect(bx + 5 * dpr, y + 2 * dpr, 7 * dpr, 7 * dpr);
      g.fillStyle = "rgba(228,231,235,.95)";
      g.fillText(text, bx + 15 * dpr, y);
    });
  }
}
