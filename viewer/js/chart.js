// Each player's score over the turns, with a cursor at the shown turn and marks where bots died.
import { css, playerColour } from "viewer/render.js";

export function drawChart(canvas, frames, players, current) {
  const dpr = window.devicePixelRatio || 1;
  const w = Math.max(1, Math.round(canvas.clientWidth * dpr));
  const h = Math.max(1, Math.round(canvas.clientHeight * dpr));
  if (canvas.width !== w || canvas.height !== h) {
    canvas.width = w;
    canvas.height = h;
  }
  const g = canvas.getContext("2d");
  g.setTransform(1, 0, 0, 1, 0, 0);
  g.clearRect(0, 0, w, h);
  if (frames.length === 0) return;
  let top = 1;
  for (const frame of frames) for (const value of Object.values(frame.scores)) top = Math.max(top, value);
  const pad = 4 * dpr;
  const last = Math.max(1, frames.length - 1);
  const px = (i) => pad + ((w - 2 * pad) * i) / last;
  const py = (v) => h - pad - ((h - 2 * pad) * v) / top;
  g.strokeStyle = "rgba(255,255,255,.08)";
  g.lineWidth = 1;
  for (let q = 1; q <= 3; q++) {
    g.beginPath();
    g.moveTo(pad, py((top * q) / 4));
    g.lineTo(w - pad, py((top * q) / 4));
    g.stroke();
  }
  // Long matches have more turns than pixels: draw one point per pixel column.
  const step = Math.max(1, Math.floor(frames.length / w));
  for (const player of players) {
    g.strokeStyle = css(playerColour(player.index));
    g.lineWidth = 1.5 * dpr;
    g.beginPath();
    for (let i = 0; i < frames.length; i += step) {
      const v = frames[i].scores[player.name] ?? 0;
      if (i === 0) g.moveTo(px(i), py(v));
      else g.lineTo(px(i), py(v));
    }
    const end = frames.length - 1;
    g.lineTo(px(end), py(frames[end].scores[player.name] ?? 0));
    g.stroke();
  }
  // A tick at the foot of the chart for every turn in which bots died.
  g.fillStyle = "rgba(255,90,79,.85)";
  frames.forEach((frame, i) => {
    if (frame.deaths.length) g.fillRect(px(i) - dpr, h - pad - 3 * dpr * Math.min(3, frame.deaths.length), 2 * dpr, 3 * dpr * Math.min(3, frame.deaths.length));
  });
  g.strokeStyle = "rgba(242,184,75,.9)";
  g.lineWidth = 1 * dpr;
  g.beginPath();
  g.moveTo(px(current), 0);
  g.lineTo(px(current), h);
  g.stroke();
}

// The frame under a point of the chart, for clicks that jump there.
export function chartIndexAt(canvas, frameCount, clientX) {
  const rect = canvas.getBoundingClientRect();
  const pad = 4;
  const t = (clientX - rect.left - pad) / Math.max(1, rect.width - 2 * pad);
  return Math.round(Math.max(0, Math.min(1, t)) * Math.max(0, frameCount - 1));
}
