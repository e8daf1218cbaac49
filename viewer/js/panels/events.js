// The event log: every event of the match that the filter lets through, a row each, drawn only
// where the list is scrolled to (a long match has thousands). A row is a button: a click, or
// Enter, goes to its turn.
import { $, el, spaced, swatch } from "viewer/dom.js";
import { EVENT_KINDS } from "viewer/events.js";

const ROW_PX = 24;
const MARKS = { death: "✖", capture: "◯", fault: "!" };
const PLAYING_EVERY_MS = 250;

export class EventsPanel {
  constructor(app) {
    this.app = app;
    this.shown = null;
    this.rows = [];
    this.time = 0;
    const list = $("events");
    list.addEventListener("scroll", () => this.draw());
    list.addEventListener("click", (e) => {
      const row = e.target.closest("[data-index]");
      if (!row) return;
      app.playing = false;
      app.seek(Number(row.dataset.index));
    });
    for (const id of ["filter-death", "filter-capture", "filter-fault", "filter-player", "filter-bot", "filter-text"]) {
      $(id).addEventListener(id === "filter-text" ? "input" : "change", () => {
        this.shown = null;
        app.dirty = true;
      });
    }
  }

  filter() {
    const app = this.app;
    const player = $("filter-player").value;
    return {
      kinds: new Set(EVENT_KINDS.filter((k) => $(`filter-${k}`).checked)),
      player: player === "" ? null : Number(player),
      bot: $("filter-bot").checked ? app.selected : null,
      text: $("filter-text").value,
    };
  }

  // The players to filter by, once per replay.
  buildPlayers() {
    const app = this.app;
    const select = $("filter-player");
    const chosen = select.value;
    select.replaceChildren(el("option", { value: "" }, "every player"), ...app.replay.players.map((p) => el("option", { value: String(p.index) }, p.name)));
    select.value = chosen;
  }

  // The events the keys , and . step between: those the log shows.
  shownEvents() {
    return this.app.events.filtered(this.filter());
  }

  update() {
    const app = this.app;
    const f = this.filter();
    const all = app.events.all();
    const key = `${all.length}|${app.spoilerFree ? app.index : ""}|${[...f.kinds]}|${f.player}|${f.bot}|${f.text}|${app.index}`;
    if (this.shown === key) return;
    if (app.playing && performance.now() - this.time < PLAYING_EVERY_MS) {
      app.dirtyLater(() => (this.shown = null));
      return;
    }
    this.time = performance.now();
    const sameList = this.shown?.split("|").slice(0, 6).join("|") === key.split("|").slice(0, 6).join("|");
    this.shown = key;
    if (!sameList || !this.rows.length) {
      this.rows = app.events.filtered(f);
      this.elements = null;
    }
    $("events-count").textContent = `${this.rows.length} event${this.rows.length === 1 ? "" : "s"}${app.spoilerFree ? " up to this turn" : ""}`;
    this.follow();
    this.draw();
  }

  // Keeps the first event of the turn on show (or the last one before it) in view.
  follow() {
    const list = $("events");
    const at = this.rows.findIndex((e) => e.index >= this.app.index);
    const row = at < 0 ? this.rows.length - 1 : at;
    const top = row * ROW_PX;
    if (top < list.scrollTop || top > list.scrollTop + list.clientHeight - ROW_PX) list.scrollTop = Math.max(0, top - list.clientHeight / 3);
  }

  // Rows are kept from one drawing to the next (a focused row keeps its focus); only those
  // scrolled into view exist.
  draw() {
    const app = this.app;
    const list = $("events");
    const height = Math.max(list.clientHeight, 200);
    const first = Math.max(0, Math.floor(list.scrollTop / ROW_PX) - 5);
    const last = Math.min(this.rows.length, first + Math.ceil(height / ROW_PX) + 10);
    const kept = new Map();
    const wanted = [];
    for (let k = first; k < last; k++) {
      const e = this.rows[k];
      let row = this.elements?.get(e);
      if (!row) {
        row = el("button", { class: `event ${e.kind}`, "data-index": String(e.index), "data-kind": e.kind, role: "listitem" },
          ...spaced([el("span", { class: "turn" }, `T${e.turn}`), el("span", { class: "mark" }, MARKS[e.kind]),
            e.player >= 0 ? swatch(app.teams, e.player) : el("span", { class: "swatch" }), el("span", { class: "what" }, app.events.describe(e))]));
      }
      row.style.top = `${k * ROW_PX}px`;
      row.classList.toggle("now", e.index === app.index);
      kept.set(e, row);
      wanted.push(row);
    }
    this.elements = kept;
    let spacer = list.querySelector(".spacer");
    if (!spacer) spacer = el("div", { class: "spacer" });
    spacer.style.height = `${this.rows.length * ROW_PX}px`;
    for (const child of [...list.children]) if (child !== spacer && !wanted.includes(child)) child.remove();
    if (spacer.parentNode !== list) list.prepend(spacer);
    for (const row of wanted) if (row.parentNode !== list) list.append(row);
  }

  // The next (step 1) or previous (step -1) event's frame from the one on show.
  jump(step) {
    const app = this.app;
    const events = this.shownEvents();
    const target = step > 0 ? events.find((e) => e.index > app.index) : events.findLast((e) => e.index < app.index);
    if (!target) return;
    app.playing = false;
    app.seek(target.index);
  }
}
