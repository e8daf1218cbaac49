// The pages everyone sees: the leaderboard, a bot, a match and the matches being played.
import { get, ApiError } from "./api.js";
import { ago, el, fixed, link, message, percent, pill, show, svg, table, when } from "./dom.js";

const every = (ms, fn) => setInterval(() => fn().catch(() => {}), ms);

function players(list) {
  return el("span", {}, list.map((p, i) => [
    i > 0 ? " vs " : "",
    link(`/bots/${p.bot}`, p.name),
    p.place !== null && p.place !== undefined ? el("span", { class: "muted" }, ` (#${p.place}${p.score !== null ? `, ${p.score} pts` : ""})`) : "",
  ]));
}

export async function leaderboardPage(competition) {
  const { competitions } = await get("/api/competitions");
  const chosen = competition ?? competitions[0]?.name;
  const draw = async () => {
    const board = await get(`/api/leaderboard?competition=${encodeURIComponent(chosen ?? "")}`);
    const columns = [
      { title: "#", cell: (b) => b.rank ?? "–" },
      { title: "bot", class: "name", cell: (b) => link(`/bots/${b.bot}`, b.name) },
      { title: "author", class: "name", cell: (b) => b.owner },
      { title: "rating", cell: (b) => el("b", {}, fixed(b.rating)) },
      { title: "μ", class: "greek", cell: (b) => fixed(b.mu) },
      { title: "σ", class: "greek", cell: (b) => fixed(b.sigma) },
      { title: "matches", cell: (b) => b.matches },
      { title: "win rate", cell: (b) => percent(b.win_rate) },
      { title: "last active", cell: (b) => ago(b.last_active) },
      { title: "language", class: "name", cell: (b) => b.language },
      { title: "version", cell: (b) => `v${b.version}` },
    ];
    const nodes = [
      el("h1", {}, board.competition.title),
      el("p", { class: "note" }, "Ranked by rating = μ − 3σ: a skill the bot has with high confidence. Win rate counts a draw as half."),
    ];
    if (competitions.length > 1) {
      nodes.push(el("p", { class: "row" }, "Competitions:", competitions.map((c) =>
        c.name === chosen ? el("b", {}, c.title) : link(`/competitions/${encodeURIComponent(c.name)}`, c.title))));
    }
    nodes.push(el("div", { id: "leaderboard" }, table(columns, board.bots, { empty: "No bot plays yet: sign up and upload one." })));
    if (board.resting.length > 0) {
      nodes.push(el("h2", {}, "Resting (suspended or disabled)"));
      nodes.push(table([
        { title: "bot", class: "name", cell: (b) => link(`/bots/${b.bot}`, b.name) },
        { title: "author", class: "name", cell: (b) => b.owner },
        { title: "why", class: "text", cell: (b) => b.suspended ?? "disabled by the organisers" },
      ], board.resting));
    }
    show(nodes);
  };
  await draw();
  every(10000, draw);
}

function ratingChart(history) {
  if (history.length < 2) return el("p", { class: "muted" }, "The chart comes after a few rated matches.");
  const width = 900, height = 220, left = 44, right = 12, top = 12, bottom = 26;
  const lows = history.map((h) => h.mu - h.sigma), highs = history.map((h) => h.mu + h.sigma);
  let low = Math.min(...lows), high = Math.max(...highs);
  if (high - low < 1) high = low + 1;
  const x = (i) => left + (width - left - right) * i / (history.length - 1);
  const y = (v) => top + (height - top - bottom) * (high - v) / (high - low);
  const upper = history.map((h, i) => `${x(i).toFixed(1)},${y(h.mu + h.sigma).toFixed(1)}`);
  const lower = history.map((h, i) => `${x(i).toFixed(1)},${y(h.mu - h.sigma).toFixed(1)}`).reverse();
  const line = history.map((h, i) => `${x(i).toFixed(1)},${y(h.mu).toFixed(1)}`).join(" ");
  return svg("svg", { class: "chart", viewBox: `0 0 ${width} ${height}`, role: "img", "aria-label": "rating mu after each match, with a band of one sigma" },
    svg("line", { class: "axis", x1: left, y1: height - bottom, x2: width - right, y2: height - bottom }),
    svg("text", { x: 4, y: y(high) + 10 }, high.toFixed(1)),
    svg("text", { x: 4, y: y(low) }, low.toFixed(1)),
    svg("text", { x: left, y: height - 6 }, when(history[0].at)),
    svg("text", { x: width - right - 110, y: height - 6 }, when(history[history.length - 1].at)),
    svg("polygon", { class: "band", points: [...upper, ...lower].join(" ") }),
    svg("polyline", { class: "line", points: line }));
}

