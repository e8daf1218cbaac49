// The viewer page: what is on show (the replay, the turn, the selected bot) and the loop that
// draws it. What a person sees lives in its own module: the board (board.js, render.js), the
// timeline (timeline.js), the side panels (panels/) and the live match (live.js).
import { Board } from "viewer/board.js";
import { CompareView } from "viewer/compare.js";
import { $ } from "viewer/dom.js";
import { bindKeys } from "viewer/keys.js";
import { LiveControl } from "viewer/live.js";
import { MomentAddress } from "viewer/moment.js";
import { BotPanel } from "viewer/panels/bot_panel.js";
import { BotsPanel } from "viewer/panels/bots.js";
import { MatchEvents } from "viewer/events.js";
import { ForkInfo } from "viewer/fork.js";
import { BoardLayers } from "viewer/layers.js";
import { EventsPanel } from "viewer/panels/events.js";
import { StatsPanel } from "viewer/panels/stats.js";
import { MatchStats } from "viewer/stats.js";
import { FeedPanel } from "viewer/panels/feed.js";
import { buildLegend } from "viewer/panels/legend.js";
import { LogPanel } from "viewer/panels/log.js";
import { ResultsPanel } from "viewer/panels/results.js";
import { ScoresPanel } from "viewer/panels/scores.js";
import { Renderer, TILE_COLOURS, Teams } from "viewer/render.js";
import { parseInitMessage } from "viewer/protocol.js";
import { FrameStore, ownerName, zoneValues } from "viewer/replay.js";
import { RunData } from "viewer/run_data.js";
import { sightMap, visibleCells } from "viewer/sight.js";
import { Tabs } from "viewer/tabs.js";
import { Playback } from "viewer/timeline.js";

const LATER_MS = 160;
const PANELS_MS = 30;
const TRAIL_TURNS = 20;
const ZONE_VALUES_EVERY_MS = 500;

export class App {
  constructor(parser) {
    this.parser = parser;
    this.replay = null;
    this.index = 0;
    this.playing = false;
    this.speed = 5;
    this.selected = null; // bot id
    this.selectedName = null;
    this.follow = false;
    this.debugHidden = new Set(); // players whose debug drawings are hidden
    this.dirty = true;
    this.loaded = false; // the replay and everything the page derives from it are there
    this.data = new RunData(parser, () => (this.dirty = true));
    this.renderer = new Renderer($("board"));
    this.board = new Board(this, this.renderer);
    this.playback = new Playback(this);
    this.live = new LiveControl(this);
    this.moment = new MomentAddress(this);
    this.scores = new ScoresPanel(this);
    this.feed = new FeedPanel(this);
    this.bots = new BotsPanel(this);
    this.botPanel = new BotPanel(this);
    this.log = new LogPanel(this);
    this.results = new ResultsPanel(this);
    this.tabs = new Tabs(this, ["match", "bot", "events", "stats", "log"]);
    this.events = new MatchEvents(this);
    this.eventLog = new EventsPanel(this);
    this.stats = new MatchStats(this);
    this.layers = new BoardLayers(this);
    this.statsPanel = new StatsPanel(this);
    this.fork = new ForkInfo(this);
    this.compare = new CompareView(this);
    this.spoilerFree = false;
    $("spoiler-free").addEventListener("change", (e) => this.setSpoilerFree(e.target.checked));
    // A button clicked with the mouse keeps no focus, so space and the arrows stay playback keys;
    // one reached with Tab keeps it, and Enter or space presses it.
    for (const button of document.querySelectorAll("button")) button.addEventListener("click", (e) => e.detail > 0 && button.blur());
    $("open-file").addEventListener("click", () => $("file-input").click());
    $("keys-button").addEventListener("click", () => this.toggleKeys());
    $("keys-close").addEventListener("click", () => this.toggleKeys(false));
    bindKeys(this);
    buildLegend();
    requestAnimationFrame((t) => this.tick(t));
  }

  get teams() {
    return this.renderer.teams;
  }

  get chart() {
    return this.scores.chart;
  }

  status(text, kind = "") {
    const node = $("status");
    node.textContent = text;
    node.className = `status ${kind}`;
  }

  // --- loading ---------------------------------------------------------------------------

