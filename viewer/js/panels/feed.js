// The kills and captures of the turns up to the one on show, newest first; a click goes there.
import { $, el, spaced, swatch } from "viewer/dom.js";

const SHOWN = 12;
const LOOK_BACK = 400; // turns searched for entries
const PLAYING_EVERY_MS = 150;

export class FeedPanel {
  constructor(app) {
    this.app = app;
    this.shown = null;
    this.time = 0;
    $("feed").addEventListener("click", (e) => {
      const item = e.target.closest("li[data-index]");
      if (!item) return;
      app.playing = false;
      app.seek(Number(item.dataset.index));
    });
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
    const frames = app.replay.frames;
    const items = [];
    const values = app.zoneValues();
    const mark = (what, i, kind, parts) => items.push(el("li", { class: i === app.index ? "now" : "", "data-index": String(i), "data-kind": kind }, ...spaced(parts)));
    for (let i = app.index; i > 0 && items.length < SHOWN && app.index - i < LOOK_BACK; i--) {
      const frame = frames.peek(i);
      const turn = () => el("span", { class: "turn" }, `T${frame.turn}`);
      for (const death of frame.deaths) {
        const parts = [turn(), el("span", {}, "✖"), el("span", { class: "who" }, swatch(app.teams, death.player), ` ${death.name}`)];
        if (death.killer) {
          const by = death.killer.bot !== null ? app.botName(death.killer.bot) : app.playerName(death.killer.player);
          parts.push(el("span", {}, "by"), el("span", { class: "who" }, swatch(app.teams, death.killer.player), ` ${by}`));
        } else {
          parts.push(el("span", {}, "died"));
        }
        mark("death", i, "death", parts);
      }
      for (const z of frame.captures) {
        const owner = frame.zoneOwners[z];
        const points = values.value[z];
        const zone = app.replay.zones[z];
        const what = points === null ? `the zone at ${zone.x}, ${zone.y}` : `the ${points} zone at ${zone.x}, ${zone.y}`;
        mark("capture", i, "capture", [turn(), el("span", {}, "◯"), el("span", { class: "who" }, swatch(app.teams, owner), ` ${app.playerName(owner)}`), el("span", {}, `took ${what}`)]);
      }
    }
    $("feed").replaceChildren(...(items.length ? items : [el("li", { class: "empty" }, "(nothing yet)")]));
  }
}