export async function botPage(id) {
  const draw = async () => {
    let page;
    try {
      page = await get(`/api/bots/${id}`);
    } catch (e) {
      if (e instanceof ApiError && e.status === 404) return show(el("h1", {}, "No such bot"), link("/", "Back to the leaderboard"));
      throw e;
    }
    const { bot, rating } = page;
    const nodes = [el("h1", {}, bot.name), el("p", { class: "muted" }, `by ${bot.owner} · ${bot.competition}`)];
    if (bot.suspended) nodes.push(message(bot.suspended));
    if (bot.disabled) nodes.push(message("Disabled by the organisers: it plays no matches."));
    if (rating) {
      nodes.push(el("div", { class: "card stats" },
        [["rating", fixed(rating.rating)], ["μ", fixed(rating.mu)], ["σ", fixed(rating.sigma)], ["matches", rating.matches],
          ["wins", rating.wins], ["draws", rating.draws], ["losses", rating.losses],
          ["win rate", rating.matches ? percent((rating.wins + rating.draws / 2) / rating.matches) : "–"]]
          .map(([k, v]) => el("div", { class: "stat" }, el("b", {}, v), el("span", {}, k)))));
    }
    nodes.push(el("h2", {}, "Rating over time"), ratingChart(page.history));
    nodes.push(el("h2", {}, "Versions"), table([
      { title: "version", cell: (v) => `v${v.number}` },
      { title: "uploaded", cell: (v) => when(v.uploaded) },
      { title: "state", class: "name", cell: (v) => pill(v.state) },
      { title: "language", class: "name", cell: (v) => v.language },
      { title: "matches", cell: (v) => v.matches },
      { title: "rating", cell: (v) => fixed(v.rating) },
      ...(page.author ? [{ title: "source", class: "name", cell: (v) => link(`/api/versions/${v.id}/source`, v.file_name) }] : []),
    ], page.versions));
    if (page.author) {
      const logged = page.versions.filter((v) => v.log);
      for (const v of logged.slice(0, 3)) {
        nodes.push(el("h2", {}, `v${v.number}: ${v.state === "failed" ? "the compiler's output" : v.state === "broken" ? "why it did not start" : "its log"}`),
          el("pre", { class: "log" }, v.log));
      }
    }
    nodes.push(el("h2", {}, "Recent matches"), table([
      { title: "match", cell: (m) => link(`/matches/${m.id}`, `#${m.id}`) },
      { title: "kind", class: "name", cell: (m) => m.kind },
      { title: "state", class: "name", cell: (m) => pill(m.state) },
      { title: "map", class: "name", cell: (m) => m.map },
      { title: "players", class: "name", cell: (m) => players(m.players) },
      { title: "place", cell: (m) => m.place ?? "–" },
      { title: "when", cell: (m) => ago(m.finished ?? m.started) },
    ], page.matches));
    nodes.push(el("h2", {}, "Against each opponent"), el("p", { class: "note" }, "Win rate in rated matches with its 95 % interval (a draw counts half)."), table([
      { title: "opponent", class: "name", cell: (o) => link(`/bots/${o.bot}`, o.name) },
      { title: "matches", cell: (o) => o.matches },
      { title: "wins", cell: (o) => o.wins },
      { title: "draws", cell: (o) => o.draws },
      { title: "win rate", cell: (o) => el("span", {}, percent(o.win_rate), " ", el("span", { class: "interval" }, `(${percent(o.low)} – ${percent(o.high)})`)) },
    ], page.opponents));
    const t = page.fault_totals;
    nodes.push(el("h2", {}, "Faults"), el("p", { class: "note" },
      `In rated matches: ${t.crashed} crashed, ${t.timeouts} timeouts, ${t.refused} refused and ${t.unreadable} unreadable answers. Each links to its turn in the viewer.`),
    table([
      { title: "match", cell: (f) => link(`/matches/${f.match}`, `#${f.match}`) },
      { title: "bot", class: "name", cell: (f) => f.bot },
      { title: "fault", class: "name", cell: (f) => el("span", { class: "bad" }, f.kind) },
      { title: "turn", cell: (f) => link(`/matches/${f.match}#turn=${f.turn}&bot=${encodeURIComponent(f.bot)}`, f.turn) },
      { title: "what happened", class: "text", cell: (f) => f.detail },
      { title: "version", cell: (f) => `v${f.version}` },
    ], page.faults, { empty: "No faults." }));
    show(nodes);
  };
  await draw();
  every(15000, draw);
}

