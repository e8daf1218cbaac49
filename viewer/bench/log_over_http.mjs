// How long a page waits for the server log and a bot transcript of a large run, asked for the
// way a browser asks (accepting gzip, deflate and brotli). The run folder is written here in the
// formats the server and the runner write: 64 bots, 5000 turns by default.
// Run: GRIDARENA=build/release/bin/gridarena node viewer/bench/log_over_http.mjs [--turns N] [--out FILE]
// Prints one JSON object on standard output (and into FILE with --out); progress on stderr.
import fs from "node:fs";
import http from "node:http";
import path from "node:path";

import { startView, tempDir } from "../tests/helpers.mjs";

const option = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const TURNS = Number(option("--turns", 5000));
const BOTS = 64;
const REPEATS = 3;

function writeRun(dir) {
  fs.mkdirSync(path.join(dir, "bots"), { recursive: true });
  const frame = (t) => JSON.stringify({ turn: t, map: null, bots: [], bullets: [], pings: [], players: [], debug_draw: [] });
  const opening = JSON.stringify({ turn: 0, map: { width: 1, height: 1, tiles: [[{ type: 0 }]] }, bots: [], bullets: null, pings: null, zones: [], scores: null });
  fs.writeFileSync(path.join(dir, "replay.jsonl"), [opening, ...Array.from({ length: TURNS }, (_, t) => frame(t))].join("\n") + "\n");
  const names = Array.from({ length: BOTS }, (_, i) => `p${i % 8}_${Math.floor(i / 8) + 1}`);
  const log = fs.openSync(path.join(dir, "server.log"), "w");
  fs.writeSync(log, `Seed: 1\n${names.map((n, i) => `Bot named ${n} owned by ${n}, ID: ${i}\n`).join("")}`);
  const io = names.map((n) => fs.openSync(path.join(dir, "bots", `${n}.io`), "w"));
  for (let t = 0; t < TURNS; t++) {
    let turn = `\n\n Turn ${t}\n\n`;
    names.forEach((n, i) => {
      turn += `Bot ${n} is taking is turn\nBot ${n} shot at ${(i * 7 + t) % 190}, ${(i * 3 + t) % 190}\n`;
      turn += t % 9 === i % 9 ? `Bot ${n} failed to move: blocked by another bot\n` : `Bot ${n} moved to ${(i + t) % 190}, ${(i * 5) % 190}\n`;
      const seen = Array.from({ length: 4 }, (_, k) => `${(i + k) % BOTS} ${(t + k) % 190} ${(t * k) % 190} 1 ${k % 8} 12`).join("\n| ");
      fs.writeSync(io[i], `### turn ${t} received TURN\n| TURN ${t}\n| MY_BOT ${i}\n| ${i} ${t % 190} 40 1 ${i % 8} 15 0\n| VISIBLE_BOTS 4\n| ${seen}\n| VISIBLE_BULLETS 0\n| PINGS 0\n` +
        `### turn ${t} answered in 0.${(i + t) % 10} ms\n| SHOOT ${t % 190} 40\n| MOVE ${(i + t) % 190} 41\n`);
    });
    fs.writeSync(log, turn);
  }
  fs.closeSync(log);
  io.forEach((fd) => fs.closeSync(fd));
  return names[BOTS - 1];
}

// One request as a browser makes it; the time until the last byte arrived.
const timedGet = (url) => new Promise((resolve, reject) => {
  const started = process.hrtime.bigint();
  http.get(url, { headers: { "Accept-Encoding": "gzip, deflate, br" } }, (response) => {
    let bytes = 0;
    response.on("data", (c) => (bytes += c.length));
    response.on("end", () => resolve({
      seconds: Number(process.hrtime.bigint() - started) / 1e9, bytes, encoding: response.headers["content-encoding"] ?? "identity",
    }));
  }).on("error", reject);
});

async function measure(url) {
  const runs = [];
  for (let i = 0; i < REPEATS; i++) runs.push(await timedGet(url));
  return { seconds: Math.min(...runs.map((r) => r.seconds)), bytes: runs[0].bytes, encoding: runs[0].encoding };
}

const dir = tempDir("log-bench");
try {
  const bot = writeRun(dir);
  const size = (file) => fs.statSync(path.join(dir, file)).size;
  const view = await startView([dir]);
  try {
    const log = await measure(`${view.url}api/log`);
    const io = await measure(`${view.url}api/io/${bot}`);
    const result = {
      benchmark: "viewer_log_over_http",
      turns: TURNS,
      bots: BOTS,
      log_bytes: size("server.log"),
      log_seconds: log.seconds,
      log_encoding: log.encoding,
      transcript_bytes: size(`bots/${bot}.io`),
      transcript_seconds: io.seconds,
      transcript_encoding: io.encoding,
    };
    console.error(`server.log ${(result.log_bytes / 1e6).toFixed(1)} MB in ${log.seconds.toFixed(3)} s (${log.encoding}); ` +
      `${bot}.io ${(result.transcript_bytes / 1e6).toFixed(1)} MB in ${io.seconds.toFixed(3)} s (${io.encoding})`);
    const text = JSON.stringify(result);
    console.log(text);
    const out = option("--out", null);
    if (out) fs.writeFileSync(out, text + "\n");
  } finally {
    await view.stop();
  }
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}
