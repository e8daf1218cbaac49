// Each player's bots: on the map with their health, dead with the turns until they are back,
// or lost for good as results.json tells (crashed, timed out, ...). A click selects the bot.
import { $, el, swatch } from "viewer/dom.js";
import { CLASSES } from "viewer/replay.js";
import { botFacts } from "viewer/panels/results.js";

export class BotsPanel {
  constructor(app) {
    this.app = app;
    this.layout = null;
    this.rows = new Map(); // bot id -> its row, the cell of its state, its report when not ok
    $("bots-panel").addEventListener("toggle", () => (app.dirty = true));
  }

  forget() {
    this.layout = null;
  }

  build(known) {
    const app = this.app;
    this.rows = new Map();
    const children = [];
    const status = new Map((app.data.results?.players ?? []).flatMap((p) => (p.bots ?? []).map((b) => [b.name, b])));
    const players = [...app.replay.players].sort((a, b) => (a.name < b.name ? -1 : 1));
    for (const player of players) {
      children.push(el("div", { class: "player" }, swatch(app.teams, player.index), player.name));
      for (const bot of [...known.values()].filter((b) => b.player === player.index)) {
        const state = el("span", { class: "state" });
        // A row takes the focus; Enter or space selects its bot as a click does.
        const row = el("div", { class: "bot", "data-bot": bot.name, role: "listitem", tabindex: "0", "aria-label": bot.name },
          el("span", { class: "cls" }, CLASSES[bot.cls]?.mark ?? "–"), el("span", { class: "name" }, bot.name), state);
        const choose = () => app.select(bot.id === app.selected ? null : bot.id);
        row.addEventListener("click", choose);
        row.addEventListener("keydown", (e) => {
          if (e.key !== "Enter" && e.key !== " ") return;
          e.preventDefault();
          e.stopPropagation();
          choose();
        });
        const report = status.get(bot.name);
        this.rows.set(bot.id, { row, state, report: report && report.status !== "ok" ? report : null });
        children.push(row);
      }
    }
    $("bot-list").replaceChildren(...children);
  }

  update(frame) {
    const app = this.app;
    if ($("bots-panel").open === false) return;
    const known = app.knownBots();
    const layout = `${known.size}|${app.replay.players.length}|${app.data.results ? 1 : 0}|${app.data.fates.size}`;
    if (this.layout !== layout) {
      this.layout = layout;
      this.build(known);
    }
    const on = new Map(frame.bots.map((b) => [b.id, b]));
    const away = new Map(frame.away.map((a) => [a.id, a]));
    for (const [id, { row, state, report }] of this.rows) {
      const bot = on.get(id);
      let text;
      let kind;
      if (bot) {
        text = `${bot.health}/${bot.maxHealth}`;
        kind = "";
      } else if (away.has(id)) {
        const back = away.get(id).back - frame.turn;
        text = back > 0 ? `dead · back in ${back}` : "dead · due back";
        kind = "dead";
      } else {
        text = "not on the map";
        kind = "dead";
      }
      // What results.json tells shows from the turn it began on (the transcript tells which);
      // without a transcript, from the start.
      const fate = report ? app.data.fates.get(report.name) : null;
      const begun = report && (!fate || fate.turn === null || frame.turn >= fate.turn);
      if (begun) {
        text = `${report.status} · ${text}`;
        kind = "lost";
      }
      if (state.textContent !== text) state.textContent = text;
      state.className = `state ${kind}`;
      row.classList.toggle("selected", id === app.selected);
      row.title = begun ? botFacts(report).join("\n") : "";
    }
  }
}
