// The viewer on a large real run: a match of 64 bots (16 players of 4) over 5000 turns on a
// 200 x 200 map, played by `gridarena run` with the benchmark's own quick bots, so the run folder
// holds its replay, its server log, every bot's transcript, match.json and results.json.
// Measured in Chromium: the longest main-thread task while the page loads the run (replay, log and
// everything derived from them), while a bot is selected and its transcript arrives, while the
// match plays at the top speed and while its statistics are counted; the JavaScript heap after
// that (and the typed arrays beside it); the time `gridarena view
// --export` takes to write the run as one page, its size, and the longest task while it opens.
//
// Run: GRIDARENA=build/release/bin/gridarena BENCH_BOT=build/release/bench/bench_bot \
//      BENCH_DRIVER=build/release/bench/bench_driver node viewer/bench/large_run.mjs [--turns N] [--out FILE]
// Prints one JSON object on standard output (and into FILE with --out); the same in words on stderr.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

import { gridarena, launchBrowser, startView, tempDir, waitReady } from "../tests/helpers.mjs";

const option = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const TURNS = Number(option("--turns", 5000));
const PLAYERS = 16;
const BOTS_EACH = 4;
const say = (text) => console.error(text);

function needed(variable) {
  const value = process.env[variable];
  if (!value || !fs.existsSync(value)) throw new Error(`set ${variable} to the built program`);
  return value;
}

function playRun(dir) {
  const map = path.join(dir, "arena.bmp");
  const made = spawnSync(needed("BENCH_DRIVER"), ["map", "200", "25", map], { encoding: "utf8" });
  if (made.status !== 0) throw new Error(`bench_driver map: ${made.stderr}`);
  const bot = needed("BENCH_BOT");
  const out = path.join(dir, "run");
  const args = ["run", "--map", map, "--turns", String(TURNS), "--seed", "1", "--out", out];
  for (let p = 0; p < PLAYERS; p++) args.push("--player", `p${p}:${BOTS_EACH}=${bot} heavy`);
  const played = spawnSync(gridarena(), args, { encoding: "utf8", timeout: 900000 });
  if (played.status !== 0) throw new Error(`gridarena run: ${played.stderr}`);
  return out;
}

const size = (file) => fs.statSync(file).size;

// Every task of the page longer than 50 ms, as the browser reports them, from the first script on.
async function watchTasks(page) {
  await page.addInitScript(() => {
    window.benchTasks = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.benchTasks.push({ start: entry.startTime, ms: entry.duration });
    }).observe({ type: "longtask", buffered: true });
  });
}

// The observer hears of a task a moment after it ended: a short wait lets the last ones in.
const longestSince = (page, since) =>
  page.evaluate((t) => new Promise((resolve) => setTimeout(resolve, 200)).then(() => Math.max(0, ...window.benchTasks.filter((task) => task.start + task.ms >= t).map((task) => task.ms))), since);

const now = (page) => page.evaluate(() => performance.now());

// Everything the page derives from the run is there: the frames, the log and what it says.
const loaded = (page) =>
  page.waitForFunction(() => {
    const v = window.gridarenaViewer;
    return v.frameCount > 0 && (v.loaded === undefined ? v.app.log !== null : v.loaded === true);
  }, null, { timeout: 300000 });

async function heapOf(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("HeapProfiler.collectGarbage");
  const usage = await cdp.send("Runtime.getHeapUsage");
  await cdp.detach();
  return usage;
}

