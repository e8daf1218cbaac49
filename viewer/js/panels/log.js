// The server log of the turn on show; the lines about the selected bot are marked.
import { $, el } from "viewer/dom.js";

export class LogPanel {
  constructor(app) {
    this.app = app;
    this.shown = null;
  }

  forget() {
    this.shown = null;
  }

  update(frame) {
    const app = this.app;
    const log = app.data.log;
    $("log-hint").textContent = app.data.logHint;
    // A log fetched again (a live match's grows) is shown again.
    const key = `${app.index}|${app.selectedName ?? ""}|${app.data.logApplied}`;
    if (this.shown === key) return;
    this.shown = key;
    const list = $("log");
    if (!log) {
      list.replaceChildren(el("li", { class: "empty" }, app.data.source?.log ? "loading…" : "no server log for this replay"));
      return;
    }
    const lines = log.linesOf(frame);
    const name = app.selectedName;
    let first = null;
    const items = lines.map((line) => {
      const classes = [];
      if (line.problem) classes.push("problem");
      if (name && line.bot === name) classes.push("selected");
      const item = el("li", { class: classes.join(" ") }, line.text === "" ? " " : line.text);
      if (line.bot) item.dataset.bot = line.bot;
      if (name && line.bot === name && !first) first = item;
      return item;
    });
    const pending = app.live.running && !frame.opening && !log.has(frame.turn);
    const none = pending ? "(the log of this turn is on its way)" : "(nothing logged in this turn)";
    list.replaceChildren(...(items.length ? items : [el("li", { class: "empty" }, none)]));
    // Scroll the list only: scrolling the element into view would move the whole side bar.
    if (first) list.scrollTop += first.getBoundingClientRect().top - list.getBoundingClientRect().top - 8;
    else list.scrollTop = 0;
  }

  // What went wrong for each bot in the turn on show ("failed to move: blocked by another bot"),
  // from the server log: the board marks those bots, their tooltip says what happened.
  problemsOf(frame) {
    const log = this.app.data.log;
    if (!log || !frame) return new Map();
    if (this.problemCache?.frame === frame && this.problemCache.log === log) return this.problemCache.problems;
    const problems = new Map();
    for (const line of log.linesOf(frame)) {
      if (!line.problem || !line.bot) continue;
      if (!problems.has(line.bot)) problems.set(line.bot, []);
      problems.get(line.bot).push(line.text);
    }
    this.problemCache = { frame, log, problems };
    return problems;
  }
}
