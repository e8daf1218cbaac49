// A second run beside the one on show, when gridarena view serves one (a fork and the run it was
// forked from, or any run given with --beside): both boards at the same turn, the scores of both
// on one chart, and the first turn where their boards differ.
import { $ } from "viewer/dom.js";
import { FORK_COLOUR } from "viewer/fork.js";
import { Renderer, css, fitCanvas } from "viewer/render.js";
import { FrameStore } from "viewer/replay.js";

const DASH = [6, 4];
const DIFFER_COLOUR = [242, 110, 90];

// What the board shows of a frame that two runs can differ in: where every bot is, its health
// and class, and the bullets in flight.
export function boardKey(frame) {
  const bots = frame.bots.map((b) => `${b.id}:${b.x},${b.y}:${b.health}:${b.cls}`).sort();
  const bullets = frame.bullets.map((b) => `${b.x},${b.y},${b.dx},${b.dy}`).sort();
  return `${bots.join(";")}|${bullets.join(";")}`;
}

// The frame of `other` that shows the same moment as frame `index` of `frames`: the opening
// frame, or that of the same turn; -1 when the other run has none.
export function sameMoment(frames, index, other) {
  if (frames.peek(index).opening) return other.length > 0 && other.peek(0).opening ? 0 : -1;
  return other.indexOfTurn(frames.turnOf(index));
}

// The last name of a folder's path: "runs/wall/" is "wall".
export function lastName(path) {
  const parts = String(path).split("/").filter((p) => p !== "");
  return parts.length ? parts[parts.length - 1] : String(path);
}

// The first frame of `frames` whose board is not the one of the same turn in `other` (or whose
// turn `other` never reached), or -1 when every board is the same.
export function firstDifference(frames, other) {
  for (let i = 0; i < frames.length; i++) {
    const j = sameMoment(frames, i, other);
    if (j < 0 || boardKey(frames.peek(i)) !== boardKey(other.peek(j))) return i;
  }
  return -1;
}

// A finished run's replay, parsed in the worker as the page's own replay is.
async function loadReplay(parser, run) {
  let replay = null;
  const progress = (part) => {
    if (part.head) {
      replay = { ...part.head, frames: new FrameStore(), players: part.players, errors: [] };
      return;
    }
    replay.frames.put(part.chunk);
    replay.players = part.players;
  };
  const message = await run.replay();
  await parser.request({ kind: "replay", ...message }, message.bytes ? [message.bytes] : [], progress);
  return replay;
}

export class CompareView {
  constructor(app) {
    this.app = app;
    this.renderer = new Renderer($("board-beside"));
    this.reset();
    $("compare-toggle").addEventListener("click", () => this.toggle());
    $("compare-differ").addEventListener("click", () => {
      const at = this.difference();
      if (at < 0) return;
      app.playing = false;
      app.seek(at);
    });
    $("compare-chart").addEventListener("click", (e) => {
      const count = this.frameCount();
      if (!count) return;
      const rect = e.target.getBoundingClientRect();
      const { left, right } = this.layout();
      const x = (e.clientX - rect.left) * (e.target.width / Math.max(1, rect.width));
      app.playing = false;
      app.seek(Math.round(Math.max(0, Math.min(1, (x - left) / Math.max(1, right - left))) * (count - 1)));
    });
  }

  reset() {
    this.other = null; // { title, replay, match }
    this.failed = "";
    this.diffCache = null;
    this.shown = -1; // the other run's frame on show
    this.setOn(false);
  }

  // The run served beside this one, if the server has one.
  async open(source) {
    this.reset();
    if (!source?.beside) {
      this.app.dirty = true;
      return;
    }
    try {
      const run = await source.beside();
      const replay = await loadReplay(this.app.parser, run);
      const match = await Promise.resolve(run.match?.()).catch(() => null);
      if (this.app.data.source !== source) return;
      this.other = { title: run.title, replay, match };
      this.renderer.setReplay(replay);
    } catch (error) {
      this.failed = `cannot load the other run: ${error.message}`;
    }
    this.app.dirty = true;
  }

  toggle(on = !this.on) {
    this.setOn(on && this.other !== null);
  }

  setOn(on) {
    this.on = on;
    $("stage").classList.toggle("side-by-side", on);
    $("board-beside").hidden = !on;
    $("beside-labels").hidden = !on;
    $("compare-toggle").textContent = on ? "One board" : "Side by side";
    $("compare-toggle").setAttribute("aria-pressed", String(on));
    this.app.dirty = true;
  }

  // The first frame of this run whose board differs from the other's at the same turn.
  difference() {
    const frames = this.app.replay?.frames;
    const other = this.other?.replay.frames;
    if (!frames || !other) return -1;
    const key = `${frames.length}|${other.length}`;
    if (this.diffCache?.key !== key || this.diffCache.frames !== frames) {
      this.diffCache = { key, frames, index: firstDifference(frames, other) };
    }
    return this.diffCache.index;
  }

  // Draws the other run's board at the moment shown on this one, seen through the same window.
  draw() {
    const app = this.app;
    if (!this.on || !this.other || !app.replay) return;
    const renderer = this.renderer;
    renderer.resize();
    renderer.scale = app.renderer.scale;
    renderer.ox = app.renderer.ox;
    renderer.oy = app.renderer.oy;
    const frames = this.other.replay.frames;
    this.shown = sameMoment(app.replay.frames, app.index, frames);
    const frame = this.shown >= 0 ? frames.at(this.shown) : null;
    const recent = frame ? frames.slice(Math.max(0, this.shown - 3), this.shown + 1).reverse() : [];
    // Both runs are of one map: the zones' points are those of this one.
    const zoneValues = frame ? app.zoneValues() : null;
    renderer.draw(frame, { debugHidden: app.debugHidden, recent, zoneValues, selected: app.selected });
  }

