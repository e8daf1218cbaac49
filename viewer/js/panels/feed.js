// The kills and captures of the turns up to the one on show, newest first; a click (or Enter on
// a focused one) goes there.
import { $, el, spaced, swatch } from "viewer/dom.js";

const SHOWN = 12;
const LOOK_BACK = 400; // turns searched for entries
const PLAYING_EVERY_MS = 150;

export class FeedPanel {
  constructor(app) {
    this.app = app;
    this.shown = null;
    this.time = 0;
    const go = (e) => {
      const item = e.target.closest("li[data-index]");
      if (!item) return;
      app.playing = false;
      app.seek(Number(item.dataset.index));
    };
    $("feed").addEventListener("click", go);
    $("feed").addEventListener("keydown", (e) => e.key === "Enter" && go(e));
  }

  forget() {
    this.shown = null;
  }

  update() {
    const app = this.app;
    const key = `${app.index}|${app.replay.frames.length}`;
    if (this.shown === key) return;
    // While playing fast the feed need not follow every turn: it is read when paused.
    if (app.playing && performance.now() - this.time < PLAYING_EVERY_MS) {
      app.dirtyLater(() => this.forget());
      return;
    }
    this.time = performance.now();
    this.shown = key;
    const items = [];
    const events = app.events.all();
    for (let k = events.length - 1; k >= 0 && items.length < SHOWN; k--) {
      const e = events[k];
      if (e.index > app.index || e.kind === "fault") continue;
      if (app.index - e.index >= LOOK_BACK) break;
      const mark = e.kind === "death" ? "✖" : "◯";
      items.push(el("li", { class: e.index === app.index ? "now" : "", "data-index": String(e.index), "data-kind": e.kind, tabindex: "0" },
        ...spaced([el("span", { class: "turn" }, `T${e.turn}`), el("span", {}, mark), el("span", { class: "who" }, swatch(app.teams, e.player)), el("span", {}, app.events.describe(e))])));
    }
    $("feed").replaceChildren(...(items.length ? items : [el("li", { class: "empty" }, "(nothing yet)")]));
  }
}
