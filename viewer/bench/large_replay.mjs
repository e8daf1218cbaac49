// How long the viewer takes to load and draw a big replay: 1000 turns, 64 bots, a 200 x 200 map.
// Run: GRIDARENA=build/release/bin/gridarena node viewer/bench/large_replay.mjs
import fs from "node:fs";
import path from "node:path";

import { launchBrowser, startView, tempDir, waitReady } from "../tests/helpers.mjs";

const SIZE = 200;
const TURNS = 1000;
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
}

const dir = tempDir("bench");
const file = path.join(dir, "replay.jsonl");
writeReplay(file);
console.log(`replay: ${(fs.statSync(file).size / 1e6).toFixed(1)} MB`);
const browser = await launchBrowser();
const view = await startView([file]);
try {
  const page = await browser.newPage();
  const started = Date.now();
  await page.goto(view.url);
  await waitReady(page);
  console.log(`load: ${((Date.now() - started) / 1000).toFixed(2)} s for ${await page.evaluate(() => window.gridarenaViewer.frameCount)} frames`);
  const perFrame = await page.evaluate(() => {
    const v = window.gridarenaViewer;
    const t0 = performance.now();
    for (let i = 0; i < 300; i++) v.seek(i);
    return (performance.now() - t0) / 300;
  });
  console.log(`drawing one turn (board, scores, chart, log): ${perFrame.toFixed(2)} ms`);
  // Playing at the top speed: how many animation frames the browser managed and the longest gap.
  const played = await page.evaluate(() => new Promise((resolve) => {
    const app = window.gridarenaViewer.app;
    app.seek(0);
    const select = document.getElementById("speed");
    select.selectedIndex = select.options.length - 1;
    select.dispatchEvent(new Event("change"));
    app.togglePlay();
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
  console.log(`playing at ${await page.evaluate(() => window.gridarenaViewer.app.speed)} turns/s: ` +
    `${(played.frames / played.seconds).toFixed(0)} frames/s, longest frame ${played.longest.toFixed(1)} ms, ${(played.turns / played.seconds).toFixed(0)} turns shown per second`);
  await page.close();
} finally {
  await view.stop();
  await browser.close();
  fs.rmSync(dir, { recursive: true, force: true });
}