  // A replay that cannot be read leaves the one on show, and its log, as they were. A long one
  // arrives in chunks, and the page shows the match from the first one on.
  async open(source) {
    if (source.live) {
      this.adopt(source);
      this.replay = null;
      this.moment.read();
      this.live.start(source);
      return;
    }
    this.status("loading…");
    const started = performance.now();
    this.loaded = false;
    let replay = null;
    let shown = false;
    const progress = (part) => {
      if (part.head) {
        replay = { ...part.head, frames: new FrameStore(), players: part.players, errors: [] };
        return;
      }
      if (!shown) {
        shown = true;
        this.adopt(source);
        this.setReplay(replay);
        this.index = 0;
        this.moment.read();
        this.data.loadLog().then(() => this.dirty = true);
        this.loadRunInfo();
      }
      this.takeFrames(part);
      this.moment.apply();
      this.status(`loading… ${replay.frames.length} frames`);
    };
    let result;
    try {
      const message = await source.replay();
      result = await this.parser.request({ kind: "replay", ...message }, message.bytes ? [message.bytes] : [], progress);
    } catch (error) {
      this.status(`cannot load the replay: ${error.message}`, "error");
      $("drop-hint").hidden = this.replay !== null;
      return;
    }
    this.moment.settle();
    const seconds = ((performance.now() - started) / 1000).toFixed(2);
    const warn = result.errors.length ? `; skipped ${result.errors[0]}` : "";
    this.status(`${this.replay.frames.length} frames loaded in ${seconds} s${warn}${this.moment.note}`, warn ? "error" : "");
    this.compare.open(source);
    await this.data.logSettled;
    this.loaded = true;
  }

  // Frames from the worker, while a replay loads or a match is played: a chunk of columns that
  // replaces the frames from its start on.
  takeFrames(part) {
    const replay = this.replay;
    replay.frames.put(part.chunk);
    replay.errors = part.errors;
    if (part.players.length !== replay.players.length) {
      replay.players = part.players;
      this.renderer.teams = new Teams(part.players);
      this.scores.build();
      this.eventLog.buildPlayers();
      this.layers.buildPlayers();
    }
    this.playback.updateRange();
    this.dirty = true;
  }

  async loadRunInfo() {
    await this.data.loadRunInfo();
    this.results.showMatchInfo();
    this.bots.forget();
    this.data.loadFates();
    this.data.loadZonePoints(parseInitMessage);
  }

  adopt(source) {
    this.live.stop();
    this.data.reset(source);
    this.log.forget();
    this.botPanel.forget();
    this.selected = null;
    this.selectedName = null;
    this.follow = false;
    this.playing = false;
    this.results.reset();
    this.results.showMatchInfo();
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
    this.scores.build();
    this.eventLog.buildPlayers();
    this.layers.buildPlayers();
    this.playback.updateRange();
    this.dirty = true;
  }

  setSpoilerFree(on) {
    this.spoilerFree = on;
    $("spoiler-free").checked = on;
    this.dirty = true;
  }

  addLiveFrames(result) {
    if (result.head && !this.replay) {
      this.setReplay({ ...result.head, frames: new FrameStore(), players: result.players, errors: [] });
    }
    if (!this.replay || !result.chunk) return;
    const frames = this.replay.frames;
    const wasAtEnd = this.index >= frames.length - 1;
    this.takeFrames(result);
    if (wasAtEnd && !this.playing) this.index = frames.length - 1;
    this.moment.apply();
    this.live.frameStatus(frames.length);
  }

  // --- what is on show -------------------------------------------------------------------

  get frame() {
    return this.replay?.frames.at(this.index) ?? null;
  }

  seek(index) {
    if (!this.replay) return;
    const last = this.replay.frames.length - 1;
    this.index = Math.max(0, Math.min(last, Math.round(index)));
    this.dirty = true;
  }

  get atEnd() {
    return this.replay !== null && this.index >= this.replay.frames.length - 1 && !this.live.running;
  }

  // A bot selected brings its pane into view; none selected puts back the pane before.
  select(id) {
    this.selected = id;
    const bot = this.frame?.bots.find((b) => b.id === id);
    this.selectedName = bot?.name ?? (id !== null && this.replay ? (this.knownBots().get(id)?.name ?? null) : null);
    if (id === null) {
      this.follow = false;
      this.tabs.leave("bot");
    } else {
      this.tabs.show("bot");
    }
    $("follow").checked = this.follow;
    this.dirty = true;
  }

