// The selected bot, as its author needs it: its state; what the server refused it this turn and
// why; what it was told (its own state, each bot, bullet and ping it saw, or at INIT the zones and
// spawn points), decoded into tables whose rows point at the board; what it answered, each order
// with what became of it; the exchange as it was sent; and its standard error of the turn.
import { $, el } from "viewer/dom.js";
import { className, parseAnswer, parseInitMessage, parseTurnMessage } from "viewer/protocol.js";
import { exchangeOf } from "viewer/transcript.js";

const cooldownText = (n) => (n === 0 ? "ready" : n === 1 ? "1 turn" : `${n} turns`);
const empty = (text) => el("p", { class: "empty" }, text);

// What the log says became of each kind of order, from the bot's lines of the turn.
const OUTCOMES = [
  ["MOVE", / moved to /, / failed to move: (.*)$/],
  ["SHOOT", / shot at /, / failed to shoot: (.*)$/],
  ["PING", / pinged at /, / tried to (ping .*)$/],
];

export class BotPanel {
  constructor(app) {
    this.app = app;
    this.ioOpen = false; // whether the reader unfolded the received message
    this.forget();
    $("follow").addEventListener("change", (e) => app.setFollow(e.target.checked));
    $("bot-prev").addEventListener("click", () => app.cycleBot(-1));
    $("bot-next").addEventListener("click", () => app.cycleBot(1));
  }

  forget() {
    this.ioShown = null;
    this.errShown = null;
  }

