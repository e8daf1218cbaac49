// A match being played: frames from the runner's event stream, the log fetched again as it
// grows, and the buttons that pause, resume or step the match.
import { $ } from "viewer/dom.js";

const LOG_POLL_MS = 1500;

export class LiveControl {
  constructor(app) {
    this.app = app;
    this.active = false; // the page shows a match being played (or one that ended while shown)
    this.ended = false;
    this.paused = false;
    this.events = null;
    this.logTimer = null;
    this.page = null; // the number the runner gave this page's stream
    this.note = ""; // what the runner said of the last pause that lapsed
    $("live-pause").addEventListener("click", () => this.control(this.paused ? "resume" : "pause"));
    $("live-step").addEventListener("click", () => this.control("step"));
    $("back-to-live").addEventListener("click", () => this.backToLive());
  }

  // Shows the newest frame and follows the match again.
  backToLive() {
    const app = this.app;
    if (!app.replay) return;
    app.playing = false;
    app.seek(app.replay.frames.length - 1);
  }

  // True while the page shows the newest frame of a match being played: the address then holds
  // no turn, so that a reload follows the match too.
  get following() {
    const app = this.app;
    return this.running && app.replay !== null && app.index >= app.replay.frames.length - 1;
  }

  update() {
    $("back-to-live").hidden = !this.running || this.following;
  }

  get running() {
    return this.active && !this.ended;
  }

  start(source) {
    const app = this.app;
    this.active = true;
    this.ended = false;
    this.paused = source.paused === true;
    app.data.growing = true;
    $("live-controls").hidden = !source.control;
    this.showPause();
    app.status("waiting for the match…", "live");
    const lines = [];
    let flushing = false;
    const flush = async () => {
      if (flushing || lines.length === 0) return;
      flushing = true;
      const batch = lines.splice(0, lines.length);
      try {
        app.addLiveFrames(await app.parser.request({ kind: "live-lines", lines: batch }));
      } catch (error) {
        app.status(`live: ${error.message}`, "error");
      } finally {
        flushing = false;
      }
      if (lines.length) flush();
    };
    app.parser.request({ kind: "live-start" }).then(() => {
      this.events = new EventSource(source.live);
      // A stream the viewer refused (it serves a bounded number of live pages) is closed for
      // good; a dropped connection is retried by the browser and stays CONNECTING.
      this.events.addEventListener("error", () => {
        if (this.ended || this.events?.readyState !== EventSource.CLOSED) return;
        app.status("live: the viewer refused this page's stream (too many live pages are open?); close one and reload this one", "error");
      });
      this.events.addEventListener("frame", (event) => {
        lines.push(event.data);
        flush();
      });
      this.events.addEventListener("end", () => this.finish());
      // Whoever paused or resumed the match, every page is told, and of a pause that lapsed.
      this.events.addEventListener("pause", (event) => {
        const state = JSON.parse(event.data);
        this.page = state.page;
        this.paused = state.paused;
        this.note = state.note ?? "";
        this.showPause();
        if (this.note) app.status(`live: ${this.note}`, "live");
        else this.frameStatus(app.replay?.frames.length ?? 0);
      });
    });
    // The log of the turn on show, soon after it was played; one fetch at a time.
    let polling = null;
    const poll = () => {
      if (polling || this.ended) return;
      const data = app.data;
      const refreshed = data.source?.log ? Promise.resolve() : (data.source?.refresh?.() ?? Promise.resolve());
      polling = refreshed.then(() => data.loadLog()).catch(() => {}).finally(() => (polling = null));
    };
    poll();
    this.logTimer = setInterval(poll, LOG_POLL_MS);
  }

  // The runner keeps serving while the stream is open: the final log, run information and the
  // selected bot's files are fetched first, then the stream is let go.
  async finish() {
    const app = this.app;
    const data = app.data;
    this.ended = true;
    data.growing = false;
    data.markStale();
    await Promise.resolve(data.source?.refresh?.()).catch(() => {});
    const selected = app.selectedName ? [data.transcript(app.selectedName), data.botLog(app.selectedName)] : [];
    await Promise.allSettled([data.loadLog(), ...selected, data.loadRunInfo()]);
    this.events?.close();
    $("live-controls").hidden = true;
    const where = data.source?.folder ? ` · the run is in ${data.source.folder}, served until Ctrl-C in its terminal` : "";
    app.status(`match over: ${app.replay?.frames.length ?? 0} frames${where}`, "");
    app.dirty = true;
  }

  showPause() {
    $("live-pause").textContent = this.paused ? "Resume match" : "Pause match";
    $("live-pause").title = this.paused ? "Let the match go on (p)" : "Hold the match after this turn (p)";
  }

  // The runner holds the match while a page has paused it; Step lets one more turn through.
  async control(action) {
    const app = this.app;
    const source = app.data.source;
    if (!this.running || !source?.control) return;
    try {
      this.paused = await source.control(action, this.page);
      this.showPause();
      if (this.paused) app.status(`live: paused at ${app.replay?.frames.length ?? 0} frames`, "live");
    } catch (error) {
      app.status(`live: ${error.message}`, "error");
    }
  }

  togglePause() {
    return this.control(this.paused ? "resume" : "pause");
  }

  stop() {
    $("live-controls").hidden = true;
    this.events?.close();
    this.events = null;
    clearInterval(this.logTimer);
    this.active = false;
    this.page = null;
    this.note = "";
    this.app.data.growing = false;
    $("back-to-live").hidden = true;
  }

  frameStatus(count) {
    if (this.ended) return;
    const note = this.note ? ` · ${this.note}` : "";
    this.app.status(`live: ${count} frames${this.paused ? " (paused)" : ""}${note}`, "live");
  }
}