  // The next or previous bot, in id order, from the one selected.
  cycleBot(step) {
    if (!this.replay) return;
    const ids = [...this.knownBots().keys()].sort((a, b) => a - b);
    if (!ids.length) return;
    const at = ids.indexOf(this.selected);
    const next = at < 0 ? (step > 0 ? 0 : ids.length - 1) : (at + step + ids.length) % ids.length;
    this.select(ids[next]);
  }

  // The bot of this player nearest to a cell a message named (it may have moved by one since).
  botAt(x, y, player) {
    let best = null;
    for (const bot of this.frame?.bots ?? []) {
      if (player !== undefined && bot.player !== player) continue;
      const d = Math.abs(bot.x - x) + Math.abs(bot.y - y);
      if (d <= 2 && (!best || d < best.d)) best = { d, bot };
    }
    return best?.bot ?? null;
  }

  // What the board shows of the selected bot: the cells it could see, where it went over the
  // last turns, the lines to what it shot at this turn.
  inspection(frame) {
    if (this.selected === null || !frame) return null;
    const bot = frame.bots.find((b) => b.id === this.selected);
    const frames = this.replay.frames;
    const trail = [];
    for (let i = Math.max(0, this.index - TRAIL_TURNS); i <= this.index; i++) {
      const was = i === this.index ? bot : frames.peek(i).bots.find((b) => b.id === this.selected);
      trail.push(was ? [was.x, was.y] : null);
    }
    const info = { trail, visible: null, shots: [] };
    if (!bot) return info;
    const key = `${this.replay.width}|${bot.x},${bot.y},${bot.vision}`;
    if (this.sightCache?.key !== key || this.sightCache.replay !== this.replay) {
      this.sightMap = this.sightCache?.replay === this.replay ? this.sightMap : sightMap(this.replay);
      this.sightCache = { key, replay: this.replay, cells: visibleCells(this.sightMap, bot.x, bot.y, bot.vision) };
    }
    info.visible = this.sightCache.cells;
    // A bullet leaves from where the bot stood when its turn began: the frame before.
    const before = this.index > 0 ? frames.peek(this.index - 1).bots.find((b) => b.id === this.selected) : null;
    const from = before ? [before.x, before.y] : [bot.x, bot.y];
    for (const line of this.data.log?.linesOf(frame) ?? []) {
      if (line.bot !== bot.name) continue;
      const shot = / shot at (-?\d+), (-?\d+)$/.exec(line.text);
      if (shot) info.shots.push({ from, to: [Number(shot[1]), Number(shot[2])] });
    }
    return info;
  }

  setFollow(on) {
    this.follow = on && this.selected !== null;
    $("follow").checked = this.follow;
    this.dirty = true;
  }

  toggleFollow() {
    this.setFollow(!this.follow);
  }

  toggleKeys(show = $("keys").hidden) {
    $("keys").hidden = !show;
  }

  // Escape closes what lies over the board first, then lets the selected bot go.
  escape() {
    if (!$("keys").hidden) this.toggleKeys(false);
    else if (this.results.open) this.results.close();
    else this.select(null);
  }

  // --- the loop --------------------------------------------------------------------------

