// How long the viewer takes to load and draw a big replay: 5000 turns, 64 bots, a 200 x 200 map,
// and how much memory the page holds then.
// Run: GRIDARENA=build/release/bin/gridarena node viewer/bench/large_replay.mjs [--turns N] [--out FILE]
// Prints one JSON object on standard output (and into FILE with --out); the same in words on stderr.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import { launchBrowser, startView, tempDir, waitReady } from "../tests/helpers.mjs";

const SIZE = 200;
const option = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const TURNS = Number(option("--turns", 5000));
const BOTS = 64;
const CLASSES = [["ShooterBot", 15, 26], ["HealerBot", 20, 36], ["BomberBot", 12, 24], ["MinerBot", 26, 14]];

function writeReplay(file) {
  const tiles = [];
  for (let y = 0; y < SIZE; y++) {
    const row = [];
    for (let x = 0; x < SIZE; x++) {
      const edge = x === 0 || y === 0 || x === SIZE - 1 || y === SIZE - 1;
      row.push({ type: edge ? 1 : (x * 7 + y * 13) % 97 === 0 ? 2 : (x * 3 + y * 5) % 89 === 0 ? 3 : 0 });
    }
    tiles.push(row);
  }
  const zones = Array.from({ length: 12 }, (_, i) => ({ position: [20 + (i % 4) * 50, 30 + Math.floor(i / 4) * 60], radius: 7 }));
  const bot = (i, t) => {
    const [cls, health, vision] = CLASSES[i % 4];
    const x = 5 + ((i * 37 + t) % (SIZE - 10));
    const y = 5 + ((i * 53 + Math.floor(t / 2)) % (SIZE - 10));
    return { name: `p${i % 8}_${Math.floor(i / 8) + 1}`, class: cls, position: [x, y], health, width: 3, length: 3, vision_range: vision, player: i % 8, bot_id: i, shoot_cooldown: t % 5 };
  };
  const lines = [JSON.stringify({ turn: 0, map: { width: SIZE, height: SIZE, tiles }, bots: Array.from({ length: BOTS }, (_, i) => bot(i, 0)), bullets: null, pings: null, zones, scores: null })];
  for (let t = 0; t < TURNS; t++) {
    const bullets = Array.from({ length: 40 }, (_, k) => ({ position: [10 + ((k * 11 + t * 3) % 180), 10 + ((k * 17 + t) % 180)], direction: [3.5, -2.1], owner: k % 8, id: t * 40 + k, bot_id: k % BOTS }));
    const debug = Array.from({ length: 64 }, (_, k) => k % 2
      ? { type: "dot", pos: [k * 3, t % SIZE], color: "#ff8000", bot: k, player: k % 8 }
      : { type: "line", start: [k * 3, 0], end: [k * 2, t % SIZE], color: "#00a0ff", bot: k, player: k % 8 });
    lines.push(JSON.stringify({ turn: t, map: null, bots: Array.from({ length: BOTS }, (_, i) => bot(i, t)), bullets,
      pings: [{ position: [t % SIZE, 50], value: 2, bot: 1, player: 1 }],
      players: Array.from({ length: 8 }, (_, p) => ({ name: `p${p}`, score: { final_score: t * p } })), debug_draw: debug }));
  }
  fs.writeFileSync(file, lines.join("\n") + "\n");
  return lines.reduce((n, l) => n + l.length + 1, 0);
}

const dir = tempDir("bench");
const file = path.join(dir, "replay.jsonl");
writeReplay(file);
const say = (text) => console.error(text);
const result = { benchmark: "viewer_large_replay", turns: TURNS, bots: BOTS, map: `${SIZE}x${SIZE}`, replay_bytes: fs.statSync(file).size };
say(`replay: ${(result.replay_bytes / 1e6).toFixed(1)} MB`);
const browser = await launchBrowser();
const view = await startView([file]);
try {
  const page = await browser.newPage();
  const started = Date.now();
  await page.goto(view.url);
  await waitReady(page);
  result.load_seconds = (Date.now() - started) / 1000;
  result.frames = await page.evaluate(() => window.gridarenaViewer.frameCount);
  say(`load: ${result.load_seconds.toFixed(2)} s for ${result.frames} frames`);
  // Turns spread over the whole match, each drawn once: the board, the side panels, the chart.
  const timing = await page.evaluate(() => {
    const v = window.gridarenaViewer;
    v.seek(0);
    const n = 300;
    const step = Math.max(1, Math.floor(v.frameCount / n));
    const times = [];
    for (let i = 0; i < n; i++) {
      const t0 = performance.now();
      v.seek((i * step) % v.frameCount);
      times.push(performance.now() - t0);
    }
    times.sort((a, b) => a - b);
    const chart = v.app.chart;
    const c0 = performance.now();
    for (let i = 0; i < n; i++) chart.draw(v.app.replay.frames, v.app.replay.players, (i * step) % v.frameCount, v.app.renderer.teams);
    return { mean: times.reduce((a, b) => a + b, 0) / n, p95: times[Math.floor(n * 0.95)], chart: (performance.now() - c0) / n };
  });
  Object.assign(result, { turn_ms: timing.mean, turn_p95_ms: timing.p95, chart_ms: timing.chart });
  say(`drawing one turn (board, panels, chart, log): ${timing.mean.toFixed(2)} ms (95 % under ${timing.p95.toFixed(2)} ms); the chart alone ${timing.chart.toFixed(3)} ms`);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("HeapProfiler.collectGarbage");
  const { usedSize } = await cdp.send("Runtime.getHeapUsage");
  result.heap_bytes = usedSize;
  say(`JavaScript heap after loading and drawing: ${(usedSize / 1e6).toFixed(0)} MB`);
  // Playing at the top speed: how many animation frames the browser managed and the longest gap.
  const played = await page.evaluate(() => new Promise((resolve) => {
    const app = window.gridarenaViewer.app;
    app.seek(0);
    const select = document.getElementById("speed");
    select.selectedIndex = select.options.length - 1;
    select.dispatchEvent(new Event("change"));
    app.playback.toggle();
    const first = app.index;
    const gaps = [];
    let last = null;
    const started = performance.now();
    const frame = (time) => {
      if (last !== null) gaps.push(time - last);
      last = time;
      const now = performance.now();
      if (now - started < 3000) requestAnimationFrame(frame);
      else resolve({ seconds: (now - started) / 1000, frames: gaps.length, longest: Math.max(...gaps), turns: app.index - first });
    };
    requestAnimationFrame(frame);
  }));
  result.play_speed = await page.evaluate(() => window.gridarenaViewer.app.speed);
  result.play_fps = played.frames / played.seconds;
  result.play_longest_frame_ms = played.longest;
  result.play_turns_per_second = played.turns / played.seconds;
  say(`playing at ${result.play_speed} turns/s: ${result.play_fps.toFixed(0)} frames/s, longest frame ${played.longest.toFixed(1)} ms, ` +
    `${result.play_turns_per_second.toFixed(0)} turns shown per second`);
  assert.deepEqual(page.errors, []);
  await page.close();
  const text = JSON.stringify(result);
  console.log(text);
  const out = option("--out", null);
  if (out) fs.writeFileSync(out, text + "\n");
} finally {
  await view.stop();
  await browser.close();
  fs.rmSync(dir, { recursive: true, force: true });
}