  update(frame) {
    const app = this.app;
    const none = app.selected === null;
    $("bot-none").hidden = !none;
    $("bot-body").hidden = none;
    if (none) return;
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

  // The bot's lines of the server log in this turn.
  logLines(name, frame) {
    const log = this.app.data.log;
    return log ? log.linesOf(frame).filter((line) => line.bot === name) : [];
  }

  updateExchange(name, frame, wanted) {
    const app = this.app;
    const io = $("bot-io");
    io.dataset.wanted = wanted;
    const log = app.data.log;
    app.data.transcript(name).then((turns) => {
      if (io.dataset.wanted !== wanted) return;
      // Redrawn only when something changed, so a scrolled or unfolded exchange stays as it is.
      if (this.ioShown?.wanted === wanted && this.ioShown.turns === turns && this.ioShown.log === log) return;
      this.ioShown = { wanted, turns, log };
      const lines = this.logLines(name, frame);
      if (!turns || turns.failed) {
        const text = !turns ? "(no transcript for this bot)" : `(the transcript could not be fetched: ${app.live.active && app.live.ended ? "the run is no longer served" : turns.failed})`;
        io.replaceChildren(empty(text));
        $("bot-told").replaceChildren(empty(text));
        $("bot-answered").replaceChildren();
        this.showRefused(lines, []);
        return;
      }
      const entries = exchangeOf(turns, frame.turn, frame.opening);
      // "line K not understood" entries point into the answer before them: mark those lines.
      const unread = new Set(entries.map((e) => /^line (\d+) not understood/.exec(e.what)?.[1]).filter(Boolean).map(Number));
      io.replaceChildren(...(entries.length ? entries.map((e) => this.entry(e, unread)) : [empty("(no exchange in this turn)")]));
      this.showRefused(lines, entries);
      this.showTold(entries);
      this.showAnswered(entries, lines, unread);
    });
  }

  // What went wrong this turn: the orders the server refused, with its reason, and an answer it
  // did not get, with what the runner saw (a timeout, an exit) rather than the server's code.
  showRefused(lines, entries) {
    const box = $("bot-refused");
    const runner = entries.filter((e) => !e.what.startsWith("received ") && !e.what.startsWith("answered ")).map((e) => e.what);
    const items = [];
    for (const line of lines.filter((l) => l.problem && !/ died$/.test(l.text))) {
      if (line.text.startsWith("Invalid turn response") && runner.length) items.push(`no answer the server could use: ${runner.join("; ")}`);
      else items.push(line.text.replace(/^Bot \S+ /, ""));
    }
    for (const what of runner) if (!items.some((i) => i.includes(what))) items.push(what);
    box.hidden = items.length === 0;
    box.replaceChildren(el("h3", {}, "Refused or failed this turn"), el("ul", {}, ...items.map((text) => el("li", {}, text))));
  }

  // A table whose rows point at cells of the board: hovering marks the cell, a click goes there.
  table(head, rows) {
    const app = this.app;
    const body = rows.map(({ cells, at, title }) => {
      const row = el("tr", { tabindex: "0", title: title ?? "" }, ...cells.map((c) => el("td", {}, String(c))));
      if (at) {
        row.dataset.x = String(at[0]);
        row.dataset.y = String(at[1]);
        const mark = () => app.board.highlight(at);
        row.addEventListener("pointerenter", mark);
        row.addEventListener("focus", mark);
        row.addEventListener("pointerleave", () => app.board.highlight(null));
        row.addEventListener("blur", () => app.board.highlight(null));
        row.addEventListener("click", () => app.board.goTo(at));
        row.addEventListener("keydown", (e) => e.key === "Enter" && app.board.goTo(at));
      }
      return row;
    });
    return el("table", { class: "decoded-table" }, el("thead", {}, el("tr", {}, ...head.map((h) => el("th", {}, h)))), el("tbody", {}, ...body));
  }

  showTold(entries) {
    const app = this.app;
    const box = $("bot-told");
    const received = entries.filter((e) => e.what.startsWith("received "));
    const parts = [];
    for (const entry of received) {
      const turn = parseTurnMessage(entry.lines);
      const init = turn ? null : parseInitMessage(entry.lines);
      if (turn) {
        const me = turn.me;
        parts.push(el("p", { class: "me" }, `TURN ${turn.turn}: at ${me.x}, ${me.y} · ${className(me.cls)} of ${app.playerName(me.player)} · health ${me.health} · cooldown ${me.cooldown}`));
        parts.push(el("h4", {}, `${turn.bots.length} bot${turn.bots.length === 1 ? "" : "s"} in sight`));
        if (turn.bots.length) {
          parts.push(this.table(["at", "class", "player", "bot"], turn.bots.map((b) => ({
            cells: [`${b.x}, ${b.y}`, className(b.cls), app.playerName(b.player), app.botAt(b.x, b.y, b.player)?.name ?? "–"], at: [b.x, b.y],
          }))));
        }
        parts.push(el("h4", {}, `${turn.bullets.length} bullet${turn.bullets.length === 1 ? "" : "s"} in sight`));
        if (turn.bullets.length) {
          parts.push(this.table(["at", "to", "kind", "damage", "turns left", "player"], turn.bullets.map((b) => ({
            cells: [`${b.x}, ${b.y}`, `${b.target[0]}, ${b.target[1]}`, b.kind, b.damage, b.lifetime, app.playerName(b.owner)], at: [Math.round(b.x), Math.round(b.y)],
            title: `moving ${b.speed} cells a turn along the step ${b.step[0]}, ${b.step[1]}`,
          }))));
        }
        parts.push(el("h4", {}, `${turn.pings.length} ping${turn.pings.length === 1 ? "" : "s"} from its team`));
        if (turn.pings.length) {
          parts.push(this.table(["at", "value", "from bot"], turn.pings.map((p) => ({ cells: [`${p.x}, ${p.y}`, p.value, `number ${p.number}`], at: [p.x, p.y] }))));
        }
      } else if (init) {
        parts.push(el("p", { class: "me" }, `INIT ${init.turn}: bot number ${init.number} of ${app.playerName(init.owner)}${init.map ? ` · the map, ${init.map.width} × ${init.map.height}` : " · no map (it had it before)"}`));
        parts.push(el("h4", {}, `${init.zones.length} zone${init.zones.length === 1 ? "" : "s"}`));
        if (init.zones.length) parts.push(this.table(["centre", "radius", "points"], init.zones.map((z) => ({ cells: [`${z.x}, ${z.y}`, z.radius, z.points], at: [z.x, z.y] }))));
        parts.push(el("h4", {}, `${init.spawns.length} spawn points`));
        parts.push(this.table(["at", "player"], init.spawns.map((s) => ({ cells: [`${s.x}, ${s.y}`, app.playerName(s.owner)], at: [s.x, s.y] }))));
      } else {
        parts.push(el("pre", {}, entry.lines.join("\n")));
      }
    }
    box.replaceChildren(...(parts.length ? parts : [empty("(nothing sent in this turn)")]));
  }

  showAnswered(entries, lines, unread) {
    const box = $("bot-answered");
    const answers = entries.filter((e) => e.what.startsWith("answered "));
    if (!answers.length) {
      box.replaceChildren(empty("(no answer in this turn)"));
      return;
    }
    const parts = [];
    for (const answer of answers) {
      const init = entries[entries.indexOf(answer) - 1]?.what === "received INIT";
      if (init) {
        const id = parseInt(answer.lines.join(" ").trim(), 10);
        parts.push(el("p", { class: "me" }, `chose ${Number.isNaN(id) ? `nothing readable (${JSON.stringify(answer.lines.join(" "))})` : className(id)} · ${answer.what}`));
        continue;
      }
      const orders = parseAnswer(answer.lines);
      const rows = orders.map((order) => {
        const outcome = this.outcome(order, lines, unread);
        const at = order.counted && (order.keyword === "MOVE" || order.keyword === "SHOOT" || order.keyword === "PING") ? order.values.slice(0, 2) : null;
        return { cells: [order.line, order.text, outcome], at };
      });
      parts.push(el("p", { class: "note" }, answer.what));
      parts.push(rows.length ? this.table(["line", "order", "what became of it"], rows) : empty("(an empty answer: it did nothing)"));
    }
    box.replaceChildren(...parts);
  }

  outcome(order, lines, unread) {
    if (unread.has(order.line)) return "the server could not read it";
    if (order.keyword === null) return "not an order: skipped";
    if (!order.counted) return order.values?.some(Number.isNaN) ? "malformed: skipped" : "a second one: skipped";
    if (order.keyword.startsWith("DEBUG_")) return "drawn for the viewer";
    const [, done, refused] = OUTCOMES.find(([keyword]) => keyword === order.keyword);
    const refusal = lines.map((l) => refused.exec(l.text)).find(Boolean);
    if (refusal) return `refused: ${refusal[1]}`;
    if (lines.some((l) => done.test(l.text))) return "done";
    return this.app.data.log ? "not carried out" : "–";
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
