// The selected bot: its state, what it was told and answered in the turn on show (from its
// transcript) and what it wrote on its standard error in that turn.
import { $, el } from "viewer/dom.js";
import { exchangeOf } from "viewer/transcript.js";

const cooldownText = (n) => (n === 0 ? "ready" : n === 1 ? "1 turn" : `${n} turns`);
const empty = (text) => el("p", { class: "empty" }, text);

export class BotPanel {
  constructor(app) {
    this.app = app;
    this.ioOpen = false; // whether the reader unfolded the received message
    this.forget();
    $("follow").addEventListener("change", (e) => {
      app.follow = e.target.checked;
      app.dirty = true;
    });
  }

  forget() {
    this.ioShown = null;
    this.errShown = null;
  }

  update(frame) {
    const app = this.app;
    const panel = $("bot-panel");
    if (app.selected === null) {
      panel.hidden = true;
      return;
    }
    panel.hidden = false;
    const bot = frame.bots.find((b) => b.id === app.selected);
    const name = bot?.name ?? app.selectedName;
    $("bot-name").textContent = name;
    const rows = bot
      ? [
          ["class", bot.cls],
          ["player", app.playerName(bot.player)],
          ["health", `${bot.health} / ${bot.maxHealth}`],
          ["cooldown", cooldownText(bot.cooldown)],
          ["position", `${bot.x}, ${bot.y}`],
          ["vision", `${bot.vision} cells`],
          ["bot id", String(bot.id)],
        ]
      : [["state", "not on the map (dead or waiting to spawn)"]];
    $("bot-details").replaceChildren(...rows.flatMap(([k, v]) => [el("dt", {}, k), el("dd", {}, v)]));
    const wanted = `${name}@${app.index}`;
    this.updateExchange(name, frame, wanted);
    this.updateErr(name, frame.turn, wanted);
  }

  updateExchange(name, frame, wanted) {
    const app = this.app;
    const io = $("bot-io");
    io.dataset.wanted = wanted;
    app.data.transcript(name).then((turns) => {
      if (io.dataset.wanted !== wanted) return;
      // Redrawn only when something changed, so a scrolled or unfolded exchange stays as it is.
      if (this.ioShown?.wanted === wanted && this.ioShown.turns === turns) return;
      this.ioShown = { wanted, turns };
      if (!turns) return io.replaceChildren(empty("(no transcript for this bot)"));
      if (turns.failed) {
        const why = app.live.active && app.live.ended ? "the run is no longer served" : turns.failed;
        return io.replaceChildren(empty(`(the transcript could not be fetched: ${why})`));
      }
      const entries = exchangeOf(turns, frame.turn, frame.opening);
      // "line K not understood" entries point into the answer before them: mark those lines.
      const unread = new Set(entries.map((e) => /^line (\d+) not understood/.exec(e.what)?.[1]).filter(Boolean).map(Number));
      io.replaceChildren(...(entries.length ? entries.map((e) => this.entry(e, unread)) : [empty("(no exchange in this turn)")]));
    });
  }

  // What the bot wrote on its standard error while this turn was played, and the runner's notes
  // about it (a kill, a cut log) under them.
  updateErr(name, turn, wanted) {
    const app = this.app;
    const box = $("bot-err");
    box.dataset.wanted = wanted;
    app.data.botLog(name).then((log) => {
      if (box.dataset.wanted !== wanted) return;
      if (this.errShown?.wanted === wanted && this.errShown.log === log) return;
      this.errShown = { wanted, log };
      if (!log) return box.replaceChildren(empty(app.data.source?.botLog ? "(no log for this bot)" : "(no bot logs in this replay)"));
      if (log.failed) return box.replaceChildren(empty(`(the log could not be fetched: ${log.failed})`));
      const entries = log.turns.get(turn) ?? [];
      const shown = entries.map((e) => el("pre", {}, e.lines.join("\n")));
      if (!shown.length) shown.push(empty(log.unstamped.length ? `(this log has no turn stamps: ${log.unstamped.length} lines)` : "(nothing written in this turn)"));
      for (const note of log.notes) shown.push(el("pre", { class: "note", title: "the runner's note" }, `gridarena: ${note}`));
      box.replaceChildren(...shown);
    });
  }

  // A received message is long: it folds away (and stays as the reader left it from turn to
  // turn), so the answer under it is in sight.
  entry(entry, unread) {
    const head = `### ${entry.what}`;
    const answer = entry.what.startsWith("answered ") && unread.size > 0;
    const body = answer
      ? el("pre", {}, ...entry.lines.flatMap((line, i) => [i ? "\n" : "", unread.has(i + 1) ? el("mark", { class: "unread", title: "the server could not read this line" }, line) : line]))
      : el("pre", {}, entry.lines.join("\n"));
    if (entry.what.startsWith("received ")) {
      const size = entry.lines.length === 1 ? "1 line" : `${entry.lines.length} lines`;
      const summary = el("summary", {}, head, el("small", {}, ` · ${size}`));
      const fold = el("details", { class: "entry received", open: this.ioOpen }, summary, body);
      // The toggle event comes a task later, maybe after the next turn was drawn: take the new
      // state from the click, which opens or closes the fold right after this handler.
      summary.addEventListener("click", () => (this.ioOpen = !fold.open));
      fold.addEventListener("toggle", () => (this.ioOpen = fold.open));
      return fold;
    }
    const problem = !entry.what.startsWith("answered ");
    return el("div", { class: problem ? "entry problem" : "entry" }, el("div", { class: "head" }, head), body);
  }
}
