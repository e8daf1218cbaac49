// The statistics tab: one statistic over the match, a line per player, and a table of all of
// them per player and per bot, at the turn on show or at the end (not with no spoilers).
import { $, el, swatch } from "viewer/dom.js";
import { css, fitCanvas } from "viewer/render.js";
import { DEATH_CAUSES, STATS } from "viewer/stats.js";

const round = (v) => (Number.isInteger(v) ? String(v) : v.toFixed(0));

export class StatsPanel {
  constructor(app) {
    this.app = app;
    this.shown = null;
    const chosen = $("stat-chosen");
    chosen.replaceChildren(...STATS.map(([key, name]) => el("option", { value: key }, name)));
    chosen.addEventListener("change", () => {
      this.shown = null;
      app.dirty = true;
    });
    this.atEnd = false;
    $("stats-when").addEventListener("click", () => {
      this.atEnd = !this.atEnd;
      this.shown = null;
      app.dirty = true;
    });
  }

  // Counted only once someone looks: a long match takes a while, a slice at a time.
  update() {
    const app = this.app;
    if (!app.tabs.showing("stats")) return;
    app.stats.update();
    const stats = app.stats;
    const atEnd = this.atEnd && !app.spoilerFree;
    const index = atEnd ? app.replay.frames.length - 1 : app.index;
    const key = `${index}|${stats.counted}|${$("stat-chosen").value}|${app.spoilerFree}|${atEnd}`;
    if (this.shown === key) return;
    this.shown = key;
    $("stats-when").textContent = atEnd ? "At the end (click for this turn)" : `Up to this turn${app.spoilerFree ? "" : " (click for the end)"}`;
    this.drawChart();
    this.fillTable(index);
  }

  drawChart() {
    const app = this.app;
    const stats = app.stats;
    const canvas = $("stat-chart");
    fitCanvas(canvas);
    const g = canvas.getContext("2d");
    const dpr = window.devicePixelRatio || 1;
    g.clearRect(0, 0, canvas.width, canvas.height);
    const stat = $("stat-chosen").value;
    const count = app.replay.frames.length;
    const upTo = Math.min(stats.counted, app.spoilerFree ? app.index + 1 : count);
    let high = 1;
    for (const entry of stats.players.values()) for (let i = 0; i < upTo; i++) high = Math.max(high, entry[stat][i]);
    g.font = `${10 * dpr}px system-ui, sans-serif`;
    const left = g.measureText(round(high)).width + 8 * dpr;
    const [right, top, bottom] = [canvas.width - 6 * dpr, 6 * dpr, canvas.height - 14 * dpr];
    const px = (i) => left + ((right - left) * i) / Math.max(1, count - 1);
    const py = (v) => bottom - ((bottom - top) * v) / high;
    g.fillStyle = "rgba(200,205,212,.75)";
    g.textAlign = "right";
    g.textBaseline = "middle";
    g.fillText(round(high), left - 4 * dpr, top + 4 * dpr);
    g.fillText("0", left - 4 * dpr, bottom);
    const stride = Math.max(1, Math.floor(upTo / Math.max(1, right - left)));
    for (const [p, entry] of stats.players) {
      g.strokeStyle = css(app.teams.colour(p));
      g.lineWidth = 2 * dpr;
      g.beginPath();
      for (let i = 0; i < upTo; i += stride) (i === 0 ? g.moveTo : g.lineTo).call(g, px(i), py(entry[stat][i]));
      if (upTo > 0) g.lineTo(px(upTo - 1), py(entry[stat][upTo - 1]));
      g.stroke();
    }
    g.strokeStyle = "rgba(242,184,75,.9)";
    g.lineWidth = dpr;
    g.beginPath();
    g.moveTo(px(app.index), top);
    g.lineTo(px(app.index), bottom);
    g.stroke();
  }

  fillTable(index) {
    const app = this.app;
    const stats = app.stats;
    const head = el("tr", {}, el("th", {}, ""), ...STATS.map(([, name]) => el("th", {}, name)));
    const rows = [];
    const players = [...app.replay.players].sort((a, b) => (a.name < b.name ? -1 : 1));
    const known = [...app.knownBots().values()];
    for (const p of players) {
      const counts = stats.at(stats.players, p.index, index);
      rows.push(el("tr", { class: "player", "data-player": p.name }, el("th", {}, swatch(app.teams, p.index), ` ${p.name}`),
        ...STATS.map(([k]) => el("td", {}, counts ? round(counts[k]) : "0"))));
      const causes = stats.at(stats.causes, p.index, index);
      const told = DEATH_CAUSES.filter(([k]) => causes?.[k]).map(([k, name]) => `${round(causes[k])} ${name}`);
      if (told.length) rows.push(el("tr", { class: "causes" }, el("td", {}, ""), el("td", { colSpan: STATS.length, "data-causes": p.name }, `deaths: ${told.join(", ")}`)));
      for (const bot of known.filter((b) => b.player === p.index)) {
        const c = stats.at(stats.bots, bot.id, index);
        rows.push(el("tr", { class: "bot", "data-bot": bot.name }, el("th", {}, bot.name), ...STATS.map(([k]) => el("td", {}, c ? round(c[k]) : "0"))));
      }
    }
    $("stats-table").replaceChildren(el("table", { class: "stats" }, el("thead", {}, head), el("tbody", {}, ...rows)));
  }
}
