// A run forked from another (gridarena run --from RUN --at T): where its history leaves the
// recorded one, as its match.json tells it. The timeline marks that turn.
import { css } from "viewer/render.js";

export const FORK_COLOUR = [127, 209, 255];

export class ForkInfo {
  constructor(app) {
    this.app = app;
  }

  // { from, at, replaced } of match.json's fork entry, or null.
  get entry() {
    const fork = this.app.data.match?.fork;
    return fork && typeof fork.at === "number" ? fork : null;
  }

  // The frame of the fork turn: the first whose answers were the programs' own, so the first
  // that may differ from the recording. -1 while unknown.
  index() {
    const fork = this.entry;
    const frames = this.app.replay?.frames;
    if (!fork || !frames?.length) return -1;
    return fork.at === 0 ? 0 : frames.indexOfTurn(fork.at);
  }

  // What the fork is, in words: "forked from runs/wall at turn 9; me played by python3 fixed.py".
  describe() {
    const fork = this.entry;
    if (!fork) return "";
    const base = String(fork.from ?? "").replace(/\/+$/, "");
    const replaced = Object.entries(fork.replaced ?? {}).map(([name, how]) =>
      how === "recorded" ? `${name} kept recorded` : `${name} played by ${Array.isArray(how) ? how.join(" ") : how}`);
    return [`forked from ${base} at turn ${fork.at}`, ...replaced].join("; ");
  }

  // A line across the whole height of the timeline, in a colour no team has.
  drawMark(g, x, top, height, dpr) {
    const at = this.index();
    if (at < 0) return;
    const px = Math.round(x(at));
    g.fillStyle = css(FORK_COLOUR);
    g.fillRect(px - dpr, top, 2 * dpr, height);
  }
}
