// The moment on show in the page's address (#turn=150&bot=a_2), so that a link shows someone the
// same turn with the same bot selected.

// #turn=150&bot=a_2 (turn "start" for the opening frame), or null.
export function readMoment(hash) {
  const params = new URLSearchParams(hash.replace(/^#/, ""));
  const turn = params.get("turn");
  const bot = params.get("bot");
  if (turn === null && bot === null) return null;
  const number = turn !== null && /^\d+$/.test(turn) ? Number(turn) : null;
  return { turn: turn === "start" ? "start" : number, bot };
}

export class MomentAddress {
  constructor(app) {
    this.app = app;
    this.moment = null; // asked for and not reached yet
    this.note = ""; // what became of a moment the replay does not have
    this.timer = null;
    this.written = -1e9;
    window.addEventListener("hashchange", () => this.read());
  }

  read() {
    this.moment = readMoment(location.hash);
    this.note = "";
    this.apply();
  }

  // The whole replay is there: a turn it does not have goes to the last one, and says so.
  settle() {
    const { app, moment } = this;
    if (!moment || moment.turn === null || moment.turn === "start" || !app.replay) return;
    const last = app.lastTurn();
    this.note = ` · turn ${moment.turn} is not in this replay (it ends at turn ${last}): showing the last turn`;
    this.moment = { ...moment, turn: last };
    this.apply();
  }

  // A link to a moment shows that turn with that bot selected. A live page may be opened at a
  // turn not played yet: it goes there when the turn arrives.
  apply() {
    const { app, moment } = this;
    if (!moment || !app.replay) return;
    const frames = app.replay.frames;
    let index = -1;
    if (moment.turn === "start") index = frames.length ? 0 : -1;
    else if (moment.turn !== null) index = frames.indexOfTurn(moment.turn);
    if (moment.turn !== null && index < 0) return;
    if (index >= 0) app.index = index;
    if (moment.bot) {
      const bot = [...app.knownBots().values()].find((b) => b.name === moment.bot);
      if (bot) app.select(bot.id);
      else if (app.live.running) return;
    }
    this.moment = null;
    app.playing = false;
    app.dirty = true;
  }

  write(frame) {
    if (this.moment) return; // not there yet: keep the address as it was given
    const { app } = this;
    const params = new URLSearchParams();
    // A page following a match being played names no turn: reloaded, it follows again.
    if (!app.live.following) params.set("turn", frame.opening ? "start" : String(frame.turn));
    if (app.selectedName) params.set("bot", app.selectedName);
    const hash = params.size ? `#${params.toString()}` : "";
    if (location.hash === hash || app.playing) return;
    // Browsers refuse to change the address hundreds of times a second (scrubbing would):
    // at most every 300 ms, the last one after the scrubbing stops.
    clearTimeout(this.timer);
    const wait = 300 - (performance.now() - this.written);
    const write = () => {
      this.written = performance.now();
      history.replaceState(null, "", `${location.pathname}${location.search}${hash}`);
    };
    if (wait <= 0) write();
    else this.timer = setTimeout(() => app.frame === frame && write(), wait);
  }
}
