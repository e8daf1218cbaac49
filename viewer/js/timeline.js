// Playback: the turn on show, stepping, the speed, playing, and the timeline under the controls.
import { $ } from "viewer/dom.js";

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
  }

  updateRange() {
    $("timeline").max = String(Math.max(0, (this.app.replay?.frames.length ?? 1) - 1));
  }
}