const dir = tempDir("large-run");
const result = { benchmark: "viewer_large_run", turns: TURNS, bots: PLAYERS * BOTS_EACH, map: "200x200" };
const browser = await launchBrowser();
try {
  const started = Date.now();
  // --run DIR looks at a run folder played before instead of playing one.
  const run = option("--run", null) ?? playRun(dir);
  result.play_seconds = (Date.now() - started) / 1000;
  result.replay_bytes = size(path.join(run, "replay.jsonl"));
  result.log_bytes = size(path.join(run, "server.log"));
  const transcripts = fs.readdirSync(path.join(run, "bots")).filter((f) => f.endsWith(".io"));
  result.transcript_bytes = transcripts.reduce((sum, f) => sum + size(path.join(run, "bots", f)), 0);
  say(`run: ${(result.replay_bytes / 1e6).toFixed(0)} MB replay, ${(result.log_bytes / 1e6).toFixed(0)} MB log, ` +
    `${(result.transcript_bytes / 1e6).toFixed(0)} MB of transcripts, played in ${result.play_seconds.toFixed(0)} s`);

  const view = await startView([run]);
  try {
    const page = await browser.newPage();
    await watchTasks(page);
    const t0 = Date.now();
    await page.goto(view.url);
    await waitReady(page);
    await loaded(page);
    result.load_seconds = (Date.now() - t0) / 1000;
    result.frames = await page.evaluate(() => window.gridarenaViewer.frameCount);
    result.load_longest_task_ms = await longestSince(page, 0);
    say(`load: ${result.load_seconds.toFixed(1)} s for ${result.frames} frames and the log; longest task ${result.load_longest_task_ms.toFixed(0)} ms`);

    // The bot with the longest transcript, selected in the middle of the match.
    const biggest = transcripts.sort((a, b) => size(path.join(run, "bots", b)) - size(path.join(run, "bots", a)))[0].slice(0, -3);
    let since = await now(page);
    await page.evaluate((name) => {
      const v = window.gridarenaViewer;
      v.seek(Math.floor(v.frameCount / 2));
      const id = [...v.app.knownBots().values()].find((b) => b.name === name).id;
      v.select(id);
    }, biggest);
    await page.waitForFunction(() => /received TURN/.test(document.getElementById("bot-io")?.textContent ?? ""), null, { timeout: 120000 });
    result.select_longest_task_ms = await longestSince(page, since);
    say(`selecting ${biggest} (${(size(path.join(run, "bots", `${biggest}.io`)) / 1e6).toFixed(1)} MB transcript): longest task ${result.select_longest_task_ms.toFixed(0)} ms`);

    since = await now(page);
    const played = await page.evaluate(() => new Promise((resolve) => {
      const app = window.gridarenaViewer.app;
      const select = document.getElementById("speed");
      select.selectedIndex = select.options.length - 1;
      select.dispatchEvent(new Event("change"));
      app.seek(0);
      if (!app.playing) app.playback.toggle();
      const first = app.index;
      const startedAt = performance.now();
      let frames = 0;
      const step = () => {
        frames += 1;
        if (performance.now() - startedAt < 5000) requestAnimationFrame(step);
        else {
          const seconds = (performance.now() - startedAt) / 1000;
          const turns = app.index - first;
          if (app.playing) app.playback.toggle();
          resolve({ seconds, frames, turns, speed: app.speed });
        }
      };
      requestAnimationFrame(step);
    }));
    result.play_speed = played.speed;
    result.play_fps = played.frames / played.seconds;
    result.play_turns_per_second = played.turns / played.seconds;
    result.play_longest_task_ms = await longestSince(page, since);
    say(`playing at ${played.speed} turns/s: ${result.play_fps.toFixed(0)} frames/s, ${result.play_turns_per_second.toFixed(0)} turns shown a second, ` +
      `longest task ${result.play_longest_task_ms.toFixed(0)} ms`);

    // The statistics of the whole match, counted once their tab is opened, a slice at a time.
    since = await now(page);
    const s0 = Date.now();
    await page.evaluate(() => window.gridarenaViewer.app.tabs.show("stats"));
    await page.waitForFunction(() => window.gridarenaViewer.app.stats.counted >= window.gridarenaViewer.frameCount, null, { timeout: 300000 });
    result.stats_seconds = (Date.now() - s0) / 1000;
    result.stats_longest_task_ms = await longestSince(page, since);
    say(`statistics of every frame: ${result.stats_seconds.toFixed(1)} s, longest task ${result.stats_longest_task_ms.toFixed(0)} ms`);

    const heap = await heapOf(page);
    result.heap_bytes = heap.usedSize;
    result.heap_backing_store_bytes = heap.backingStorageSize ?? null;
    say(`JavaScript heap: ${(heap.usedSize / 1e6).toFixed(0)} MB` +
      (heap.backingStorageSize !== undefined ? `, array buffers beside it ${(heap.backingStorageSize / 1e6).toFixed(0)} MB` : ""));
    if (page.errors.length) throw new Error(`page errors: ${page.errors.join("; ")}`);
    await page.close();
  } finally {
    await view.stop();
  }

  const exported = path.join(dir, "run.html");
  const e0 = Date.now();
  const written = spawnSync(gridarena(), ["view", run, "--export", exported], { encoding: "utf8", timeout: 600000 });
  if (written.status !== 0) throw new Error(`export: ${written.stderr}`);
  result.export_seconds = (Date.now() - e0) / 1000;
  result.export_bytes = size(exported);
  const page = await browser.newPage();
  await watchTasks(page);
  const t1 = Date.now();
  await page.goto(pathToFileURL(exported).href);
  await waitReady(page);
  await loaded(page);
  result.export_load_seconds = (Date.now() - t1) / 1000;
  result.export_load_longest_task_ms = await longestSince(page, 0);
  say(`export: ${result.export_seconds.toFixed(1)} s, ${(result.export_bytes / 1e6).toFixed(1)} MB; ` +
    `opened in ${result.export_load_seconds.toFixed(1)} s, longest task ${result.export_load_longest_task_ms.toFixed(0)} ms`);
  await page.close();

  result.longest_task_ms = Math.max(result.load_longest_task_ms, result.select_longest_task_ms, result.play_longest_task_ms, result.stats_longest_task_ms);
  const text = JSON.stringify(result);
  console.log(text);
  const out = option("--out", null);
  if (out) fs.writeFileSync(out, text + "\n");
} finally {
  await browser.close();
  fs.rmSync(dir, { recursive: true, force: true });
}
