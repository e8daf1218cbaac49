// The viewer page: playback, the board, scores, the selected bot and the server log.
import { ScoreChart } from "viewer/chart.js";
import { Renderer, TILE_COLOURS, Teams, css, shapeClip } from "viewer/render.js";
import { CLASSES, base64ToBytes, bodyRect, bytesToText, exchangeOf, parseBotLog, zoneValues } from "viewer/replay.js";

const $ = (id) => document.getElementById(id);

function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs)) {
    if (key === "class") node.className = value;
    else if (key.startsWith("data-")) node.setAttribute(key, value);
    else node[key] = value;
  }
  for (const child of children) node.append(child);
  return node;
}

// Parts of a line with a space between them, so that its text reads as a sentence.
const spaced = (parts) => parts.flatMap((part, i) => (i ? [" ", part] : [part]));

// #turn=150&bot=a_2 (turn "start" for the opening frame), or null.
function readMoment(hash) {
  const params = new URLSearchParams(hash.replace(/^#/, ""));
  const turn = params.get("turn");
  const bot = params.get("bot");
  if (turn === null && bot === null) return null;
  const number = turn !== null && /^\d+$/.test(turn) ? Number(turn) : null;
  return { turn: turn === "start" ? "start" : number, bot };
}

// What results.json says about a bot beyond its status, one line each.
function botFacts(bot) {
  const facts = [];
  if (bot.timeouts) facts.push(`${bot.timeouts} timeout${bot.timeouts === 1 ? "" : "s"}`);
  if (bot.reason) facts.push(bot.reason);
  if (bot.refused) facts.push(`${bot.refused} answer${bot.refused === 1 ? "" : "s"} refused`);
  if (bot.not_understood) facts.push(`${bot.not_understood} answer line${bot.not_understood === 1 ? "" : "s"} not understood`);
  if (bot.exit?.code !== undefined) facts.push(`exit code ${bot.exit.code}`);
  if (bot.exit?.signal !== undefined) facts.push(`killed by signal ${bot.exit.signal}`);
  if (bot.last_message) facts.push(`last message: ${bot.last_message}`);
  if (bot.log_tail) facts.push(`its log ends: ${bot.log_tail}`);
  return facts;
}

export class App {
  constructor(parser) {
    this.parser = parser;
    this.renderer = new Renderer($("board"));
    this.chart = new ScoreChart($("chart"));
    this.replay = null;
    this.index = 0;
    this.playing = false;
    this.speed = 5;
    this.selected = null; // bot id
    this.hover = null;
    this.follow = false;
    this.debugHidden = new Set();
    this.source = null;
    this.log = null;
    this.transcripts = new Map();
    this.botLogs = new Map();
    this.live = false;
    this.liveEnded = false;
    this.dirty = true;
    this.lastTime = null;
    this.carry = 0;
    this.shownLog = null;
    this.ioOpen = false;
    this.results = null; // results.json of the run
    this.match = null; // match.json of the run
    this.resultsDismissed = false;
    this.bindControls();
    this.buildLegend();
    requestAnimationFrame((t) => this.tick(t));
  }

  status(text, kind = "") {
    const node = $("status");
    node.textContent = text;
    node.className = `status ${kind}`;
  }

  // --- loading ---------------------------------------------------------------------------

  // A replay that cannot be read leaves the one on show, and its log, as they were.
  async open(source) {
    if (source.live) {
      this.adopt(source);
      this.replay = null;
      return this.openLive(source);
    }
    this.status("loading…");
    const started = performance.now();
    let replay;
    try {
      const message = await source.replay();
      replay = (await this.parser.request({ kind: "replay", ...message }, message.bytes ? [message.bytes] : [])).replay;
    } catch (error) {
      this.status(`cannot load the replay: ${error.message}`, "error");
      $("drop-hint").hidden = this.replay !== null;
      return;
    }
    this.adopt(source);
    this.setReplay(replay);
    this.index = 0;
    this.moment = readMoment(location.hash);
    this.applyMoment();
    const seconds = ((performance.now() - started) / 1000).toFixed(2);
    const warn = replay.errors.length ? `; skipped ${replay.errors[0]}` : "";
    this.status(`${replay.frames.length} frames loaded in ${seconds} s${warn}`, warn ? "error" : "");
    this.loadLog();
    this.loadRunInfo();
  }

  // match.json and results.json: the match information, the ranks and what became of each bot.
  async loadRunInfo() {
    const source = this.source;
    const [match, results] = await Promise.all([
      Promise.resolve(source.match?.()).catch(() => null),
      Promise.resolve(source.results?.()).catch(() => null),
    ]);
    if (source !== this.source) return;
    this.match = match ?? null;
    this.results = results ?? null;
    this.showMatchInfo();
    this.dirty = true;
  }

  adopt(source) {
    this.stopLive();
    this.source = source;
    this.transcripts.clear();
    this.botLogs.clear();
    this.log = null;
    this.shownLog = null;
    this.ioShown = null;
    this.errShown = null;
    this.selected = null;
    this.selectedName = null;
    this.follow = false;
    this.playing = false;
    this.results = null;
    this.match = null;
    this.resultsDismissed = false;
    this.showMatchInfo();
    $("title").textContent = source.title ?? "";
    document.title = source.title ? `${source.title} · Gridarena viewer` : "Gridarena viewer";
    $("drop-hint").hidden = true;
  }

  setReplay(replay) {
    this.replay = replay;
    this.renderer.setReplay(replay);
    this.renderer.resize();
    this.renderer.fit();
    this.debugHidden.clear();
    this.buildScoreboard();
    this.updateTimeline();
    this.dirty = true;
  }

  // While a match is played live the log is fetched again and again; a fetch that was overtaken
  // by a later one (the one after the match ended) must not put back an older log.
  async loadLog() {
    if (!this.source?.log) {
      $("log-hint").textContent = "(no server.log)";
      return;
    }
    const ticket = (this.logTickets = (this.logTickets ?? 0) + 1);
    const source = this.source;
    try {
      const message = await source.log();
      const result = await this.parser.request({ kind: "log", ...message }, message.bytes ? [message.bytes] : []);
      if (ticket < (this.logApplied ?? 0) || source !== this.source) return;
      this.logApplied = ticket;
      this.log = result.log;
      $("log-hint").textContent = "";
      this.shownLog = null;
      this.dirty = true;
    } catch (error) {
      // A live run's log may not be written yet: the next fetch will tell.
      if (!this.live || this.liveEnded) $("log-hint").textContent = `(${error.message})`;
    }
  }

  // Transcripts grow while a match is played live: there a cached one is fetched again after a
  // while, and a failed fetch (the runner may have stopped serving) keeps the one we had.
  async transcript(bot) {
    const cached = this.transcripts.get(bot);
    const age = performance.now() - (cached?.time ?? 0);
    // A failed fetch is tried again a little later, not on every frame drawn.
    const expired = (this.live && !this.liveEnded && age > 2000) || (cached?.failed && age > 3000);
    if (cached && !cached.stale && !expired) return cached.promise;
    const previous = cached?.promise ?? Promise.resolve(null);
    const promise = (async () => {
      if (this.live && !this.liveEnded) await this.source.refresh?.();
      // A bot that had no transcript yet may have one now: the list is only a hint then.
      if (!this.source?.bots.includes(bot) && !this.live) return null;
      const message = await this.source.io(bot);
      if (!message) return null;
      const result = await this.parser.request({ kind: "io", bot, ...message }, message.bytes ? [message.bytes] : []);
      return result.turns;
    })().catch(async (error) => (await previous) ?? { failed: error.message });
    const entry = { promise, time: performance.now(), stale: false, failed: false };
    promise.then((turns) => {
      entry.failed = Boolean(turns?.failed);
      if (entry.failed) this.dirty = true;
    });
    this.transcripts.set(bot, entry);
    return promise;
  }

  // A bot's standard error (bots/NAME.log), fetched again like its transcript while it grows.
  async botLog(bot) {
    const cached = this.botLogs.get(bot);
    const age = performance.now() - (cached?.time ?? 0);
    const expired = (this.live && !this.liveEnded && age > 2000) || (cached?.failed && age > 3000);
    if (cached && !cached.stale && !expired) return cached.promise;
    const previous = cached?.promise ?? Promise.resolve(null);
    const promise = (async () => {
      const message = await this.source?.botLog?.(bot);
      if (!message) return null;
      const bytes = message.base64 !== undefined ? base64ToBytes(message.base64) : new Uint8Array(message.bytes);
      return parseBotLog(await bytesToText(bytes));
    })().catch(async (error) => (await previous) ?? { failed: error.message });
    const entry = { promise, time: performance.now(), stale: false, failed: false };
    promise.then((log) => {
      entry.failed = Boolean(log?.failed);
      if (entry.failed) this.dirty = true;
    });
    this.botLogs.set(bot, entry);
    return promise;
  }

  openLive(source) {
    this.moment = readMoment(location.hash);
    this.live = true;
    this.livePaused = source.paused === true;
    $("live-controls").hidden = !source.control;
    this.showLivePause();
    this.liveEnded = false;
    this.status("waiting for the match…", "live");
    const lines = [];
    let flushing = false;
    const flush = async () => {
      if (flushing || lines.length === 0) return;
      flushing = true;
      const batch = lines.splice(0, lines.length);
      try {
        this.addLiveFrames(await this.parser.request({ kind: "live-lines", lines: batch }));
      } catch (error) {
        this.status(`live: ${error.message}`, "error");
      } finally {
        flushing = false;
      }
      if (lines.length) flush();
    };
    this.parser.request({ kind: "live-start" }).then(() => {
      this.events = new EventSource(source.live);
      // A stream the viewer refused (it serves a bounded number of live pages) is closed for
      // good; a dropped connection is retried by the browser and stays CONNECTING.
      this.events.addEventListener("error", () => {
        if (this.liveEnded || this.events?.readyState !== EventSource.CLOSED) return;
        this.status("live: the viewer refused this page's stream (too many live pages are open?); close one and reload this one", "error");
      });
      this.events.addEventListener("frame", (event) => {
        lines.push(event.data);
        flush();
      });
      this.events.addEventListener("end", async () => {
        this.liveEnded = true;
        // The runner keeps serving while this stream is open: fetch the final log and the
        // selected bot's transcript first, then let it go.
        for (const entry of [...this.transcripts.values(), ...this.botLogs.values()]) entry.stale = true;
        await Promise.resolve(this.source?.refresh?.()).catch(() => {});
        const selected = this.selectedName ? [this.transcript(this.selectedName), this.botLog(this.selectedName)] : [];
        await Promise.allSettled([this.loadLog(), ...selected, this.loadRunInfo()]);
        this.events?.close();
        $("live-controls").hidden = true;
        const where = this.source?.folder ? ` · the run is in ${this.source.folder}, served until Ctrl-C in its terminal` : "";
        this.status(`match over: ${this.replay?.frames.length ?? 0} frames${where}`, "");
        this.dirty = true;
      });
    });
    // The log of the turn on show, soon after it was played; one fetch at a time.
    let polling = null;
    const poll = () => {
      if (polling || this.liveEnded) return;
      const refreshed = this.source?.log ? Promise.resolve() : (this.source?.refresh?.() ?? Promise.resolve());
      polling = refreshed.then(() => this.loadLog()).catch(() => {}).finally(() => (polling = null));
    };
    poll();
    this.logTimer = setInterval(poll, 1500);
  }

  showLivePause() {
    $("live-pause").textContent = this.livePaused ? "Resume match" : "Pause match";
    $("live-pause").title = this.livePaused ? "Let the match go on (p)" : "Hold the match after this turn (p)";
  }

  // The runner holds the match while a page has paused it; Step lets one more turn through.
  async controlLive(action) {
    if (!this.live || this.liveEnded || !this.source?.control) return;
    try {
      this.livePaused = await this.source.control(action);
      this.showLivePause();
      if (this.livePaused) this.status(`live: paused at ${this.replay?.frames.length ?? 0} frames`, "live");
    } catch (error) {
      this.status(`live: ${error.message}`, "error");
    }
  }

  stopLive() {
    $("live-controls").hidden = true;
    this.events?.close();
    this.events = null;
    clearInterval(this.logTimer);
    this.live = false;
  }

  addLiveFrames(result) {
    if (result.head && !this.replay) {
      this.setReplay({ ...result.head, frames: [], players: result.players, errors: [] });
    }
    if (!this.replay) return;
    const frames = this.replay.frames;
    for (const frame of result.updated) if (frame.index < frames.length) frames[frame.index] = frame;
    const wasAtEnd = this.index >= frames.length - 1;
    frames.push(...result.frames);
    if (result.players.length !== this.replay.players.length) {
      this.replay.players = result.players;
      this.renderer.teams = new Teams(result.players);
      this.buildScoreboard();
    }
    if (wasAtEnd && !this.playing) this.index = frames.length - 1;
    this.applyMoment();
    if (!this.liveEnded) this.status(`live: ${frames.length} frames${this.livePaused ? " (paused)" : ""}`, "live");
    this.updateTimeline();
    this.dirty = true;
  }

  // --- playback --------------------------------------------------------------------------

  get frame() {
    return this.replay?.frames[this.index] ?? null;
  }

  seek(index) {
    if (!this.replay) return;
    const last = this.replay.frames.length - 1;
    this.index = Math.max(0, Math.min(last, Math.round(index)));
    this.dirty = true;
  }

  step(delta) {
    this.playing = false;
    this.seek(this.index + delta);
  }

  changeSpeed(step) {
    const select = $("speed");
    select.selectedIndex = Math.max(0, Math.min(select.options.length - 1, select.selectedIndex + step));
    this.speed = Number(select.value);
  }

  togglePlay() {
    if (!this.replay) return;
    if (!this.playing && this.index >= this.replay.frames.length - 1 && !this.live) this.index = 0;
    this.playing = !this.playing;
    this.carry = 0;
    this.dirty = true;
  }

  tick(time) {
    if (this.playing && this.replay && this.lastTime !== null) {
      // A long pause between two frames (a hidden tab, a busy page) must not skip turns.
      this.carry += (Math.min(time - this.lastTime, 100) / 1000) * this.speed;
      const whole = Math.floor(this.carry);
      if (whole > 0) {
        this.carry -= whole;
        const last = this.replay.frames.length - 1;
        this.seek(this.index + whole);
        if (this.index >= last && (!this.live || this.liveEnded)) this.playing = false;
      }
    }
    this.lastTime = time;
    if (this.renderer.resize()) {
      if (this.replay) this.renderer.fit();
      this.dirty = true;
    }
    if (this.dirty) {
      this.dirty = false;
      this.render();
    }
    requestAnimationFrame((t) => this.tick(t));
  }

  render() {
    const frame = this.frame;
    if (this.follow && frame) {
      const bot = frame.bots.find((b) => b.id === this.selected);
      if (bot) this.renderer.centreOn(bot.x, bot.y);
    }
    const problems = this.problemsOf(frame);
    const recent = frame ? this.replay.frames.slice(Math.max(0, this.index - 3), this.index + 1).reverse() : [];
    this.renderer.draw(frame, { selected: this.selected, hover: this.hover, debugHidden: this.debugHidden, problems, recent, zoneValues: frame ? this.zoneValues() : null });
    if (!frame) return;
    $("turn-label").textContent = frame.opening ? "start" : `${frame.turn} / ${this.lastTurn()}`;
    $("timeline").value = String(this.index);
    $("play").textContent = this.playing ? "❚❚" : "▶";
    this.updateScores(frame);
    this.chart.draw(this.replay.frames, this.replay.players, this.index, this.renderer.teams);
    this.updateBotPanel(frame);
    this.updateLog(frame);
    this.updateFeed();
    this.updateBotList(frame);
    this.updateResults();
    this.updateMinimap(frame);
    this.writeMoment(frame);
  }

  // A link to a moment (#turn=150&bot=a_2) shows that turn with that bot selected. A live
  // page may be opened at a turn not played yet: it goes there when the turn arrives.
  applyMoment() {
    const moment = this.moment;
    if (!moment || !this.replay) return;
    const frames = this.replay.frames;
    let index = -1;
    if (moment.turn === "start") index = frames.length ? 0 : -1;
    else if (moment.turn !== null) index = frames.findIndex((f) => !f.opening && f.turn === moment.turn);
    if (moment.turn !== null && index < 0) return;
    if (index >= 0) this.index = index;
    if (moment.bot) {
      const bot = [...this.knownBots().values()].find((b) => b.name === moment.bot);
      if (bot) this.select(bot.id);
      else if (this.live && !this.liveEnded) return;
    }
    this.moment = null;
    this.playing = false;
    this.dirty = true;
  }

  writeMoment(frame) {
    if (this.moment) return; // not there yet: keep the address as it was given
    const params = new URLSearchParams();
    params.set("turn", frame.opening ? "start" : String(frame.turn));
    if (this.selectedName) params.set("bot", this.selectedName);
    const hash = `#${params.toString()}`;
    if (location.hash === hash || this.playing) return;
    // Browsers refuse to change the address hundreds of times a second (scrubbing would):
    // at most every 300 ms, the last one after the scrubbing stops.
    clearTimeout(this.momentTimer);
    const wait = 300 - (performance.now() - (this.momentWritten ?? -1e9));
    const write = () => {
      this.momentWritten = performance.now();
      history.replaceState(null, "", `${location.pathname}${location.search}${hash}`);
    };
    if (wait <= 0) write();
    else this.momentTimer = setTimeout(() => this.frame === frame && write(), wait);
  }

  // When the board shows part of the map only: the whole map small, the bots as dots and a frame
  // around what the board shows. A click or a drag there moves the board.
  updateMinimap(frame) {
    const mini = $("minimap");
    const r = this.renderer;
    const { width, height } = this.replay;
    const c = r.canvas;
    const partial = r.ox < -1 || r.oy < -1 || r.ox + width * r.scale > c.width + 1 || r.oy + height * r.scale > c.height + 1;
    mini.hidden = !partial;
    if (!partial) return;
    const dpr = window.devicePixelRatio || 1;
    const k = Math.min(170 / width, 170 / height);
    const w = Math.max(1, Math.round(width * k));
    const h = Math.max(1, Math.round(height * k));
    if (mini.width !== Math.round(w * dpr)) {
      mini.width = Math.round(w * dpr);
      mini.height = Math.round(h * dpr);
      mini.style.width = `${w}px`;
      mini.style.height = `${h}px`;
    }
    const g = mini.getContext("2d");
    const q = k * dpr;
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.imageSmoothingEnabled = true;
    g.drawImage(r.mapImage, 0, 0, mini.width, mini.height);
    for (const bot of frame.bots) {
      g.fillStyle = css(r.teams.colour(bot.player));
      g.fillRect((bot.x - 1) * q, (bot.y - 1) * q, Math.max(2 * dpr, 3 * q), Math.max(2 * dpr, 3 * q));
    }
    // What the board shows, in map cells.
    const x0 = -r.ox / r.scale;
    const y0 = -r.oy / r.scale;
    g.strokeStyle = "rgba(242,184,75,.95)";
    g.lineWidth = 2 * dpr;
    g.strokeRect(x0 * q, y0 * q, (c.width / r.scale) * q, (c.height / r.scale) * q);
    this.minimapScale = k;
  }

  // Draws again a moment later, for panels that skipped a turn to keep playback smooth.
  dirtyLater() {
    if (this.laterTimer) return;
    this.laterTimer = setTimeout(() => {
      this.laterTimer = null;
      this.feedShown = null;
      this.dirty = true;
    }, 160);
  }

  // Every bot the replay has shown so far, by id, in id order.
  knownBots() {
    const frames = this.replay.frames;
    const cached = this.knownCache;
    if (cached?.replay === this.replay && cached.count === frames.length) return cached.bots;
    const bots = new Map(cached?.replay === this.replay ? cached.bots : []);
    for (let i = cached?.replay === this.replay ? cached.count : 0; i < frames.length; i++) {
      for (const b of frames[i].bots) if (!bots.has(b.id)) bots.set(b.id, { id: b.id, name: b.name, player: b.player, cls: b.cls });
    }
    this.knownCache = { replay: this.replay, count: frames.length, bots };
    return bots;
  }

  botName(id) {
    return this.knownBots().get(id)?.name ?? `bot ${id}`;
  }

  // The kills and captures of the turns up to the one on show, newest first.
  updateFeed() {
    const key = `${this.index}|${this.replay.frames.length}`;
    if (this.feedShown === key) return;
    // While playing fast the feed need not follow every turn: it is read when paused.
    if (this.playing && performance.now() - (this.feedTime ?? 0) < 150) {
      this.dirtyLater();
      return;
    }
    this.feedTime = performance.now();
    this.feedShown = key;
    const frames = this.replay.frames;
    const items = [];
    const values = this.zoneValues();
    for (let i = this.index; i > 0 && items.length < 12 && this.index - i < 400; i--) {
      const frame = frames[i];
      const turn = el("span", { class: "turn" }, `T${frame.turn}`);
      for (const death of frame.deaths) {
        const victim = el("span", { class: "who" }, this.swatch(death.player), ` ${death.name}`);
        const parts = [turn.cloneNode(true), el("span", {}, "✖"), victim];
        if (death.killer) {
          const by = death.killer.bot !== null ? this.botName(death.killer.bot) : this.playerName(death.killer.player);
          parts.push(el("span", {}, "by"), el("span", { class: "who" }, this.swatch(death.killer.player), ` ${by}`));
        } else {
          parts.push(el("span", {}, "died"));
        }
        items.push(el("li", { class: i === this.index ? "now" : "", "data-index": String(i), "data-kind": "death" }, ...spaced(parts)));
      }
      for (const z of frame.captures) {
        const owner = frame.zoneOwners[z];
        const points = values.value[z];
        const zone = this.replay.zones[z];
        const what = points === null ? `the zone at ${zone.x}, ${zone.y}` : `the ${points} zone at ${zone.x}, ${zone.y}`;
        items.push(el("li", { class: i === this.index ? "now" : "", "data-index": String(i), "data-kind": "capture" },
          ...spaced([turn.cloneNode(true), el("span", {}, "◯"), el("span", { class: "who" }, this.swatch(owner), ` ${this.playerName(owner)}`), el("span", {}, `took ${what}`)])));
      }
    }
    const feed = $("feed");
    feed.replaceChildren(...(items.length ? items : [el("li", { class: "empty" }, "(nothing yet)")]));
  }

  // Each player's bots: on the map with their health, dead with the turns until they are back,
  // or lost for good as results.json tells (crashed, timed out, ...). A click selects the bot.
  updateBotList(frame) {
    if ($("bots-panel").open === false) return;
    const known = this.knownBots();
    const list = $("bot-list");
    const layoutKey = `${known.size}|${this.replay.players.length}|${this.results ? 1 : 0}`;
    if (this.botListKey !== layoutKey) {
      this.botListKey = layoutKey;
      this.botRows = new Map();
      const children = [];
      const status = new Map((this.results?.players ?? []).flatMap((p) => (p.bots ?? []).map((b) => [b.name, b])));
      const players = [...this.replay.players].sort((a, b) => (a.name < b.name ? -1 : 1));
      for (const player of players) {
        children.push(el("div", { class: "player" }, this.swatch(player.index), player.name));
        for (const bot of [...known.values()].filter((b) => b.player === player.index)) {
          const state = el("span", { class: "state" });
          const row = el("div", { class: "bot", "data-bot": bot.name }, el("span", { class: "cls" }, CLASSES[bot.cls]?.mark ?? "?"), el("span", { class: "name" }, bot.name), state);
          row.addEventListener("click", () => this.select(bot.id === this.selected ? null : bot.id));
          const report = status.get(bot.name);
          this.botRows.set(bot.id, { row, state, report: report && report.status !== "ok" ? report : null });
          children.push(row);
        }
      }
      list.replaceChildren(...children);
    }
    const on = new Map(frame.bots.map((b) => [b.id, b]));
    const away = new Map(frame.away.map((a) => [a.id, a]));
    for (const [id, { row, state, report }] of this.botRows) {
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
      if (report) {
        text = `${report.status} · ${text}`;
        kind = "lost";
      }
      if (state.textContent !== text) state.textContent = text;
      state.className = `state ${kind}`;
      row.classList.toggle("selected", id === this.selected);
      if (report) row.title = botFacts(report).join("\n");
    }
  }

  // Learnt from the score changes; again when frames have come in, at most twice a second.
  zoneValues() {
    const frames = this.replay.frames;
    const cached = this.zoneValueCache;
    if (cached?.replay === this.replay && (cached.count === frames.length || performance.now() - cached.time < 500)) return cached.values;
    const values = zoneValues(frames, this.replay.zones, this.replay.players);
    this.zoneValueCache = { replay: this.replay, count: frames.length, time: performance.now(), values };
    return values;
  }

  get atEnd() {
    return this.replay !== null && this.index >= this.replay.frames.length - 1 && (!this.live || this.liveEnded);
  }

  // The results screen comes up when the last turn of a finished match is on show, until it is
  // closed; it comes back on the next arrival at the end, or with the Results button.
  updateResults() {
    const overlay = $("results");
    $("results-button").hidden = !this.replay || (this.live && !this.liveEnded);
    if (!this.atEnd) this.resultsDismissed = false;
    const show = this.resultsForced || (this.atEnd && !this.resultsDismissed && this.replay.frames.length > 1);
    if (!show) {
      overlay.hidden = true;
      return;
    }
    const key = `${this.results ? "results" : "frames"}|${this.replay.frames.length}`;
    if (overlay.hidden || this.resultsShown !== key) {
      this.resultsShown = key;
      this.fillResults();
    }
    overlay.hidden = false;
  }

  closeResults() {
    this.resultsForced = false;
    this.resultsDismissed = true;
    $("results").hidden = true;
    this.dirty = true;
  }

  // Ranks from results.json where there is one; otherwise from the last frame's scores.
  resultRows() {
    if (this.results?.players) {
      return this.results.players.map((p) => ({ name: p.name, score: p.score, rank: p.rank, bots: p.bots ?? [] }));
    }
    const last = this.replay.frames[this.replay.frames.length - 1];
    const rows = this.replay.players.map((p) => ({ name: p.name, score: last.scores[p.name] ?? 0, rank: null, bots: null }));
    rows.sort((a, b) => b.score - a.score || (a.name < b.name ? -1 : 1));
    rows.forEach((row, i) => (row.rank = i > 0 && rows[i - 1].score === row.score ? rows[i - 1].rank : i + 1));
    return rows;
  }

  fillResults() {
    const rows = this.resultRows();
    const indexOf = new Map(this.replay.players.map((p) => [p.name, p.index]));
    const note = !this.results
      ? "From the last frame's scores: this replay came without results.json, so the bots' statuses are unknown."
      : this.results.completed === false
        ? "The match did not finish: scores are those of the last turn played."
        : `${this.results.turns ?? this.lastTurn() + 1} turns${this.results.seed !== undefined ? `, seed ${this.results.seed}` : ""}.`;
    $("results-note").textContent = note;
    $("results-body").replaceChildren(...rows.map((row) => {
      const bots = row.bots === null ? [el("span", { class: "status-ok" }, "–")] : row.bots.map((bot) => {
        const good = bot.status === "ok";
        const facts = botFacts(bot);
        const lines = bot.not_understood ? ` · ${bot.not_understood} line${bot.not_understood === 1 ? "" : "s"} not understood` : "";
        return el("span", { class: "bot", title: facts.join("\n") }, `${bot.name} `,
          el("span", { class: good && !lines ? "status-ok" : "status-bad", "data-status": bot.status }, `${bot.status}${lines}`));
      });
      const index = indexOf.get(row.name);
      return el("tr", { "data-player": row.name },
        el("td", { class: "rank" }, row.rank === null || row.rank === undefined ? "–" : String(row.rank)),
        el("td", { class: "name" }, index === undefined ? "" : this.swatch(index), ` ${row.name}`),
        el("td", { class: "score" }, row.score === null || row.score === undefined ? "–" : String(row.score)),
        el("td", { class: "bots" }, ...bots));
    }));
  }

  showMatchInfo() {
    const panel = $("match-panel");
    const match = this.match;
    panel.hidden = !match;
    if (!match) return;
    const base = (file) => String(file ?? "").split("/").pop();
    const rows = [["map", base(match.map)], ["seed", String(match.seed ?? "–")], ["turns", String(match.turns ?? "–")]];
    for (const p of match.players ?? []) {
      const bots = Array.isArray(p.bots) ? p.bots.length : 0;
      const command = Array.isArray(p.command) ? p.command.join(" ") : String(p.command ?? "");
      rows.push([`${p.name}`, `${bots} bot${bots === 1 ? "" : "s"}: ${command}`]);
    }
    const limits = match.limits ?? {};
    if (limits.turn_ms !== undefined) rows.push(["time", `${limits.turn_ms ?? "no limit"} ms a turn, ${limits.init_ms ?? "no limit"} ms for INIT`]);
    const versions = Object.entries(match.versions ?? {}).map(([k, v]) => `${k} ${base(v)}`);
    if (versions.length) rows.push(["versions", versions.join(", ")]);
    if (match.match_file) rows.push(["match file", base(match.match_file)]);
    $("match-info").replaceChildren(...rows.flatMap(([k, v]) => [el("dt", {}, k), el("dd", { title: k === "map" ? String(match.map) : "" }, v)]));
  }

  swatch(index) {
    const teams = this.renderer.teams;
    return el("span", { class: "swatch", style: `background:${css(teams.colour(index))};clip-path:${shapeClip(teams.shape(index))}` });
  }

  // What went wrong for each bot in the turn on show ("failed to move: blocked by another bot"),
  // from the server log: the board marks those bots, their tooltip says what happened.
  problemsOf(frame) {
    if (!this.log || !frame) return new Map();
    if (this.problemCache?.frame === frame && this.problemCache.log === this.log) return this.problemCache.problems;
    const problems = new Map();
    for (const line of frame.opening ? this.log.setup : (this.log.turns.get(frame.turn) ?? [])) {
      if (!line.problem || !line.bot) continue;
      if (!problems.has(line.bot)) problems.set(line.bot, []);
      problems.get(line.bot).push(line.text);
    }
    this.problemCache = { frame, log: this.log, problems };
    return problems;
  }

  lastTurn() {
    const frames = this.replay.frames;
    return frames.length ? frames[frames.length - 1].turn : 0;
  }

  updateTimeline() {
    $("timeline").max = String(Math.max(0, (this.replay?.frames.length ?? 1) - 1));
  }

  // --- side panels -----------------------------------------------------------------------

  buildScoreboard() {
    const body = $("scoreboard");
    body.replaceChildren();
    for (const player of this.replay.players) {
      const toggle = el("input", { type: "checkbox", checked: !this.debugHidden.has(player.index), title: "show this player's debug drawings" });
      toggle.addEventListener("change", () => {
        if (toggle.checked) this.debugHidden.delete(player.index);
        else this.debugHidden.add(player.index);
        this.dirty = true;
      });
      body.append(
        el("tr", { "data-player": player.name },
          el("td", {}, this.swatch(player.index)),
          el("td", { class: "name" }, player.name),
          el("td", { class: "score", "data-player": player.name }, "0"),
          el("td", {}, el("label", {}, toggle, " debug"))));
    }
  }

  buildLegend() {
    const swatch = (colour) => el("span", { class: "swatch", style: `background:${css(colour)}` });
    const names = ["empty", "wall", "obstacle (blocks bots)", "cover (hides beyond 7)", "spawn cell", "zone centre"];
    const items = names.map((name, type) => el("li", {}, swatch(TILE_COLOURS[type]), name));
    const marks = [
      ["S H B M", "shooter, healer, bomber, miner"], ["■ ● ◆ ✚ ⬢", "a team's body shape (with its colour)"], ["●", "shot (tail: where from)"], ["✚", "healing shot"],
      ["◉", "bomb"], ["◆", "mine"], ["✸", "explosion"], ["✸ red", "a bullet that hit a bot, where it stopped"], ["✸ grey", "a bullet stopped by a wall"],
      ["◌", "a bullet at the end of its flight"], ["-4 +2", "damage and healing this turn"], ["✖", "a bot died here (fades)"],
      ["◎", "ping with its value"], ["!", "the log says something went wrong for the bot (its tooltip tells what)"],
      ["◯", "zone: its holder's colour, its points; dashed: nobody's"], ["◯ wide", "zone taken this turn"],
    ];
    for (const [mark, text] of marks) items.push(el("li", {}, el("b", {}, `${mark} `), text));
    $("legend").replaceChildren(...items);
  }

  updateScores(frame) {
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
  }

  playerName(index) {
    return this.replay.players.find((p) => p.index === index)?.name ?? `player ${index}`;
  }

  updateBotPanel(frame) {
    const panel = $("bot-panel");
    if (this.selected === null) {
      panel.hidden = true;
      return;
    }
    panel.hidden = false;
    const bot = frame.bots.find((b) => b.id === this.selected);
    const name = bot?.name ?? this.selectedName;
    $("bot-name").textContent = name;
    const rows = bot
      ? [
          ["class", bot.cls],
          ["player", this.playerName(bot.player)],
          ["health", `${bot.health} / ${bot.maxHealth}`],
          ["cooldown", bot.cooldown === 0 ? "ready" : bot.cooldown === 1 ? "1 turn" : `${bot.cooldown} turns`],
          ["position", `${bot.x}, ${bot.y}`],
          ["vision", `${bot.vision} cells`],
          ["bot id", String(bot.id)],
        ]
      : [["state", "not on the map (dead or waiting to spawn)"]];
    $("bot-details").replaceChildren(...rows.flatMap(([k, v]) => [el("dt", {}, k), el("dd", {}, v)]));
    const io = $("bot-io");
    const turn = frame.turn;
    const opening = frame.opening;
    const wanted = `${name}@${this.index}`;
    io.dataset.wanted = wanted;
    this.transcript(name).then((turns) => {
      if (io.dataset.wanted !== wanted) return;
      // Redrawn only when something changed, so a scrolled or unfolded exchange stays as it is.
      if (this.ioShown?.wanted === wanted && this.ioShown.turns === turns) return;
      this.ioShown = { wanted, turns };
      if (!turns) {
        io.replaceChildren(el("p", { class: "empty" }, "(no transcript for this bot)"));
        return;
      }
      if (turns.failed) {
        const why = this.live && this.liveEnded ? "the run is no longer served" : turns.failed;
        io.replaceChildren(el("p", { class: "empty" }, `(the transcript could not be fetched: ${why})`));
        return;
      }
      const entries = exchangeOf(turns, turn, opening);
      // "line K not understood" entries point into the answer before them: mark those lines.
      const unread = new Set(entries.map((e) => /^line (\d+) not understood/.exec(e.what)?.[1]).filter(Boolean).map(Number));
      io.replaceChildren(...(entries.length ? entries.map((e) => this.ioEntry(e, unread)) : [el("p", { class: "empty" }, "(no exchange in this turn)")]));
    });
    this.updateBotErr(name, turn, wanted);
  }

  // What the bot wrote on its standard error while this turn was played, and the runner's notes
  // about it (a kill, a cut log) under them.
  updateBotErr(name, turn, wanted) {
    const box = $("bot-err");
    box.dataset.wanted = wanted;
    this.botLog(name).then((log) => {
      if (box.dataset.wanted !== wanted) return;
      if (this.errShown?.wanted === wanted && this.errShown.log === log) return;
      this.errShown = { wanted, log };
      const empty = (text) => el("p", { class: "empty" }, text);
      if (!log) return box.replaceChildren(empty(this.source?.botLog ? "(no log for this bot)" : "(no bot logs in this replay)"));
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
  ioEntry(entry, unread = new Set()) {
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

  updateLog(frame) {
    const key = `${this.index}|${this.selectedName ?? ""}|${this.log ? "log" : ""}`;
    if (this.shownLog === key) return;
    this.shownLog = key;
    const list = $("log");
    if (!this.log) {
      list.replaceChildren(el("li", { class: "empty" }, this.source?.log ? "loading…" : "no server log for this replay"));
      return;
    }
    const lines = frame.opening ? this.log.setup : (this.log.turns.get(frame.turn) ?? []);
    const name = this.selectedName;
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
    const pending = this.live && !this.liveEnded && !frame.opening && !this.log.turns.has(frame.turn);
    const none = pending ? "(the log of this turn is on its way)" : "(nothing logged in this turn)";
    list.replaceChildren(...(items.length ? items : [el("li", { class: "empty" }, none)]));
    // Scroll the list only: scrolling the element into view would move the whole side bar.
    if (first) list.scrollTop += first.getBoundingClientRect().top - list.getBoundingClientRect().top - 8;
    else list.scrollTop = 0;
  }

  select(id) {
    this.selected = id;
    const bot = this.frame?.bots.find((b) => b.id === id);
    this.selectedName = bot?.name ?? (id !== null && this.replay ? (this.knownBots().get(id)?.name ?? null) : null);
    if (id === null) this.follow = false;
    $("follow").checked = this.follow;
    this.dirty = true;
  }

  botAt(px, py) {
    const frame = this.frame;
    if (!frame) return null;
    const cell = this.renderer.cellAt(px, py);
    return (
      frame.bots.find((b) => {
        const r = bodyRect(b);
        return cell.x >= r.x0 && cell.x <= r.x1 && cell.y >= r.y0 && cell.y <= r.y1;
      }) ?? null
    );
  }

  // --- input -----------------------------------------------------------------------------

  bindControls() {
    // A button clicked with the mouse keeps no focus, so space and the arrows stay playback keys;
    // one reached with Tab keeps it, and Enter or space presses it.
    for (const button of document.querySelectorAll("button")) button.addEventListener("click", (e) => e.detail > 0 && button.blur());
    $("play").addEventListener("click", () => this.togglePlay());
    $("back").addEventListener("click", () => this.step(-1));
    $("forward").addEventListener("click", () => this.step(1));
    $("first").addEventListener("click", () => this.step(-Infinity));
    $("last").addEventListener("click", () => this.step(Infinity));
    // A list keeps the focus after a choice, and the keys would go to it: hand them back.
    $("speed").addEventListener("change", (e) => {
      this.speed = Number(e.target.value);
      e.target.blur();
    });
    $("open-file").addEventListener("click", () => $("file-input").click());
    $("results-button").addEventListener("click", () => {
      this.resultsForced = true;
      this.dirty = true;
    });
    $("results-close").addEventListener("click", () => this.closeResults());
    // A moment's link pasted into the address bar of an open page.
    window.addEventListener("hashchange", () => {
      this.moment = readMoment(location.hash);
      this.applyMoment();
    });
    $("keys-button").addEventListener("click", () => this.toggleKeys());
    $("live-pause").addEventListener("click", () => this.controlLive(this.livePaused ? "resume" : "pause"));
    $("live-step").addEventListener("click", () => this.controlLive("step"));
    $("keys-close").addEventListener("click", () => this.toggleKeys(false));
    const mini = $("minimap");
    let miniDrag = false;
    const moveTo = (e) => {
      const rect = mini.getBoundingClientRect();
      this.renderer.centreOn((e.clientX - rect.left) / this.minimapScale - 0.5, (e.clientY - rect.top) / this.minimapScale - 0.5);
      this.follow = false;
      $("follow").checked = false;
      this.dirty = true;
    };
    mini.addEventListener("pointerdown", (e) => {
      miniDrag = true;
      mini.setPointerCapture(e.pointerId);
      moveTo(e);
    });
    mini.addEventListener("pointermove", (e) => miniDrag && moveTo(e));
    mini.addEventListener("pointerup", () => (miniDrag = false));
    $("feed").addEventListener("click", (e) => {
      const item = e.target.closest("li[data-index]");
      if (!item) return;
      this.playing = false;
      this.seek(Number(item.dataset.index));
    });
    $("bots-panel").addEventListener("toggle", () => (this.dirty = true));
    $("timeline").addEventListener("input", (e) => {
      this.playing = false;
      this.seek(Number(e.target.value));
    });
    $("chart").addEventListener("click", (e) => {
      if (!this.replay) return;
      this.playing = false;
      this.seek(this.chart.indexAt(this.replay.frames.length, e.clientX));
    });
    $("chart").addEventListener("pointermove", (e) => {
      if (!this.replay) return;
      this.chart.hover = this.chart.indexAt(this.replay.frames.length, e.clientX);
      this.dirty = true;
    });
    $("chart").addEventListener("pointerleave", () => {
      this.chart.hover = null;
      this.dirty = true;
    });
    $("follow").addEventListener("change", (e) => {
      this.follow = e.target.checked;
      this.dirty = true;
    });
    const zoom = (factor) => {
      const c = this.renderer.canvas;
      this.renderer.zoomAt(factor, c.width / 2, c.height / 2);
      this.dirty = true;
    };
    $("zoom-in").addEventListener("click", () => zoom(1.25));
    $("zoom-out").addEventListener("click", () => zoom(0.8));
    $("zoom-fit").addEventListener("click", () => {
      this.renderer.fit();
      this.dirty = true;
    });

    document.addEventListener("keydown", (e) => {
      if (e.target instanceof HTMLInputElement && e.target.type !== "range" && e.target.type !== "checkbox") return;
      if (e.target instanceof HTMLSelectElement) return;
      if ((e.target instanceof HTMLButtonElement || e.target instanceof HTMLElement && e.target.tagName === "SUMMARY") && (e.key === " " || e.key === "Enter")) return;
      const keys = {
        " ": () => this.togglePlay(),
        ArrowRight: () => this.step(e.shiftKey ? 10 : 1),
        ArrowLeft: () => this.step(e.shiftKey ? -10 : -1),
        Home: () => this.step(-Infinity),
        End: () => this.step(Infinity),
        "+": () => zoom(1.25),
        "=": () => zoom(1.25),
        "-": () => zoom(0.8),
        0: () => $("zoom-fit").click(),
        f: () => this.toggleFollow(),
        F: () => this.toggleFollow(),
        Escape: () => (!$("keys").hidden ? this.toggleKeys(false) : $("results").hidden ? this.select(null) : this.closeResults()),
        "?": () => this.toggleKeys(),
        r: () => $("results-button").click(),
        o: () => $("open-file").click(),
        p: () => this.controlLive(this.livePaused ? "resume" : "pause"),
        n: () => this.controlLive("step"),
        "[": () => this.changeSpeed(-1),
        "]": () => this.changeSpeed(1),
      };
      const action = keys[e.key];
      if (action) {
        e.preventDefault();
        action();
      }
    });

    const canvas = $("board");
    const toCanvas = (e) => {
      const rect = canvas.getBoundingClientRect();
      const dpr = window.devicePixelRatio || 1;
      return { x: (e.clientX - rect.left) * dpr, y: (e.clientY - rect.top) * dpr };
    };
    canvas.addEventListener("wheel", (e) => {
      e.preventDefault();
      const p = toCanvas(e);
      this.renderer.zoomAt(Math.exp(-e.deltaY * 0.0015), p.x, p.y);
      this.follow = false;
      $("follow").checked = false;
      this.dirty = true;
    }, { passive: false });
    // One pointer drags the board (or, barely moved, selects a bot); two pinch-zoom it.
    let drag = null;
    const touches = new Map();
    let pinch = null;
    const pinchState = () => {
      const [a, b] = [...touches.values()];
      return { distance: Math.hypot(a.x - b.x, a.y - b.y), x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 };
    };
    canvas.addEventListener("pointerdown", (e) => {
      touches.set(e.pointerId, toCanvas(e));
      try {
        canvas.setPointerCapture(e.pointerId);
      } catch {
        // a pointer that is already gone cannot be captured
      }
      if (touches.size === 2) {
        drag = null;
        pinch = pinchState();
      } else if (touches.size === 1) {
        drag = { ...toCanvas(e), moved: 0 };
      }
    });
    canvas.addEventListener("pointermove", (e) => {
      const p = toCanvas(e);
      if (touches.has(e.pointerId)) touches.set(e.pointerId, p);
      if (pinch && touches.size === 2) {
        const now = pinchState();
        this.renderer.zoomAt(now.distance / Math.max(1, pinch.distance), pinch.x, pinch.y);
        this.renderer.pan(now.x - pinch.x, now.y - pinch.y);
        pinch = now;
        this.follow = false;
        $("follow").checked = false;
        this.dirty = true;
        return;
      }
      if (drag) {
        const dx = p.x - drag.x;
        const dy = p.y - drag.y;
        drag.moved += Math.abs(dx) + Math.abs(dy);
        if (drag.moved > 4) {
          canvas.classList.add("dragging");
          this.renderer.pan(dx, dy);
          this.follow = false;
          $("follow").checked = false;
          this.dirty = true;
        }
        drag.x = p.x;
        drag.y = p.y;
      }
      if (e.pointerType !== "touch") this.showTooltip(e, this.botAt(p.x, p.y));
    });
    const release = (e) => {
      touches.delete(e.pointerId);
      if (touches.size < 2) pinch = null;
    };
    canvas.addEventListener("pointercancel", (e) => {
      release(e);
      drag = null;
    });
    canvas.addEventListener("pointerup", (e) => {
      release(e);
      canvas.classList.remove("dragging");
      if (drag && drag.moved <= 4) {
        const p = toCanvas(e);
        this.select(this.botAt(p.x, p.y)?.id ?? null);
      }
      drag = null;
    });
    canvas.addEventListener("pointerleave", () => this.showTooltip(null, null));
  }

  toggleKeys(show = $("keys").hidden) {
    $("keys").hidden = !show;
  }

  toggleFollow() {
    if (this.selected !== null) this.follow = !this.follow;
    $("follow").checked = this.follow;
    this.dirty = true;
  }

  showTooltip(event, bot) {
    const tip = $("tooltip");
    const id = bot?.id ?? null;
    if (id !== this.hover) {
      this.hover = id;
      this.dirty = true;
    }
    if (!bot || !event) {
      tip.hidden = true;
      return;
    }
    const stage = $("stage").getBoundingClientRect();
    tip.hidden = false;
    const summary = `${bot.name} · ${bot.cls} · ${this.playerName(bot.player)} · health ${bot.health}/${bot.maxHealth} · cooldown ${bot.cooldown}`;
    tip.textContent = [summary, ...(this.problemsOf(this.frame).get(bot.name) ?? [])].join("\n");
    // Beside the pointer, on the side where it fits: near the right or lower edge it goes to
    // the left of or above the pointer, and it never leaves the board.
    const x = event.clientX - stage.left;
    const y = event.clientY - stage.top;
    tip.style.left = "0px";
    tip.style.top = "0px";
    const w = tip.offsetWidth;
    const h = tip.offsetHeight;
    const left = x + 14 + w <= stage.width ? x + 14 : x - 14 - w;
    const top = y + 14 + h <= stage.height ? y + 14 : y - 14 - h;
    tip.style.left = `${Math.max(0, Math.min(left, stage.width - w))}px`;
    tip.style.top = `${Math.max(0, Math.min(top, stage.height - h))}px`;
  }

  // Hooks for tests and for people poking at a replay from the console.
  api() {
    return {
      get frameCount() {
        return this.app.replay?.frames.length ?? 0;
      },
      get index() {
        return this.app.index;
      },
      get frame() {
        return this.app.frame;
      },
      get threaded() {
        return this.app.parser.threaded;
      },
      app: this,
      seek: (i) => {
        this.playing = false;
        this.seek(i);
        this.dirty = false;
        this.render();
      },
      select: (id) => {
        this.select(id);
        this.dirty = false;
        this.render();
      },
      cellCentre: (x, y) => this.renderer.cellCentre(x, y),
      get results() {
        return this.app.results;
      },
      get match() {
        return this.app.match;
      },
      tileColours: TILE_COLOURS,
      playerColour: (i) => this.renderer.teams.colour(i),
    };
  }
}
