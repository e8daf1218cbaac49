// The keyboard: playback, the board, the panels and the live match, from anywhere on the page
// except where a key means something else (typing in a field, pressing a focused button).
import { $ } from "viewer/dom.js";

// Keys a focused control keeps for itself.
function keptByTarget(target, key) {
  if (target instanceof HTMLSelectElement) return true;
  // Space ticks a focused box; it does not play.
  if (target instanceof HTMLInputElement && target.type === "checkbox" && key === " ") return true;
  if (target instanceof HTMLInputElement && target.type !== "range" && target.type !== "checkbox") return true;
  const pressable = target instanceof HTMLButtonElement || (target instanceof HTMLElement && target.tagName === "SUMMARY");
  return pressable && (key === " " || key === "Enter");
}

export function bindKeys(app) {
  document.addEventListener("keydown", (e) => {
    if (keptByTarget(e.target, e.key)) return;
    const keys = {
      " ": () => app.playback.toggle(),
      ArrowRight: () => app.playback.step(e.shiftKey ? 10 : 1),
      ArrowLeft: () => app.playback.step(e.shiftKey ? -10 : -1),
      Home: () => app.playback.step(-Infinity),
      End: () => app.playback.step(Infinity),
      "+": () => app.board.zoom(1.25),
      "=": () => app.board.zoom(1.25),
      "-": () => app.board.zoom(0.8),
      0: () => app.board.fit(),
      f: () => app.toggleFollow(),
      F: () => app.toggleFollow(),
      Escape: () => app.escape(),
      "?": () => app.toggleKeys(),
      r: () => $("results-button").click(),
      o: () => $("open-file").click(),
      p: () => app.live.togglePause(),
      n: () => app.live.control("step"),
      l: () => app.live.backToLive(),
      ",": () => app.eventLog.jump(-1),
      ".": () => app.eventLog.jump(1),
      x: () => app.setSpoilerFree(!app.spoilerFree),
      c: () => app.compare.toggle(),
      h: () => app.layers.cycleHeatmap(),
      v: () => app.layers.cycleEyes(),
      j: () => app.cycleBot(1),
      k: () => app.cycleBot(-1),
      w: () => app.board.nudge(0, -1),
      a: () => app.board.nudge(-1, 0),
      s: () => app.board.nudge(0, 1),
      d: () => app.board.nudge(1, 0),
      1: () => app.tabs.show("match"),
      2: () => app.tabs.show("bot"),
      3: () => app.tabs.show("events"),
      4: () => app.tabs.show("stats"),
      5: () => app.tabs.show("log"),
      "[": () => app.playback.changeSpeed(-1),
      "]": () => app.playback.changeSpeed(1),
    };
    const action = keys[e.key];
    if (action) {
      e.preventDefault();
      action();
    }
  });
}
