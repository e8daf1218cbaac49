// The scoreboard of the turn on show, with a switch per player for its debug drawings, and the
// chart of the scores over the match under it.
import { ScoreChart } from "viewer/chart.js";
import { $, el, swatch } from "viewer/dom.js";

export class ScoresPanel {
  constructor(app) {
    this.app = app;
    this.chart = new ScoreChart($("chart"));
    const chart = $("chart");
    chart.addEventListener("click", (e) => {
      if (!app.replay) return;
      app.playing = false;
      app.seek(this.chart.indexAt(app.replay.frames.length, e.clientX));
    });
    chart.addEventListener("pointermove", (e) => {
      if (!app.replay) return;
      this.chart.hover = this.chart.indexAt(app.replay.frames.length, e.clientX);
      app.dirty = true;
    });
    chart.addEventListener("pointerleave", () => {
      this.chart.hover = null;
      app.dirty = true;
    });
  }

  build() {
    const app = this.app;
    const body = $("scoreboard");
    body.replaceChildren();
    for (const player of app.replay.players) {
      const toggle = el("input", { type: "checkbox", checked: !app.debugHidden.has(player.index), title: "show this player's debug drawings" });
      toggle.addEventListener("change", () => {
        if (toggle.checked) app.debugHidden.delete(player.index);
        else app.debugHidden.add(player.index);
        app.dirty = true;
      });
      body.append(
        el("tr", { "data-player": player.name },
          el("td", {}, swatch(app.teams, player.index)),
          el("td", { class: "name" }, player.name),
          el("td", { class: "score", "data-player": player.name }, "0"),
          el("td", {}, el("label", {}, toggle, " debug"))));
    }
  }

  update(frame) {
    const app = this.app;
    const body = $("scoreboard");
    const rows = [...body.children];
    rows.sort((a, b) => {
      const sa = frame.scores[a.dataset.player] ?? 0;
      const sb = frame.scores[b.dataset.player] ?? 0;
      return sb - sa || (a.dataset.player < b.dataset.player ? -1 : 1);
    });
    rows.forEach((row, i) => {
      row.querySelector(".score").textContent = String(frame.scores[row.dataset.player] ?? 0);
      if (body.children[i] !== row) body.insertBefore(row, body.children[i] ?? null);
    });
    const deaths = app.events.all().filter((e) => e.kind === "death");
    this.chart.draw(app.replay.frames, app.replay.players, app.index, app.teams, app.spoilerFree ? app.index : null, deaths);
  }
}