  tick(time) {
    this.playback.advance(time);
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

  // `whole`: every panel now, whatever it takes (the console's and the tests' seek and select).
  render(whole = false) {
    const frame = this.frame;
    if (this.follow && frame) {
      const bot = frame.bots.find((b) => b.id === this.selected);
      if (bot) this.renderer.centreOn(bot.x, bot.y);
    }
    const recent = frame ? this.replay.frames.slice(Math.max(0, this.index - 3), this.index + 1).reverse() : [];
    this.renderer.draw(frame, {
      selected: this.selected, hover: this.board.hover, debugHidden: this.debugHidden, problems: this.problemsOf(frame), recent,
      zoneValues: frame ? this.zoneValues() : null, inspection: this.inspection(frame), highlight: this.board.marked,
      heat: frame ? this.layers.heatCounts() : null, eyes: this.layers.eyesOf(frame),
    });
    this.compare.draw();
    if (!frame) return;
    // The panels in turn; when the frame has taken long already (a replay just opened, a busy
    // machine), the rest wait for the next animation frame, so no task grows long.
    const until = performance.now() + PANELS_MS;
    const panels = [
      () => this.playback.update(frame), () => this.scores.update(frame), () => this.botPanel.update(frame), () => this.log.update(frame),
      () => this.feed.update(), () => this.eventLog.update(), () => this.statsPanel.update(), () => this.bots.update(frame),
      () => this.results.update(), () => this.board.updateMinimap(frame), () => this.live.update(),
      () => this.compare.update(frame),
    ];
    for (const update of panels) {
      if (!whole && performance.now() > until) {
        this.dirty = true;
        return;
      }
      update();
    }
    this.moment.write(frame);
  }

  // Draws again a moment later, for panels that skipped a turn to keep playback smooth.
  dirtyLater(before) {
    if (this.laterTimer) return;
    this.laterTimer = setTimeout(() => {
      this.laterTimer = null;
      before?.();
      this.dirty = true;
    }, LATER_MS);
  }

  // --- what the replay tells ---------------------------------------------------------------

  // Every bot the replay has shown so far, by id, in id order; with the log, also those that
  // never came onto the map (lost at INIT), as its first lines name every bot.
  knownBots() {
    const seen = this.seenBots();
    const log = this.data.log;
    if (!log) return seen;
    if (this.knownCache?.seen === seen && this.knownCache.log === log) return this.knownCache.bots;
    const all = new Map(seen);
    for (const { name, id } of log.bots) {
      const player = this.replay.players.find((p) => p.name === ownerName(name));
      if (!all.has(id) && player) all.set(id, { id, name, player: player.index, cls: null, first: null });
    }
    const bots = new Map([...all].sort((a, b) => a[0] - b[0]));
    this.knownCache = { seen, log, bots };
    return bots;
  }

  seenBots() {
    const frames = this.replay.frames;
    const cached = this.seenCache;
    if (cached?.replay === this.replay && cached.count === frames.length) return cached.bots;
    const bots = new Map(cached?.replay === this.replay ? cached.bots : []);
    frames.eachBot(cached?.replay === this.replay ? cached.count : 0, (i, id, name, player, cls, x, y) => {
      if (!bots.has(id)) bots.set(id, { id, name, player, cls, first: [x, y] });
    });
    this.seenCache = { replay: this.replay, count: frames.length, bots };
    return bots;
  }

  // Where a bot enters the map: where it was first seen (it comes back there).
  spawnCell(id) {
    return this.knownBots().get(id)?.first ?? null;
  }

  // A zone's points: as its INIT told the bots, else as learnt from the scores, else unknown.
  zonePoints(zone) {
    return this.data.zonePoints?.[zone] ?? this.zoneValues().value[zone] ?? null;
  }

  botName(id) {
    return this.knownBots().get(id)?.name ?? `bot ${id}`;
  }

  playerName(index) {
    return this.replay.players.find((p) => p.index === index)?.name ?? `player ${index}`;
  }

  lastTurn() {
    const frames = this.replay.frames;
    return frames.length ? frames.turnOf(frames.length - 1) : 0;
  }

  // Learnt from the score changes; again when frames have come in, at most twice a second.
  zoneValues() {
    // Every zone's points as the INIT messages told them, held or not.
    if (this.data.zonePoints?.length === this.replay.zones.length) {
      if (this.initValues?.points !== this.data.zonePoints) this.initValues = { points: this.data.zonePoints, values: { value: this.data.zonePoints, groups: [] } };
      return this.initValues.values;
    }
    const frames = this.replay.frames;
    const cached = this.zoneValueCache;
    if (cached?.replay === this.replay && (cached.count === frames.length || performance.now() - cached.time < ZONE_VALUES_EVERY_MS)) return cached.values;
    const values = zoneValues(frames, this.replay.zones, this.replay.players);
    this.zoneValueCache = { replay: this.replay, count: frames.length, time: performance.now(), values };
    return values;
  }

  problemsOf(frame) {
    return this.log.problemsOf(frame);
  }

  // Hooks for tests and for people poking at a replay from the console.
  api() {
    const app = this;
    return {
      get frameCount() {
        return app.replay?.frames.length ?? 0;
      },
      get loaded() {
        return app.loaded;
      },
      get index() {
        return app.index;
      },
      get frame() {
        return app.frame;
      },
      get threaded() {
        return app.parser.threaded;
      },
      app,
      seek: (i) => {
        app.playing = false;
        app.seek(i);
        app.dirty = false;
        app.render(true);
      },
      select: (id) => {
        app.select(id);
        app.dirty = false;
        app.render(true);
      },
      cellCentre: (x, y) => app.renderer.cellCentre(x, y),
      get results() {
        return app.data.results;
      },
      get match() {
        return app.data.match;
      },
      get compare() {
        return app.compare.state();
      },
      tileColours: TILE_COLOURS,
      playerColour: (i) => app.teams.colour(i),
    };
  }
}