  update(frame) {
    const app = this.app;
    const fork = app.fork.describe();
    const panel = $("compare-panel");
    panel.hidden = !this.other && !fork && !this.failed;
    if (panel.hidden) return;
    $("fork-note").textContent = fork ? fork.charAt(0).toUpperCase() + fork.slice(1) : "";
    $("fork-note").hidden = !fork;
    $("compare-toggle").hidden = !this.other;
    const differ = $("compare-differ");
    if (!this.other) {
      $("compare-note").textContent = this.failed;
      differ.hidden = true;
      $("compare-chart").hidden = true;
      $("compare-legend").hidden = true;
      return;
    }
    $("compare-note").textContent = `Beside it: ${this.other.title}`;
    // Over the boards, the runs' folders by their last names; the panel names the whole path.
    const thisFolder = app.data.source?.folder;
    $("label-this").textContent = thisFolder ? `${lastName(thisFolder)} (this run)` : "this run";
    $("label-this").title = thisFolder ?? "";
    $("label-other").textContent = lastName(this.other.title);
    $("label-other").title = this.other.title;
    const at = this.difference();
    differ.hidden = false;
    differ.textContent = at < 0 ? "The boards are the same throughout" : `The boards first differ in turn ${app.replay.frames.turnOf(at)}`;
    differ.disabled = at < 0;
    $("compare-chart").hidden = false;
    $("compare-legend").hidden = false;
    this.drawChart(frame);
  }

  frameCount() {
    return Math.max(this.app.replay?.frames.length ?? 0, this.other?.replay.frames.length ?? 0);
  }

  layout() {
    const canvas = $("compare-chart");
    const dpr = window.devicePixelRatio || 1;
    return { dpr, left: 40 * dpr, right: canvas.width - 6 * dpr, top: 6 * dpr, bottom: canvas.height - 14 * dpr };
  }

  // Each player's score in both runs: this one's lines solid, the other's dashed, in the
  // player's colour; the fork turn, the first difference and the turn on show across them.
  drawChart(frame) {
    const app = this.app;
    const canvas = $("compare-chart");
    fitCanvas(canvas);
    const g = canvas.getContext("2d");
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.clearRect(0, 0, canvas.width, canvas.height);
    const count = this.frameCount();
    if (count < 2) return;
    const { dpr, left, right, top, bottom } = this.layout();
    const runs = [app.replay.frames.scoreSeries(), this.other.replay.frames.scoreSeries()];
    let high = 1;
    for (const series of runs) for (const values of series.values()) for (const v of values) high = Math.max(high, v);
    const px = (i) => left + ((right - left) * i) / (count - 1);
    const py = (v) => bottom - ((bottom - top) * v) / high;
    g.font = `${10 * dpr}px system-ui, sans-serif`;
    g.fillStyle = "rgba(200,205,212,.75)";
    g.textAlign = "right";
    g.textBaseline = "middle";
    g.fillText(String(Math.round(high)), left - 4 * dpr, top + 4 * dpr);
    g.fillText("0", left - 4 * dpr, bottom);
    // The fork's turn in the lower half, the first difference in the upper: both show where
    // they fall on the same turn.
    const middle = (top + bottom) / 2;
    const across = (i, colour, from, to) => {
      if (i < 0) return;
      g.fillStyle = colour;
      g.fillRect(Math.round(px(i)) - dpr, from, 2 * dpr, to - from);
    };
    across(app.fork.index(), css(FORK_COLOUR, 0.9), middle, bottom);
    across(this.difference(), css(DIFFER_COLOUR, 0.9), top, middle);
    g.lineWidth = 1.5 * dpr;
    runs.forEach((series, r) => {
      g.setLineDash(r === 0 ? [] : DASH.map((d) => d * dpr));
      for (const [name, values] of series) {
        const player = app.replay.players.find((p) => p.name === name);
        g.strokeStyle = css(player ? app.teams.colour(player.index) : [200, 200, 200], r === 0 ? 1 : 0.85);
        g.beginPath();
        values.forEach((v, i) => (i ? g.lineTo(px(i), py(v)) : g.moveTo(px(i), py(v))));
        g.stroke();
      }
    });
    g.setLineDash([]);
    g.strokeStyle = "rgba(242,184,75,.9)";
    g.lineWidth = dpr;
    g.beginPath();
    g.moveTo(px(frame.index ?? app.index), top);
    g.lineTo(px(frame.index ?? app.index), bottom);
    g.stroke();
  }

  // For tests and the console.
  state() {
    const frames = this.app.replay?.frames;
    return {
      available: this.other !== null,
      on: this.on,
      other: this.other?.title ?? null,
      otherTurn: this.shown >= 0 && this.other ? this.other.replay.frames.turnOf(this.shown) : null,
      otherOpening: this.shown >= 0 && this.other ? this.other.replay.frames.peek(this.shown).opening : null,
      firstDifference: this.other && frames ? (this.difference() < 0 ? null : frames.turnOf(this.difference())) : null,
      forkTurn: this.app.fork.entry?.at ?? null,
      forkIndex: this.app.fork.index(),
      series: this.other ? [this.app.replay.frames.scoreSeries().size, this.other.replay.frames.scoreSeries().size] : null,
    };
  }
}