export async function matchPage(id) {
  let shownViewer = null;
  const draw = async () => {
    let m;
    try {
      m = await get(`/api/matches/${id}`);
    } catch (e) {
      if (e instanceof ApiError && e.status === 404) return show(el("h1", {}, "No such match"), el("p", { class: "muted" }, e.message));
      throw e;
    }
    // The viewer is kept once it is shown: redrawing it would restart the replay.
    if (shownViewer && m.state === "done") return;
    const nodes = [
      el("h1", {}, `Match #${m.id}`),
      el("p", { class: "muted" }, `${m.kind} · ${m.competition} · ${m.map} · seed ${m.seed} · ${m.turns} turns · `, pill(m.state),
        m.duration_ms ? ` · ${(m.duration_ms / 1000).toFixed(1)} s` : "", m.finished ? ` · ${when(m.finished)}` : ""),
    ];
    if (m.problem && m.state !== "done") nodes.push(message(m.problem));
    nodes.push(table([
      { title: "seat", cell: (p) => p.seat + 1 },
      { title: "bot", class: "name", cell: (p) => link(`/bots/${p.bot}`, p.name) },
      { title: "author", class: "name", cell: (p) => p.owner },
      { title: "version", cell: (p) => `v${p.version}` },
      { title: "place", cell: (p) => p.place ?? "–" },
      { title: "score", cell: (p) => p.score ?? "–" },
      { title: "status", class: "name", cell: (p) => p.status ? (p.status === "ok" ? p.status : el("span", { class: "bad" }, p.status)) : "–" },
      { title: "faults", class: "name", cell: (p) => [p.crashed && `${p.crashed} crashed`, p.timeouts && `${p.timeouts} timeouts`, p.refused && `${p.refused} refused`, p.unreadable && `${p.unreadable} unreadable`].filter(Boolean).join(", ") || "–" },
      { title: "rating", cell: (p) => p.before ? `${fixed(p.before.rating)} → ${fixed(p.after.rating)}` : "–" },
    ], m.players));
    if (m.faults.length > 0) {
      nodes.push(el("p", { class: "note" }, "Faults: ", m.faults.map((f, i) => [i > 0 ? "; " : "",
        el("a", { href: `#turn=${f.turn}&bot=${encodeURIComponent(f.bot)}`, onclick: (event) => { event.preventDefault(); openAt(f); } }, `${f.bot} ${f.kind} at turn ${f.turn}`)])));
    }
    if (m.own_bots.length > 0) nodes.push(el("p", { class: "note" }, "You see the transcripts and logs of your own bots in the viewer's bot panel."));
    if (m.viewer) {
      shownViewer = el("iframe", { class: "viewer", title: "replay of the match", src: `${m.viewer}${location.hash}` });
      nodes.push(shownViewer);
    } else if (m.state === "queued" || m.state === "running") {
      nodes.push(el("p", { class: "muted" }, m.state === "running" ? `Being played since ${ago(m.started)}; the replay comes when it ends.` : "Waiting for a worker."));
    }
    show(nodes);
  };
  const openAt = (fault) => {
    const hash = `#turn=${fault.turn}&bot=${encodeURIComponent(fault.bot)}`;
    history.replaceState(null, "", hash);
    if (shownViewer) shownViewer.src = `${shownViewer.src.split("#")[0]}${hash}`;
  };
  await draw();
  every(3000, draw);
}

export async function livePage() {
  const draw = async () => {
    const live = await get("/api/live");
    show(
      el("h1", {}, "Playing now"),
      el("p", { class: "muted" }, `${live.matches.length} being played, ${live.queued} waiting, ${live.played_last_hour} played in the last hour`, live.paused ? " · matchmaking is paused by the organisers" : ""),
      table([
        { title: "match", cell: (m) => link(`/matches/${m.id}`, `#${m.id}`) },
        { title: "competition", class: "name", cell: (m) => m.competition },
        { title: "map", class: "name", cell: (m) => m.map },
        { title: "players", class: "name", cell: (m) => players(m.players) },
        { title: "started", cell: (m) => ago(m.started) },
      ], live.matches, { empty: "No match is being played this moment." }),
    );
  };
  await draw();
  every(3000, draw);
}
