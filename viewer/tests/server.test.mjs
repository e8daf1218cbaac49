// gridarena view and gridarena run --live as a page sees them over HTTP, and the exported file.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import path from "node:path";
import test, { after } from "node:test";
import { gunzipSync, gzipSync } from "node:zlib";

import { writeFixtureRun } from "./fixture.mjs";

// A run writes the map once (map.txt) and each transcript stands for it with one line; what the
// viewer gets is the transcript with the map put back, as the bot received it.
function livedTranscript(dir, bot) {
  const text = fs.readFileSync(path.join(dir, "bots", `${bot}.io`), "utf8");
  if (!text.includes("|@ map.txt\n")) return text;
  const map = fs.readFileSync(path.join(dir, "map.txt"), "utf8");
  return text.replace("|@ map.txt\n", map.split("\n").slice(0, -1).map((l) => `| ${l}\n`).join(""));
}
import {
  frameLines, gridarena, matchArgs, playMatch, startAndWait, startView, stopLeftovers, tempDir, waitFor,
  writeSlowBot,
} from "./helpers.mjs";

after(stopLeftovers);

const fetchText = async (url) => {
  const response = await fetch(url);
  return { status: response.status, type: response.headers.get("content-type"), body: await response.text() };
};

test("gridarena view serves the pages and the files of a run folder", async () => {
  const dir = tempDir("view");
  writeFixtureRun(dir);
  const view = await startView([dir]);
  try {
    const page = await fetchText(view.url);
    assert.equal(page.status, 200);
    assert.match(page.type, /^text\/html/);
    assert.equal(page.body, fs.readFileSync(path.join(import.meta.dirname, "..", "index.html"), "utf8"));
    for (const file of ["viewer.css", "js/main.js", "js/app.js", "js/replay.js", "js/render.js", "js/chart.js", "js/sources.js"]) {
      const asset = await fetchText(view.url + file);
      assert.equal(asset.status, 200, file);
      assert.equal(asset.body, fs.readFileSync(path.join(import.meta.dirname, "..", file), "utf8"), `${file} is the built-in copy`);
    }
    assert.match((await fetchText(view.url + "js/main.js")).type, /^text\/javascript/);

    const run = JSON.parse((await fetchText(view.url + "api/run")).body);
    assert.deepEqual(run, { bots: ["alice_1", "alice_2"], events: null, folder: dir, live: false, log: "api/log", match: null, paused: false, replay: "api/replay", results: null });
    assert.equal((await fetchText(view.url + "api/replay")).body, fs.readFileSync(path.join(dir, "replay.jsonl"), "utf8"));
    assert.equal((await fetchText(view.url + "api/log")).body, fs.readFileSync(path.join(dir, "server.log"), "utf8"));
    assert.equal((await fetchText(view.url + "api/io/alice_1")).body, fs.readFileSync(path.join(dir, "bots", "alice_1.io"), "utf8"));
    // A run folder with match.json and results.json serves them too.
    fs.writeFileSync(path.join(dir, "match.json"), '{"seed": 7}\n');
    fs.writeFileSync(path.join(dir, "results.json"), '{"completed": true}\n');
    const full = await startView([dir]);
    try {
      const info = JSON.parse((await fetchText(full.url + "api/run")).body);
      assert.deepEqual([info.match, info.results], ["api/match", "api/results"]);
      assert.equal((await fetchText(full.url + "api/match")).body, '{"seed": 7}\n');
      assert.equal((await fetchText(full.url + "api/results")).body, '{"completed": true}\n');
    } finally {
      await full.stop();
      fs.rmSync(path.join(dir, "match.json"));
      fs.rmSync(path.join(dir, "results.json"));
    }
    const refused = ["api/io/nobody", "api/io/..%2Fserver.log", "api/io/.hidden", "api/results", "api/match", "api/live", "server.log", "bots/alice_1.io", "js/../server.log"];
    for (const url of refused) assert.equal((await fetchText(view.url + url)).status, 404, url);
  } finally {
    const end = await view.stop();
    assert.equal(end.code, 0, "SIGTERM ends the server normally");
  }
});

// The raw answer, as bytes and headers, to a request that accepts every compression.
const fetchRaw = (url) => new Promise((resolve, reject) => {
  http.get(url, { headers: { "Accept-Encoding": "gzip, deflate, br" } }, (response) => {
    const chunks = [];
    response.on("data", (c) => chunks.push(c));
    response.on("end", () => resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks) }));
  }).on("error", reject);
});

