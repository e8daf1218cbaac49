// Playback: the turn on show, stepping, the speed, playing, and the timeline under the controls.
import { $ } from "viewer/dom.js";
import { css, fitCanvas } from "viewer/render.js";

const DETAIL_TURNS = 121; // frames shown by the strip under the timeline
const FAULT = [255, 90, 79];

export class Playback {
  constructor(app) {
    this.app = app;
    this.carry = 0; // turns owed to playback between two animation frames
    this.lastTime = null;
    $("play").addEventListener("click", () => this.toggle());
    $("back").addEventListener("click", () => this.step(-1));
    $("forward").addEventListener("click", () => this.step(1));
    $("first").addEventListener("click", () => this.step(-Infinity));
    $("last").addEventListener("click", () => this.step(Infinity));
    // A list keeps the focus after a choice, and the keys would go to it: hand them back.
    $("speed").addEventListener("change", (e) => {
      app.speed = Number(e.target.value);
      e.target.blur();
    });
    $("timeline").addEventListener("input", (e) => {
      app.playing = false;
      app.seek(Number(e.target.value));
    });
    // The strip under the timeline: one step per turn around the one on show, so any turn of a
    // long match is a click away.
    const detail = $("detail");
    let dragging = false;
    const go = (e) => {
      const frame = this.detailIndexAt(e.clientX);
      if (frame === null) return;
      app.playing = false;
      app.seek(frame);
    };
    detail.addEventListener("pointerdown", (e) => {
      dragging = true;
      detail.setPointerCapture(e.pointerId);
      this.detailStart = this.windowStart();
      go(e);
    });
    detail.addEventListener("pointermove", (e) => dragging && go(e));
    detail.addEventListener("pointerup", () => {
      dragging = false;
      this.detailStart = null;
    });
    this.detailStart = null; // the window is held still while the pointer drags in it
    this.marksKey = null;
  }

  // The first frame of the strip: the turn on show in its middle.
  windowStart() {
    if (this.detailStart !== null) return this.detailStart;
    const count = this.app.replay.frames.length;
    return Math.max(0, Math.min(count - DETAIL_TURNS, this.app.index - Math.floor(DETAIL_TURNS / 2)));
  }

  detailIndexAt(clientX) {
    const app = this.app;
    if (!app.replay) return null;
    const rect = $("detail").getBoundingClientRect();
    const step = rect.width / DETAIL_TURNS;
    return Math.max(0, Math.min(app.replay.frames.length - 1, this.windowStart() + Math.floor((clientX - rect.left) / step)));
  }

  // A tick per event: deaths in the colour of the bot that died, captures in the colour of the
  // new holder (above), faults in red (below); a fork's turn across the whole height.
  drawMarks(g, events, x, top, height, dpr) {
    const app = this.app;
    app.fork.drawMark(g, x, top, height, dpr);
    for (const e of events) {
      const px = Math.round(x(e.index));
      if (e.kind === "death") {
        g.fillStyle = css(app.teams.colour(e.player));
        g.fillRect(px - dpr, top + height * 0.3, 2 * dpr, height * 0.4);
      } else if (e.kind === "capture") {
        g.fillStyle = css(app.teams.colour(e.player));
        g.fillRect(px - dpr, top, 2 * dpr, height * 0.25);
      } else {
        g.fillStyle = css(FAULT);
        g.fillRect(px - dpr, top + height * 0.75, 2 * dpr, height * 0.25);
      }
    }
  }

  updateMarks() {
    const app = this.app;
    const canvas = $("marks");
    const resized = fitCanvas(canvas);
    const events = app.events.all();
    const count = app.replay.frames.length;
    const key = `${events.length}|${count}|${canvas.width}|${app.spoilerFree ? app.index : ""}|${app.fork.index()}`;
    if (!resized && key === this.marksKey) return;
    this.marksKey = key;
    const g = canvas.getContext("2d");
    g.clearRect(0, 0, canvas.width, canvas.height);
    const dpr = window.devicePixelRatio || 1;
    // The range input's thumb travels the width less its own size.
    const inset = 8 * dpr;
    const x = (i) => inset + ((canvas.width - 2 * inset) * i) / Math.max(1, count - 1);
    const shown = app.spoilerFree ? events.filter((e) => e.index <= app.index) : events;
    this.drawMarks(g, shown, x, 0, canvas.height, dpr);
  }

  updateDetail() {
    const app = this.app;
    const canvas = $("detail");
    fitCanvas(canvas);
    const g = canvas.getContext("2d");
    const dpr = window.devicePixelRatio || 1;
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.fillStyle = "#161a20";
    g.fillRect(0, 0, canvas.width, canvas.height);
    const start = this.windowStart();
    const step = canvas.width / DETAIL_TURNS;
    const x = (i) => (i - start + 0.5) * step;
    const end = Math.min(app.replay.frames.length, start + DETAIL_TURNS);
    const frames = app.replay.frames;
    g.font = `${9 * dpr}px system-ui, sans-serif`;
    g.textAlign = "center";
    g.textBaseline = "bottom";
    for (let i = start; i < end; i++) {
      const turn = frames.turnOf(i);
      g.fillStyle = i === app.index ? "rgba(242,184,75,.9)" : "rgba(255,255,255,.08)";
      g.fillRect(Math.round(x(i) - step / 2) + 1, 0, Math.max(1, Math.round(step) - 1), canvas.height - 12 * dpr);
      if (turn % 10 === 0 && !frames.peek(i).opening) {
        g.fillStyle = "rgba(200,205,212,.8)";
        g.fillText(String(turn), x(i), canvas.height);
      }
    }
    const events = app.events.all().filter((e) => e.index >= start && e.index < end && (!app.spoilerFree || e.index <= app.index));
    this.drawMarks(g, events, x, 2 * dpr, canvas.height - 16 * dpr, dpr);
  }

  step(delta) {
    this.app.playing = false;
    this.app.seek(this.app.index + delta);
  }

  changeSpeed(step) {
    const select = $("speed");
    select.selectedIndex = Math.max(0, Math.min(select.options.length - 1, select.selectedIndex + step));
    this.app.speed = Number(select.value);
  }

  toggle() {
    const app = this.app;
    if (!app.replay) return;
    if (!app.playing && app.index >= app.replay.frames.length - 1 && !app.live.active) app.index = 0;
    app.playing = !app.playing;
    this.carry = 0;
    app.dirty = true;
  }

  // Moves playback on by the turns due since the last animation frame.
  advance(time) {
    const app = this.app;
    if (app.playing && app.replay && this.lastTime !== null) {
      // A long pause between two frames (a hidden tab, a busy page) must not skip turns.
      this.carry += (Math.min(time - this.lastTime, 100) / 1000) * app.speed;
      const whole = Math.floor(this.carry);
      if (whole > 0) {
        this.carry -= whole;
        const last = app.replay.frames.length - 1;
        app.seek(app.index + whole);
        if (app.index >= last && !app.live.running) app.playing = false;
      }
    }
    this.lastTime = time;
  }

  update(frame) {
    const app = this.app;
    $("turn-label").textContent = frame.opening ? "start" : `${frame.turn} / ${app.lastTurn()}`;
    $("timeline").value = String(app.index);
    $("play").textContent = app.playing ? "❚❚" : "▶";
    this.updateMarks();
    this.updateDetail();
  }

  updateRange() {
    $("timeline").max = String(Math.max(0, (this.app.replay?.frames.length ?? 1) - 1));
  }
}
