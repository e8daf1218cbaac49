// The parts of a run besides its frames, as the page fetches them: the server log, each bot's
// transcript and standard error, match.json and results.json. Parsing happens in the worker.
import { readBytes } from "viewer/bytes.js";
import { LogView } from "viewer/log.js";
import { TranscriptView, parseBotLog } from "viewer/transcript.js";

// How long a cached file of a match being played live is trusted, and how long a failed fetch
// waits before it is tried again (not on every frame drawn).
const LIVE_AGE_MS = 2000;
const RETRY_MS = 3000;

export class RunData {
  constructor(parser, changed) {
    this.parser = parser;
    this.changed = changed; // called when something arrived that the page shows
    this.source = null;
    this.growing = false; // the files of a match being played live still grow
    this.reset(null);
  }

  reset(source) {
    this.source = source;
    this.transcripts = new Map();
    this.botLogs = new Map();
    this.log = null;
    this.logHint = source?.log ? "" : "(no server.log)";
    this.results = null;
    this.match = null;
    this.fates = new Map(); // bot name -> { turn } where its status began
    this.zonePoints = null;
    this.logTickets = 0;
    this.logApplied = 0;
    this.logSettled = Promise.resolve();
  }

  // While a match is played live the log is fetched again and again; a fetch that was overtaken
  // by a later one (the one after the match ended) must not put back an older log.
  loadLog() {
    this.logSettled = this.fetchLog();
    return this.logSettled;
  }

  async fetchLog() {
    const source = this.source;
    if (!source?.log) {
      this.logHint = "(no server.log)";
      this.changed();
      return;
    }
    const ticket = ++this.logTickets;
    try {
      const message = await source.log();
      const result = await this.parser.request({ kind: "log", ...message }, message.bytes ? [message.bytes] : []);
      if (ticket < this.logApplied || source !== this.source) return;
      this.logApplied = ticket;
      this.log = new LogView(result.log);
      this.logHint = "";
      this.changed();
    } catch (error) {
      // A live run's log may not be written yet: the next fetch will tell.
      if (!this.growing) {
        this.logHint = `(${error.message})`;
        this.changed();
      }
    }
  }

  // match.json and results.json: the match information, the ranks and what became of each bot.
  async loadRunInfo() {
    const source = this.source;
    const [match, results] = await Promise.all([
      Promise.resolve(source?.match?.()).catch(() => null),
      Promise.resolve(source?.results?.()).catch(() => null),
    ]);
    if (source !== this.source) return;
    this.match = match ?? null;
    this.results = results ?? null;
    this.changed();
  }

  // A cached file is fetched again while the match is live (it grows) and after a failure, and
  // a failed fetch keeps what was there before.
  cached(cache, key, fetch) {
    const entry = cache.get(key);
    const age = performance.now() - (entry?.time ?? 0);
    const expired = (this.growing && age > LIVE_AGE_MS) || (entry?.failed && age > RETRY_MS);
    if (entry && !entry.stale && !expired) return entry.promise;
    const previous = entry?.promise ?? Promise.resolve(null);
    const promise = fetch().catch(async (error) => (await previous) ?? { failed: error.message });
    const fresh = { promise, time: performance.now(), stale: false, failed: false, value: null };
    promise.then((value) => {
      fresh.value = value;
      fresh.failed = Boolean(value?.failed);
      if (fresh.failed) this.changed();
    });
    cache.set(key, fresh);
    return promise;
  }

  // A transcript already fetched, or null (and then it is fetched, for the next time).
  transcriptNow(bot) {
    const entry = this.transcripts.get(bot);
    if (!entry) {
      this.transcript(bot).then(() => this.changed());
      return null;
    }
    return entry.value ?? null;
  }

  // When each bot that results.json says did not end well began to: the turn of the first thing
  // the runner noted in its transcript (an INIT it lost, a timeout, an exit...). And the zones'
  // points, as the first INIT in any transcript told them.
  async loadFates() {
    const source = this.source;
    const bad = (this.results?.players ?? []).flatMap((p) => p.bots ?? []).filter((b) => b.status !== "ok").map((b) => b.name);
    const fates = new Map();
    await Promise.all(bad.map(async (name) => {
      const turns = await this.transcript(name);
      const fate = turns?.find ? turns.find(/^(?!received |answered )/) : null;
      fates.set(name, fate ?? { turn: null });
    }));
    if (source !== this.source) return;
    this.fates = fates;
    this.changed();
  }

  async loadZonePoints(parseInit) {
    const source = this.source;
    for (const bot of source?.bots ?? []) {
      const turns = await this.transcript(bot);
      if (!turns?.find) continue;
      const first = turns.find(/^received INIT$/);
      if (!first) continue;
      const init = turns.get(first.turn).map((e) => (e.what === "received INIT" ? parseInit(e.lines) : null)).find(Boolean);
      if (!init?.zones.length) continue;
      if (source === this.source) {
        this.zonePoints = init.zones.map((z) => z.points);
        this.changed();
      }
      return;
    }
  }

  // The bot's exchanges per turn (bots/NAME.io).
  transcript(bot) {
    return this.cached(this.transcripts, bot, async () => {
      const source = this.source;
      if (this.growing) await source?.refresh?.();
      // A bot that had no transcript yet may have one now: the list is only a hint then.
      if (!source?.bots.includes(bot) && !this.growing) return null;
      const message = await source.io(bot);
      if (!message) return null;
      const result = await this.parser.request({ kind: "io", bot, ...message }, message.bytes ? [message.bytes] : []);
      return new TranscriptView(result.turns);
    });
  }

  // A bot's standard error (bots/NAME.log).
  botLog(bot) {
    return this.cached(this.botLogs, bot, async () => {
      const message = await this.source?.botLog?.(bot);
      if (!message) return null;
      return parseBotLog(new TextDecoder().decode(await readBytes(message)));
    });
  }

  // The files of a match that just ended are fetched once more: they have grown to their end.
  markStale() {
    for (const entry of [...this.transcripts.values(), ...this.botLogs.values()]) entry.stale = true;
  }
}