test("files and pages go out as they are, even to a browser that accepts compression", async () => {
  const dir = tempDir("plain");
  writeFixtureRun(dir);
  // Big enough that compressing it on the fly would show.
  fs.appendFileSync(path.join(dir, "server.log"), "Bot alice_1 moved to 4, 2\n".repeat(20000));
  const view = await startView([dir]);
  try {
    const cases = [["api/log", path.join(dir, "server.log")], ["api/io/alice_1", path.join(dir, "bots", "alice_1.io")],
      ["api/replay", path.join(dir, "replay.jsonl")], ["js/app.js", path.join(import.meta.dirname, "..", "js", "app.js")],
      ["", path.join(import.meta.dirname, "..", "index.html")]];
    for (const [url, file] of cases) {
      const got = await fetchRaw(view.url + url);
      assert.equal(got.status, 200, url);
      assert.equal(got.headers["content-encoding"], undefined, url);
      assert.deepEqual(got.body, fs.readFileSync(file), url);
    }
  } finally {
    await view.stop();
  }
});

test("a replay file outside a run folder stands alone; a gzip-compressed one is served as it is", async () => {
  const dir = tempDir("alone");
  writeFixtureRun(dir);
  const other = path.join(dir, "saved.jsonl");
  fs.copyFileSync(path.join(dir, "replay.jsonl"), other);
  const alone = await startView([other]);
  try {
    const run = JSON.parse((await fetchText(alone.url + "api/run")).body);
    assert.deepEqual([run.replay, run.log, run.bots], ["api/replay", null, []]);
  } finally {
    await alone.stop();
  }
  const packed = tempDir("packed");
  const gz = gzipSync(fs.readFileSync(path.join(dir, "replay.jsonl")));
  fs.writeFileSync(path.join(packed, "replay.jsonl.gz"), gz);
  const view = await startView([packed]);
  try {
    const bytes = Buffer.from(await (await fetch(view.url + "api/replay")).arrayBuffer());
    assert.deepEqual(bytes, gz);
  } finally {
    await view.stop();
  }
});

test("bad paths and a busy port end gridarena view with a message and status 1", async () => {
  const empty = tempDir("empty");
  const server = net.createServer().listen(0, "127.0.0.1");
  await new Promise((resolve) => server.once("listening", resolve));
  const busy = server.address().port;
  const dir = tempDir("busy");
  writeFixtureRun(dir);
  const cases = [
    { args: ["view", path.join(empty, "missing.jsonl")], message: `gridarena view: no such replay file or run folder: ${path.join(empty, "missing.jsonl")}\n` },
    { args: ["view", empty], message: `gridarena view: no replay.jsonl in ${empty}\n` },
    { args: ["view", dir, "--port", String(busy)], message: `gridarena view: cannot listen on 127.0.0.1:${busy} (in use?); choose another port with --port\n` },
    { args: ["view", empty, "--export", path.join(empty, "out.html")], message: `gridarena view: no replay.jsonl in ${empty}\n` },
  ];
  try {
    for (const c of cases) {
      const result = spawnSync(gridarena(), c.args, { encoding: "utf8", timeout: 20000 });
      assert.equal(result.status, 1, c.args.join(" "));
      assert.equal(result.stderr, c.message);
      assert.equal(result.stdout, "");
    }
    assert.ok(!fs.existsSync(path.join(empty, "out.html")), "a failed export writes nothing");
  } finally {
    server.close();
  }
});

