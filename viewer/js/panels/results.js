// The end of the match: the results screen (ranks, scores, what became of each bot) and the
// match information of match.json.
import { $, el, plural, swatch } from "viewer/dom.js";

// What results.json says about a bot beyond its status, one line each.
export function botFacts(bot) {
  const facts = [];
  if (bot.timeouts) facts.push(plural(bot.timeouts, "timeout"));
  if (bot.reason) facts.push(bot.reason);
  if (bot.refused) facts.push(`${plural(bot.refused, "answer")} refused`);
  if (bot.not_understood) facts.push(`${plural(bot.not_understood, "answer line")} not understood`);
  // The orders the game refused, by order and reason ("move: too far").
  const refusals = Object.entries(bot.refused_orders ?? {}).sort((a, b) => b[1] - a[1]);
  if (refusals.length) facts.push(`orders refused: ${refusals.map(([what, n]) => `${n} × ${what}`).join(", ")}`);
  if (bot.exit?.code !== undefined) facts.push(`exit code ${bot.exit.code}`);
  if (bot.exit?.signal !== undefined) facts.push(`killed by signal ${bot.exit.signal}`);
  if (bot.last_message) facts.push(`last message: ${bot.last_message}`);
  if (bot.log_tail) facts.push(`its log ends: ${bot.log_tail}`);
  return facts;
}

export class ResultsPanel {
  constructor(app) {
    this.app = app;
    this.forced = false; // asked for with the button or r
    this.dismissed = false; // closed at the end, until the end is reached again
    this.shown = null;
    $("results-button").addEventListener("click", () => {
      this.forced = true;
      app.dirty = true;
    });
    $("results-close").addEventListener("click", () => this.close());
  }

  reset() {
    this.forced = false;
    this.dismissed = false;
  }

  get open() {
    return !$("results").hidden;
  }

  // The results screen comes up when the last turn of a finished match is on show, until it is
  // closed; it comes back on the next arrival at the end, or with the Results button.
  update() {
    const app = this.app;
    const overlay = $("results");
    $("results-button").hidden = !app.replay || app.live.running;
    if (!app.atEnd) this.dismissed = false;
    const show = this.forced || (app.atEnd && !this.dismissed && app.replay.frames.length > 1);
    if (!show) {
      overlay.hidden = true;
      return;
    }
    const key = `${app.data.results ? "results" : "frames"}|${app.replay.frames.length}`;
    if (overlay.hidden || this.shown !== key) {
      this.shown = key;
      this.fill();
    }
    overlay.hidden = false;
  }

  close() {
    this.forced = false;
    this.dismissed = true;
    $("results").hidden = true;
    this.app.dirty = true;
  }

  // Ranks from results.json where there is one; otherwise from the last frame's scores.
  rows() {
    const app = this.app;
    const results = app.data.results;
    if (results?.players) {
      return results.players.map((p) => ({ name: p.name, score: p.score, rank: p.rank, bots: p.bots ?? [] }));
    }
    const last = app.replay.frames.at(-1);
    const rows = app.replay.players.map((p) => ({ name: p.name, score: last.scores[p.name] ?? 0, rank: null, bots: null }));
    rows.sort((a, b) => b.score - a.score || (a.name < b.name ? -1 : 1));
    rows.forEach((row, i) => (row.rank = i > 0 && rows[i - 1].score === row.score ? rows[i - 1].rank : i + 1));
    return rows;
  }

  fill() {
    const app = this.app;
    const results = app.data.results;
    const indexOf = new Map(app.replay.players.map((p) => [p.name, p.index]));
    const note = !results
      ? "From the last frame's scores: this replay came without results.json, so the bots' statuses are unknown."
      : results.completed === false
        ? "The match did not finish: scores are those of the last turn played."
        : `${results.turns ?? app.lastTurn() + 1} turns${results.seed !== undefined ? `, seed ${results.seed}` : ""}.`;
    $("results-note").textContent = note;
    $("results-body").replaceChildren(...this.rows().map((row) => {
      // The bots that did not end well one by one; the others in a word, however many.
      const told = (bot) => {
        const lines = bot.not_understood ? ` · ${plural(bot.not_understood, "line")} not understood` : "";
        return el("span", { class: "bot", title: botFacts(bot).join("\n") }, `${bot.name} `,
          el("span", { class: bot.status === "ok" && !lines ? "status-ok" : "status-bad", "data-status": bot.status }, `${bot.status}${lines}`));
      };
      let bots = [el("span", { class: "status-ok" }, "–")];
      if (row.bots !== null) {
        const fine = row.bots.filter((b) => b.status === "ok" && !b.not_understood);
        const rest = row.bots.filter((b) => !fine.includes(b));
        bots = rest.map(told);
        if (fine.length === 1 && row.bots.length === 1) bots.push(told(fine[0]));
        else if (fine.length) {
          const text = fine.length === row.bots.length ? `all ${fine.length} ok` : `${fine.length} more ok`;
          bots.push(el("span", { class: "bot", title: fine.map((b) => b.name).join(", ") }, el("span", { class: "status-ok", "data-status": "ok" }, text)));
        }
      }
      const index = indexOf.get(row.name);
      return el("tr", { "data-player": row.name },
        el("td", { class: "rank" }, row.rank === null || row.rank === undefined ? "–" : String(row.rank)),
        el("td", { class: "name" }, index === undefined ? "" : swatch(app.teams, index), ` ${row.name}`),
        el("td", { class: "score" }, row.score === null || row.score === undefined ? "–" : String(row.score)),
        el("td", { class: "bots" }, ...bots));
    }));
  }

  showMatchInfo() {
    const panel = $("match-panel");
    const match = this.app.data.match;
    panel.hidden = !match;
    if (!match) return;
    const base = (file) => String(file ?? "").split("/").pop();
    const rows = [["map", base(match.map)], ["seed", String(match.seed ?? "–")], ["turns", String(match.turns ?? "–")]];
    for (const p of match.players ?? []) {
      const bots = Array.isArray(p.bots) ? p.bots.length : 0;
      const command = Array.isArray(p.command) ? p.command.join(" ") : String(p.command ?? "");
      rows.push([`${p.name}`, `${plural(bots, "bot")}: ${command}`]);
    }
    const limits = match.limits ?? {};
    if (limits.turn_ms !== undefined) rows.push(["time", `${limits.turn_ms ?? "no limit"} ms a turn, ${limits.init_ms ?? "no limit"} ms for INIT`]);
    const versions = Object.entries(match.versions ?? {}).map(([k, v]) => `${k} ${base(v)}`);
    if (versions.length) rows.push(["versions", versions.join(", ")]);
    if (match.match_file) rows.push(["match file", base(match.match_file)]);
    $("match-info").replaceChildren(...rows.flatMap(([k, v]) => [el("dt", {}, k), el("dd", { title: k === "map" ? String(match.map) : "" }, v)]));
  }
}
