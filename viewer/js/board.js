// The board as a person handles it: dragging, zooming with the wheel or two fingers, clicking a
// bot, the tooltip of the bot under the pointer and the minimap of a board zoomed in.
import { $ } from "viewer/dom.js";
import { css } from "viewer/render.js";
import { bodyRect } from "viewer/replay.js";

const CLICK_SLOP = 4; // pixels a pointer may move and still click
const MINIMAP_SIZE = 170;

export class Board {
  constructor(app, renderer) {
    this.app = app;
    this.renderer = renderer;
    this.canvas = renderer.canvas;
    this.hover = null; // bot id under the pointer
    this.marked = null;
    this.minimapScale = 1;
    this.bindPointer();
    this.bindMinimap();
    $("zoom-in").addEventListener("click", () => this.zoom(1.25));
    $("zoom-out").addEventListener("click", () => this.zoom(0.8));
    $("zoom-fit").addEventListener("click", () => this.fit());
  }

  // A cell the side panel points at (a row under the pointer), ringed on the board.
  highlight(cell) {
    this.marked = cell;
    this.app.dirty = true;
  }

  goTo(cell) {
    this.renderer.centreOn(cell[0], cell[1]);
    this.moved();
  }

  // Moves the board by a share of its size (the keys w, a, s and d).
  nudge(dx, dy) {
    this.renderer.pan(-dx * this.canvas.width * 0.15, -dy * this.canvas.height * 0.15);
    this.moved();
  }

  zoom(factor) {
    const c = this.canvas;
    this.renderer.zoomAt(factor, c.width / 2, c.height / 2);
    this.app.dirty = true;
  }

  fit() {
    this.renderer.fit();
    this.app.dirty = true;
  }

  // The board moved under the user's hand: a followed bot is let go.
  moved() {
    this.app.setFollow(false);
    this.app.dirty = true;
  }

  toCanvas(e) {
    const rect = this.canvas.getBoundingClientRect();
    const dpr = window.devicePixelRatio || 1;
    return { x: (e.clientX - rect.left) * dpr, y: (e.clientY - rect.top) * dpr };
  }

  botAt(px, py) {
    const frame = this.app.frame;
    if (!frame) return null;
    const cell = this.renderer.cellAt(px, py);
    return frame.bots.find((b) => {
      const r = bodyRect(b);
      return cell.x >= r.x0 && cell.x <= r.x1 && cell.y >= r.y0 && cell.y <= r.y1;
    }) ?? null;
  }

  // One pointer drags the board (or, barely moved, selects a bot); two pinch-zoom it.
  bindPointer() {
    const { canvas, renderer } = this;
    canvas.addEventListener("wheel", (e) => {
      e.preventDefault();
      const p = this.toCanvas(e);
      renderer.zoomAt(Math.exp(-e.deltaY * 0.0015), p.x, p.y);
      this.moved();
    }, { passive: false });
    let drag = null;
    const touches = new Map();
    let pinch = null;
    const pinchState = () => {
      const [a, b] = [...touches.values()];
      return { distance: Math.hypot(a.x - b.x, a.y - b.y), x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 };
    };
    canvas.addEventListener("pointerdown", (e) => {
      touches.set(e.pointerId, this.toCanvas(e));
      try {
        canvas.setPointerCapture(e.pointerId);
      } catch {
        // a pointer that is already gone cannot be captured
      }
      if (touches.size === 2) {
        drag = null;
        pinch = pinchState();
      } else if (touches.size === 1) {
        drag = { ...this.toCanvas(e), moved: 0 };
      }
    });
    canvas.addEventListener("pointermove", (e) => {
      const p = this.toCanvas(e);
      if (touches.has(e.pointerId)) touches.set(e.pointerId, p);
      if (pinch && touches.size === 2) {
        const now = pinchState();
        renderer.zoomAt(now.distance / Math.max(1, pinch.distance), pinch.x, pinch.y);
        renderer.pan(now.x - pinch.x, now.y - pinch.y);
        pinch = now;
        this.moved();
        return;
      }
      if (drag) {
        const dx = p.x - drag.x;
        const dy = p.y - drag.y;
        drag.moved += Math.abs(dx) + Math.abs(dy);
        if (drag.moved > CLICK_SLOP) {
          canvas.classList.add("dragging");
          renderer.pan(dx, dy);
          this.moved();
        }
        drag.x = p.x;
        drag.y = p.y;
      }
      if (e.pointerType !== "touch") this.showTooltip(e, this.botAt(p.x, p.y));
    });
    const release = (e) => {
      touches.delete(e.pointerId);
      if (touches.size < 2) pinch = null;
    };
    canvas.addEventListener("pointercancel", (e) => {
      release(e);
      drag = null;
    });
    canvas.addEventListener("pointerup", (e) => {
      release(e);
      canvas.classList.remove("dragging");
      if (drag && drag.moved <= CLICK_SLOP) {
        const p = this.toCanvas(e);
        this.app.select(this.botAt(p.x, p.y)?.id ?? null);
      }
      drag = null;
    });
    canvas.addEventListener("pointerleave", () => this.showTooltip(null, null));
  }

