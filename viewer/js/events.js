// The match's events, in frame order: deaths (with their cause), captures of zones, and a bot's
// faults (an answer the server could not use, an entry that failed). Built from the frames and
// the server log; the timeline marks them, the keys , and . jump between them, the event log
// lists them.
export const EVENT_KINDS = ["death", "capture", "fault"];

export class MatchEvents {
  constructor(app) {
    this.app = app;
    this.key = null;
    this.list = [];
  }

  // Kept up as frames come in (those from the newest one on counted again: a live match sends
  // it again once complete) and made again when the log comes.
  all() {
    const app = this.app;
    const replay = app.replay;
    if (!replay) return [];
    const log = app.data.log;
    const frames = replay.frames;
    const key = `${frames.length}|${log ? log.turns.length : 0}`;
    if (this.key === key && this.replay === replay) return this.list;
    if (this.replay !== replay || this.log !== log) {
      this.replay = replay;
      this.log = log;
      this.frameEvents = [];
      this.counted = 1;
    }
    this.key = key;
    const from = Math.max(1, this.counted - 1);
    this.frameEvents = this.frameEvents.filter((e) => e.index < from);
    const spawnKills = new Map((log?.spawnKills ?? []).map((k) => [`${k.turn}|${k.bot}`, k]));
    for (let i = from; i < frames.length; i++) {
      const frame = frames.peek(i);
      for (const death of frame.deaths) {
        const crushed = spawnKills.get(`${frame.turn}|${death.name}`);
        const event = { kind: "death", index: i, turn: frame.turn, player: death.player, bot: death.id, name: death.name, death, cause: death.cause };
        if (crushed && death.cause === "unknown") {
          event.cause = "spawn";
          event.by = this.nearestSpawner(crushed.by, death);
        }
        this.frameEvents.push(event);
      }
      for (const zone of frame.captures) this.frameEvents.push({ kind: "capture", index: i, turn: frame.turn, player: frame.zoneOwners[zone], zone });
    }
    this.counted = frames.length;
    const list = [...this.frameEvents];
    if (log) {
      const botIds = new Map([...app.knownBots().values()].map((b) => [b.name, b]));
      for (const fault of log.faults) {
        const index = fault.turn === null ? 0 : frames.indexOfTurn(fault.turn);
        if (index < 0) continue;
        const bot = botIds.get(fault.bot);
        list.push({ kind: "fault", index, turn: fault.turn ?? 0, player: bot?.player ?? -1, bot: bot?.id ?? null, name: fault.bot, text: fault.text });
      }
    }
    list.sort((a, b) => a.index - b.index || EVENT_KINDS.indexOf(a.kind) - EVENT_KINDS.indexOf(b.kind));
    this.list = list;
    return list;
  }

  // The deaths of one frame, with their causes.
  deathsAt(index) {
    const list = this.all();
    if (this.deathIndex?.list !== list) {
      const byFrame = new Map();
      for (const e of list) if (e.kind === "death") (byFrame.get(e.index) ?? byFrame.set(e.index, []).get(e.index)).push(e);
      this.deathIndex = { list, byFrame };
    }
    return this.deathIndex.byFrame.get(index) ?? [];
  }

  // Of the bots that entered the map in the turn, the one whose spawn cell is nearest the victim.
  nearestSpawner(names, death) {
    const known = [...this.app.knownBots().values()];
    let best = null;
    for (const name of names) {
      const bot = known.find((b) => b.name === name);
      const at = bot ? this.app.spawnCell(bot.id) : null;
      const d = at ? Math.abs(at[0] - death.x) + Math.abs(at[1] - death.y) : Infinity;
      if (!best || d < best.d) best = { d, name, id: bot?.id ?? null };
    }
    return best;
  }

  // What the words of an event say, for the log and the feed.
  describe(event) {
    const app = this.app;
    if (event.kind === "capture") {
      const points = app.zonePoints(event.zone);
      const zone = app.replay.zones[event.zone];
      return `${app.playerName(event.player)} took ${points === null ? "the zone" : `the ${points} zone`} at ${zone.x}, ${zone.y}`;
    }
    if (event.kind === "fault") return `${event.name}: ${event.text}`;
    const d = event.death;
    switch (event.cause) {
      case "spawn":
        return `${d.name} crushed by ${event.by?.name ?? "a bot"} entering the map`;
      case "crossfire":
        return `${d.name} killed in a crossfire of ${d.killers.map((p) => app.playerName(p)).join(" and ")}`;
      case "unknown":
        return `${d.name} died`;
      default: {
        const by = d.killer.bot !== null ? app.botName(d.killer.bot) : app.playerName(d.killer.player);
        const how = { bomb: " (bomb)", mine: " (mine)" }[d.killer.kind] ?? "";
        return `${d.name} by ${by}${how}`;
      }
    }
  }

  // The events shown: those the filter lets through, none after the turn on show when there
  // must be no spoilers.
  filtered(filter) {
    const app = this.app;
    const text = filter.text.trim().toLowerCase();
    return this.all().filter((e) => {
      if (!filter.kinds.has(e.kind)) return false;
      if (filter.player !== null && e.player !== filter.player && !(e.kind === "death" && e.death.killers.includes(filter.player))) return false;
      if (filter.bot !== null && e.bot !== filter.bot && !(e.kind === "death" && e.death.killer?.bot === filter.bot)) return false;
      if (app.spoilerFree && e.index > app.index) return false;
      return !text || this.describe(e).toLowerCase().includes(text);
    });
  }
}