test("an export holds the viewer and the compressed run and refers to nothing outside", () => {
  const dir = playMatch(tempDir("export-run"), { turns: 30, seed: 4 });
  const out = path.join(tempDir("export"), "match.html");
  const result = spawnSync(gridarena(), ["view", dir, "--export", out], { encoding: "utf8", timeout: 20000 });
  assert.equal(result.status, 0, result.stderr);
  assert.match(result.stdout, new RegExp(`^Wrote ${out.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")} \\(\\d+ KiB\\)\n$`));
  const html = fs.readFileSync(out, "utf8");
  // An index of the run's files, each file in an element of its own.
  const index = JSON.parse(/<script type="application\/json" id="embedded-run">(.*?)<\/script>/s.exec(html)[1]);
  const element = (id) => new RegExp(`<script type="text/plain" id="${id}">([A-Za-z0-9+/=]*)</script>`).exec(html)[1];
  const resolve = (value) => (typeof value === "string" ? element(value) : Object.fromEntries(Object.entries(value).map(([k, v]) => [k, resolve(v)])));
  const bundle = resolve(index);
  const unpack = (b64) => gunzipSync(Buffer.from(b64, "base64")).toString("utf8");
  assert.equal(unpack(bundle.replay), fs.readFileSync(path.join(dir, "replay.jsonl"), "utf8"));
  assert.equal(unpack(bundle.log), fs.readFileSync(path.join(dir, "server.log"), "utf8"));
  assert.deepEqual(JSON.parse(unpack(bundle.results)), JSON.parse(fs.readFileSync(path.join(dir, "results.json"), "utf8")));
  assert.deepEqual(JSON.parse(unpack(bundle.match)), JSON.parse(fs.readFileSync(path.join(dir, "match.json"), "utf8")));
  assert.deepEqual(Object.keys(bundle.io).sort(), ["alice_1", "alice_2", "bob_1", "bob_2"]);
  assert.equal(unpack(bundle.io.bob_2), livedTranscript(dir, "bob_2"));
  // Each bot's own log travels too, for the page's standard-error box.
  assert.deepEqual(Object.keys(bundle.logs).sort(), ["alice_1", "alice_2", "bob_1", "bob_2"]);
  assert.equal(unpack(bundle.logs.alice_1), fs.readFileSync(path.join(dir, "bots", "alice_1.log"), "utf8"));
  const imports = JSON.parse(/<script type="importmap">(.*?)<\/script>/s.exec(html)[1]).imports;
  // Every module of the viewer, and nothing else.
  const modules = fs.readdirSync(path.join(import.meta.dirname, "..", "js"), { recursive: true }).filter((f) => f.endsWith(".js"));
  assert.deepEqual(Object.keys(imports).sort(), modules.map((f) => `viewer/${f}`).sort());
  for (const [name, url] of Object.entries(imports)) {
    const source = Buffer.from(url.replace(/^data:text\/javascript;base64,/, ""), "base64").toString("utf8");
    assert.equal(source, fs.readFileSync(path.join(import.meta.dirname, "..", "js", name.slice(7)), "utf8"), name);
  }
  assert.doesNotMatch(html, /<link |src="|href="(?!#)/, "nothing is loaded from beside the file");
  assert.ok(bundle.replay.length < fs.statSync(path.join(dir, "replay.jsonl")).size / 2, "the replay inside is compressed");
});

// Reads server-sent events from a URL until the stream ends; calls back on every event.
async function readEvents(url, onEvent) {
  const response = await fetch(url);
  assert.equal(response.status, 200);
  assert.match(response.headers.get("content-type"), /^text\/event-stream/);
  const decoder = new TextDecoder();
  let buffered = "";
  for await (const chunk of response.body) {
    buffered += decoder.decode(chunk, { stream: true });
    let cut;
    while ((cut = buffered.indexOf("\n\n")) >= 0) {
      const block = buffered.slice(0, cut);
      buffered = buffered.slice(cut + 2);
      const event = {};
      for (const line of block.split("\n")) {
        if (line.startsWith(":")) continue;
        const at = line.indexOf(": ");
        event[line.slice(0, at)] = line.slice(at + 2);
      }
      if (event.event) onEvent(event);
    }
  }
}

test("gridarena run --live streams every frame while the match runs, then the end", async () => {
  const dir = tempDir("live");
  const slow = writeSlowBot(dir, 40);
  const out = path.join(dir, "run");
  const turns = 40;
  const run = startAndWait([...matchArgs(out, { turns, seed: 9, players: [`slow:1=python3 ${slow}`, `alice:1=python3 ${path.join(import.meta.dirname, "../../kits/python/examples/hunter.py")}`] }), "--live", "--live-delay", "30"],
    /Live viewer: (http:\/\/127\.0\.0\.1:\d+\/)\n/);
  const url = (await run.matched)[1];
  const finished = waitFor(() => /The live viewer keeps serving this run/.test(run.stdout()), "the end of the match");
  const info = JSON.parse((await fetchText(url + "api/run")).body);
  assert.deepEqual([info.live, info.events, info.replay, info.folder, info.paused], [true, "api/live", null, out, false]);
  // Nothing is played before a page is there to watch it.
  await new Promise((resolve) => setTimeout(resolve, 700));
  assert.equal(fs.existsSync(path.join(out, "replay.jsonl")) ? frameLines(out).length : 0, 0, "the match waits for the first page");

  // Held from the start, the match plays its opening frame for the stream and waits: the frame
  // arrives while the match runs, which goes on once it is here.
  const control = (action) => fetch(`${url}api/live/control?action=${action}`, { method: "POST", headers: { "X-Gridarena": "control" } });
  assert.deepEqual(await (await control("pause")).json(), { paused: true });
  const events = [];
  let resumed = null;
  await readEvents(url + "api/live", (event) => {
    events.push(event);
    if (resumed) return;
    assert.equal(fs.existsSync(path.join(out, "results.json")), false, "a frame while the match runs");
    resumed = control("resume");
  });
  assert.deepEqual(await (await resumed).json(), { paused: false });
  // After the match the run stays served until Ctrl-C: its files, results included. A bot's
  // process that ends late, or a page that goes while a file is sent to it, raises a signal
  // that does not stop the serving.
  await finished;
  run.child.kill("SIGCHLD");
  run.child.kill("SIGPIPE");
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.equal((await fetchText(url + "api/io/slow_1")).body, livedTranscript(out, "slow_1"));
  assert.equal(JSON.parse((await fetchText(url + "api/run")).body).results, "api/results");
  run.child.kill("SIGINT");
  const end = await run.exited;
  assert.equal(end.code, 0, end.stderr);
  const frames = events.filter((e) => e.event === "frame");
  assert.deepEqual(frames.map((e) => e.data), frameLines(out), "the stream carries the replay's lines exactly");
  assert.deepEqual(frames.map((e) => Number(e.id)), frames.map((_, i) => i));
  assert.equal(frames.length, turns + 1);
  assert.deepEqual(events[events.length - 1], { id: String(turns + 1), event: "end", data: "{}" });
});

test("a page pauses a live match, lets it play one turn at a time, and lets it go on", async () => {
  const dir = tempDir("pause");
  const slow = writeSlowBot(dir, 0);
  const out = path.join(dir, "run");
  const run = startAndWait([...matchArgs(out, { turns: 30, seed: 3, players: [`slow:1=python3 ${slow}`] }), "--live", "--live-delay", "0"],
    /Live viewer: (http:\/\/127\.0\.0\.1:\d+\/)\n/);
  const url = (await run.matched)[1];
  const control = (action, headers = { "X-Gridarena": "control" }) => fetch(`${url}api/live/control?action=${action}`, { method: "POST", headers });
  // Without the viewer's header (a form of another site), or with no such action: refused.
  assert.equal((await control("pause", {})).status, 403);
  assert.equal((await control("jump")).status, 400);
  assert.deepEqual(await (await control("pause")).json(), { paused: true });
  const events = [];
  const stream = readEvents(url + "api/live", (event) => events.push(event));
  const frames = () => events.filter((e) => e.event === "frame").length;
  // A frame that should not come gets this long to show up; one that should, as long as a slow
  // (sanitizer) build needs.
  const settle = () => new Promise((resolve) => setTimeout(resolve, 600));
  // Paused before the first turn: the opening frame only, and it stays so.
  await waitFor(() => frames() >= 1, "the opening frame");
  await settle();
  assert.equal(frames(), 1);
  for (const expected of [2, 3]) {
    assert.deepEqual(await (await control("step")).json(), { paused: true });
    await waitFor(() => frames() >= expected, `frame ${expected} after a step`);
    await settle();
    assert.equal(frames(), expected, "one turn a step");
  }
  assert.equal(JSON.parse((await fetchText(url + "api/run")).body).paused, true);
  assert.deepEqual(await (await control("resume")).json(), { paused: false });
  await stream;
  assert.equal(frames(), 31);
  run.child.kill("SIGINT");
  assert.equal((await run.exited).code, 0);
});

test("Ctrl-C before a page opened the live viewer stops and leaves no run behind", async () => {
  const dir = tempDir("unwatched");
  const slow = writeSlowBot(dir, 0);
  const out = path.join(dir, "run");
  const run = startAndWait([...matchArgs(out, { turns: 5, seed: 3, players: [`slow:1=python3 ${slow}`] }), "--live"], /Waiting for a page/);
  await run.matched;
  run.child.kill("SIGINT");
  const end = await run.exited;
  assert.equal(end.code, 130);
  assert.match(end.stderr, /stopped before a page opened the live viewer/);
  assert.equal(fs.existsSync(out), false);
});

test("a page that reconnects to the live stream gets only the frames it missed", async () => {
  const dir = tempDir("resume");
  const slow = writeSlowBot(dir, 60);
  const out = path.join(dir, "run");
  const run = startAndWait([...matchArgs(out, { turns: 30, seed: 3, players: [`slow:1=python3 ${slow}`, `other:1=python3 ${slow}`] }), "--live", "--live-delay", "0"],
    /Live viewer: (http:\/\/127\.0\.0\.1:\d+\/)\n/);
  const url = (await run.matched)[1];
  const ids = [];
  const response = await fetch(url + "api/live", { headers: { "Last-Event-ID": "20" } });
  const decoder = new TextDecoder();
  let text = "";
  for await (const chunk of response.body) text += decoder.decode(chunk, { stream: true });
  for (const m of text.matchAll(/^id: (\d+)\nevent: (\w+)$/gm)) ids.push([Number(m[1]), m[2]]);
  run.child.kill("SIGINT");
  assert.equal((await run.exited).code, 0);
  assert.deepEqual(ids, [...Array.from({ length: 10 }, (_, i) => [21 + i, "frame"]), [31, "end"]]);
});

test("without a replay, gridarena view serves and exports the bare viewer", async () => {
  const view = await startView([]);
  try {
    const run = JSON.parse((await fetchText(view.url + "api/run")).body);
    assert.deepEqual(run, { bots: [], events: null, folder: null, live: false, log: null, match: null, paused: false, replay: null, results: null });
    assert.equal((await fetchText(view.url + "api/replay")).status, 404);
    assert.equal((await fetchText(view.url + "api/io/alice_1")).status, 404);
  } finally {
    await view.stop();
  }
  const out = path.join(tempDir("bare"), "viewer.html");
  const result = spawnSync(gridarena(), ["view", "--export", out], { encoding: "utf8" });
  assert.equal(result.status, 0, result.stderr);
  const html = fs.readFileSync(out, "utf8");
  assert.doesNotMatch(html, /embedded-run/);
  assert.match(html, /"viewer\/main\.js":"data:text\/javascript;base64,/);
});

test("--open hands the address to xdg-open, and only when asked; Ctrl-C stops the server", async () => {
  const dir = tempDir("open");
  writeFixtureRun(dir);
  const bin = tempDir("bin");
  const record = path.join(bin, "opened.txt");
  fs.writeFileSync(path.join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${record}'\n`, { mode: 0o755 });
  const env = { ...process.env, PATH: `${bin}:${process.env.PATH}` };

  const quiet = await startView([dir], { env });
  assert.equal((await fetchText(quiet.url + "api/run")).status, 200);
  const quietEnd = await quiet.stop("SIGINT");
  assert.equal(quietEnd.code, 0);
  assert.equal(quietEnd.stdout, `Viewer of ${dir} at ${quiet.url}\nPress Ctrl-C to stop.\n`);
  assert.ok(!fs.existsSync(record), "nothing opened without --open");

  const opened = await startView([dir, "--open"], { env });
  await waitFor(() => fs.existsSync(record) && fs.readFileSync(record, "utf8").endsWith("\n"), "xdg-open run with the address");
  await opened.stop();
  assert.equal(fs.readFileSync(record, "utf8"), `${opened.url}\n`);
});

// A request with a Host header of our choosing (fetch may not set one).
function getWithHost(url, host) {
  return new Promise((resolve, reject) => {
    const request = http.get(url, { headers: { Host: host } }, (response) => {
      response.resume();
      response.on("end", () => resolve(response.statusCode));
    });
    request.on("error", reject);
  });
}

test("requests naming another host are refused, so other sites cannot read the run", async () => {
  const dir = tempDir("host");
  writeFixtureRun(dir);
  const view = await startView([dir]);
  try {
    const port = new URL(view.url).port;
    const cases = [
      [`127.0.0.1:${port}`, 200], [`localhost:${port}`, 200],
      [`evil.example:${port}`, 403], ["127.0.0.1", 403], [`127.0.0.1:${Number(port) + 1}`, 403],
    ];
    for (const [host, status] of cases) assert.equal(await getWithHost(`${view.url}api/replay`, host), status, `Host: ${host}`);
  } finally {
    await view.stop();
  }
});

test("gridarena run --live on a busy port says why the live viewer did not start", async () => {
  const server = net.createServer().listen(0, "127.0.0.1");
  await new Promise((resolve) => server.once("listening", resolve));
  const busy = server.address().port;
  try {
    const dir = tempDir("busy-live");
    const slow = writeSlowBot(dir, 0);
    const args = [...matchArgs(path.join(dir, "run"), { turns: 2, seed: 1, players: [`slow:1=python3 ${slow}`] }), "--live", "--live-port", String(busy)];
    const result = spawnSync(gridarena(), args, { encoding: "utf8", timeout: 60000 });
    assert.ok(result.stderr.includes(`gridarena: cannot start the live viewer: cannot listen on 127.0.0.1:${busy} (in use?); choose another port with --live-port\n`), result.stderr);
    assert.doesNotMatch(result.stdout, /Live viewer:/);
  } finally {
    server.close();
  }
});