  bindMinimap() {
    const mini = $("minimap");
    let dragging = false;
    const moveTo = (e) => {
      const rect = mini.getBoundingClientRect();
      this.renderer.centreOn((e.clientX - rect.left) / this.minimapScale - 0.5, (e.clientY - rect.top) / this.minimapScale - 0.5);
      this.moved();
    };
    mini.addEventListener("pointerdown", (e) => {
      dragging = true;
      mini.setPointerCapture(e.pointerId);
      moveTo(e);
    });
    mini.addEventListener("pointermove", (e) => dragging && moveTo(e));
    mini.addEventListener("pointerup", () => (dragging = false));
  }

  showTooltip(event, bot) {
    const app = this.app;
    const tip = $("tooltip");
    const id = bot?.id ?? null;
    if (id !== this.hover) {
      this.hover = id;
      app.dirty = true;
    }
    if (!bot || !event) {
      tip.hidden = true;
      return;
    }
    const stage = $("stage").getBoundingClientRect();
    tip.hidden = false;
    const summary = `${bot.name} · ${bot.cls} · ${app.playerName(bot.player)} · health ${bot.health}/${bot.maxHealth} · cooldown ${bot.cooldown}`;
    tip.textContent = [summary, ...this.problemLines(bot)].join("\n");
    // Beside the pointer, on the side where it fits: near the right or lower edge it goes to
    // the left of or above the pointer, and it never leaves the board.
    const x = event.clientX - stage.left;
    const y = event.clientY - stage.top;
    tip.style.left = "0px";
    tip.style.top = "0px";
    const w = tip.offsetWidth;
    const h = tip.offsetHeight;
    const left = x + 14 + w <= stage.width ? x + 14 : x - 14 - w;
    const top = y + 14 + h <= stage.height ? y + 14 : y - 14 - h;
    tip.style.left = `${Math.max(0, Math.min(left, stage.width - w))}px`;
    tip.style.top = `${Math.max(0, Math.min(top, stage.height - h))}px`;
  }

  // What went wrong for the bot this turn; for an answer the server could not use, what the
  // runner saw (a timeout, an exit), from the bot's transcript, rather than the server's code.
  problemLines(bot) {
    const app = this.app;
    const lines = app.problemsOf(app.frame).get(bot.name) ?? [];
    if (!lines.some((l) => l.startsWith("Invalid turn response"))) return lines;
    const turns = app.data.transcriptNow(bot.name);
    const frame = app.frame;
    const seen = turns?.get ? turns.get(frame.turn).filter((e) => !e.what.startsWith("received ") && !e.what.startsWith("answered ")).map((e) => e.what) : [];
    return lines.map((l) => (l.startsWith("Invalid turn response") && seen.length ? `no answer the server could use: ${seen.join("; ")}` : l));
  }

  // When the board shows part of the map only: the whole map small, the bots as dots and a frame
  // around what the board shows. A click or a drag there moves the board.
  updateMinimap(frame) {
    const mini = $("minimap");
    const r = this.renderer;
    const { width, height } = this.app.replay;
    const c = r.canvas;
    const partial = r.ox < -1 || r.oy < -1 || r.ox + width * r.scale > c.width + 1 || r.oy + height * r.scale > c.height + 1;
    mini.hidden = !partial;
    if (!partial) return;
    const dpr = window.devicePixelRatio || 1;
    const k = Math.min(MINIMAP_SIZE / width, MINIMAP_SIZE / height);
    const w = Math.max(1, Math.round(width * k));
    const h = Math.max(1, Math.round(height * k));
    if (mini.width !== Math.round(w * dpr)) {
      mini.width = Math.round(w * dpr);
      mini.height = Math.round(h * dpr);
      mini.style.width = `${w}px`;
      mini.style.height = `${h}px`;
    }
    const g = mini.getContext("2d");
    const q = k * dpr;
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.imageSmoothingEnabled = true;
    g.drawImage(r.mapImage, 0, 0, mini.width, mini.height);
    for (const bot of frame.bots) {
      g.fillStyle = css(r.teams.colour(bot.player));
      g.fillRect((bot.x - 1) * q, (bot.y - 1) * q, Math.max(2 * dpr, 3 * q), Math.max(2 * dpr, 3 * q));
    }
    // What the board shows, in map cells.
    const x0 = -r.ox / r.scale;
    const y0 = -r.oy / r.scale;
    g.strokeStyle = "rgba(242,184,75,.95)";
    g.lineWidth = 2 * dpr;
    g.strokeRect(x0 * q, y0 * q, (c.width / r.scale) * q, (c.height / r.scale) * q);
    this.minimapScale = k;
  }
}
