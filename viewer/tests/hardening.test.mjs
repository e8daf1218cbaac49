// gridarena view and run --live against hostile run folders and clients: planted links, huge
// bodies, slow connections, idle live streams.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import test, { after } from "node:test";
import { gunzipSync } from "node:zlib";

import { writeFixtureRun } from "./fixture.mjs";
import {
  gridarena, matchArgs, startAndWait, startView, stopLeftovers, tempDir, waitFor, writeSlowBot,
} from "./helpers.mjs";

after(stopLeftovers);

const SECRET = "the secret that must stay on this machine\n";

// A run folder whose files were swapped for links by a program of the run.
function plantLinks(dir) {
  const secret = path.join(tempDir("secret"), "secret.txt");
  fs.writeFileSync(secret, SECRET);
  fs.symlinkSync(secret, path.join(dir, "bots", "zz_1.io"));
  fs.rmSync(path.join(dir, "server.log"));
  fs.symlinkSync(secret, path.join(dir, "server.log"));
  fs.rmSync(path.join(dir, "bots", "alice_2.io"));
  fs.linkSync(path.join(dir, "bots", "alice_1.io"), path.join(dir, "bots", "alice_2.io")); // a hard link inside is a file
  const fifo = spawnSync("mkfifo", [path.join(dir, "bots", "fifo_1.io")]);
  assert.equal(fifo.status, 0);
  return secret;
}

// A number from the viewer process's /proc status: its thread count, its resident memory in kB.
function processStatus(pid, key) {
  return Number(new RegExp(`^${key}:\\s+(\\d+)`, "m").exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"))[1]);
}

// Raw connections whose first bytes are `request`, each recording what the server answered and
// whether the server (rather than the test) closed it. `trickle` writes another byte to two of
// every three each second, so that no read timeout ends them.
function openConnections(port, count, request, { trickle = false } = {}) {
  const connections = Array.from({ length: count }, () => {
    const socket = net.connect(port, "127.0.0.1");
    const connection = { socket, answer: "", connected: false, closedByServer: false };
    // A server that closes with bytes unread resets the connection instead of ending it.
    socket.on("error", () => (connection.closedByServer = true));
    socket.on("data", (d) => (connection.answer += d));
    socket.on("end", () => (connection.closedByServer = true));
    socket.on("connect", () => {
      connection.connected = true;
      socket.write(request);
    });
    return connection;
  });
  const timer = trickle && setInterval(() => connections.forEach((c, i) => i % 3 !== 0 && c.socket.write("0")), 1000);
  return {
    connections,
    close() {
      clearInterval(timer);
      for (const c of connections) c.socket.destroy();
    },
  };
}

// Sends raw bytes and resolves with everything the server answered before closing (or after
// `waitMs`, whichever is first).
function rawRequest(port, bytes, waitMs = 5000) {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1");
    let answer = "";
    const timer = setTimeout(() => { socket.destroy(); resolve({ answer, closed: false }); }, waitMs);
    socket.on("data", (d) => (answer += d));
    socket.on("close", () => { clearTimeout(timer); resolve({ answer, closed: true }); });
    socket.on("error", () => {});
    socket.write(bytes);
  });
}

test("links planted in a run folder are neither served nor exported", async () => {
  const dir = tempDir("links");
  writeFixtureRun(dir);
  plantLinks(dir);
  const view = await startView([dir]);
  try {
    const run = await (await fetch(view.url + "api/run")).json();
    assert.deepEqual(run.bots, ["alice_1", "alice_2"], "the link and the FIFO are not listed");
    assert.equal(run.log, null, "a server.log that is a link is not part of the run");
    for (const url of ["api/io/zz_1", "api/log", "api/io/fifo_1"]) {
      const response = await fetch(view.url + url);
      assert.equal(response.status, 404, url);
      assert.doesNotMatch(await response.text(), /secret that must stay/, url);
    }
    assert.equal(await (await fetch(view.url + "api/io/alice_2")).text(),
      fs.readFileSync(path.join(dir, "bots", "alice_1.io"), "utf8"));
  } finally {
    await view.stop();
  }

  const out = path.join(tempDir("links-export"), "run.html");
  const exported = spawnSync(gridarena(), ["view", dir, "--export", out], { encoding: "utf8", timeout: 20000 });
  assert.equal(exported.status, 0, exported.stderr);
  const html = fs.readFileSync(out, "utf8");
  const bundle = JSON.parse(/<script type="application\/json" id="embedded-run">(.*?)<\/script>/s.exec(html)[1]);
  assert.deepEqual(Object.keys(bundle.io).sort(), ["alice_1", "alice_2"]);
  assert.equal(bundle.log, null);
  const element = (id) => new RegExp(`<script type="text/plain" id="${id}">([A-Za-z0-9+/=]*)</script>`).exec(html)[1];
  for (const text of Object.values(bundle.io).map(element)) {
    assert.doesNotMatch(gunzipSync(Buffer.from(text, "base64")).toString("utf8"), /secret that must stay/);
  }
});

test("a folder of the run that is a link is not followed either", async () => {
  const dir = tempDir("linked-bots");
  writeFixtureRun(dir);
  const elsewhere = tempDir("elsewhere");
  fs.writeFileSync(path.join(elsewhere, "evil_1.io"), SECRET);
  fs.rmSync(path.join(dir, "bots"), { recursive: true });
  fs.symlinkSync(elsewhere, path.join(dir, "bots"));
  const view = await startView([dir]);
  try {
    const response = await fetch(view.url + "api/io/evil_1");
    assert.equal(response.status, 404);
    assert.doesNotMatch(await response.text(), /secret/);
  } finally {
    await view.stop();
  }
});

test("a request body over the cap is refused from its headers, before it is sent", async () => {
  const dir = tempDir("body");
  writeFixtureRun(dir);
  const view = await startView([dir]);
  try {
    const port = Number(new URL(view.url).port);
    const cases = [
      ["POST / HTTP/1.1", `127.0.0.1:${port}`, "Content-Length: 1610612736"],
      ["POST /api/replay HTTP/1.1", "evil.example", "Content-Length: 419430400"],
      ["PUT / HTTP/1.1", `127.0.0.1:${port}`, "Transfer-Encoding: chunked"],
      ["GET / HTTP/1.1", `127.0.0.1:${port}`, "Content-Length: 99999999999999999999999"],
    ];
    for (const [line, host, header] of cases) {
      // Only the headers and a few bytes of the promised body are sent: an answer that comes
      // anyway shows the body was never waited for.
      const { answer, closed } = await rawRequest(port, `${line}\r\nHost: ${host}\r\n${header}\r\n\r\nabc`);
      assert.match(answer, /^HTTP\/1\.1 413 /, `${line} ${header}`);
      assert.ok(closed, `the connection of ${header} is closed`);
    }
    const small = await fetch(view.url + "api/run", { method: "POST", body: "x".repeat(100) });
    assert.equal(small.status, 404, "a small body is read and the request answered as usual");
    assert.equal((await fetch(view.url + "api/run")).status, 200);
  } finally {
    const end = await view.stop();
    assert.equal(end.code, 0);
  }
});

// How long the viewer gives a request's line and headers to arrive (request_time in
// bounded_http.hpp): a client starved by slow ones would be served only once they are let go,
// after this long, so a load that takes less was not starved, however busy the machine.
const REQUEST_TIME_MS = 5000;

// Every page and file a new visitor loads, all of them before a starved client would be served.
async function loadsQuickly(url, paths, ms = REQUEST_TIME_MS) {
  const started = Date.now();
  for (const item of paths) {
    const response = await fetch(url + item, { signal: AbortSignal.timeout(ms) });
    assert.equal(response.status, 200, item);
    await response.arrayBuffer();
  }
  assert.ok(Date.now() - started < ms, `${paths.join(", ")} loaded in ${Date.now() - started} ms`);
}

test("slow clients, past the connection bound too, neither starve a normal client nor hold the viewer", async () => {
  const dir = tempDir("slow");
  writeFixtureRun(dir);
  const view = await startView([dir]);
  const pid = view.child.pid;
  const port = Number(new URL(view.url).port);
  const idleThreads = processStatus(pid, "Threads");
  // More than the viewer takes at once: most trickle a byte a second, some send nothing more.
  const slow = openConnections(port, 300, "GET / HTTP/1.1\r\nHost: 127.0.0.1", { trickle: true });
  try {
    await waitFor(() => slow.connections.every((c) => c.connected || c.closedByServer), "the slow clients connect", 10000);
    await loadsQuickly(view.url, ["", "api/run", "api/replay", "api/io/alice_1", "js/app.js"]);
    const threads = processStatus(pid, "Threads");
    const memory = processStatus(pid, "VmRSS");
    assert.ok(threads < 200, `${threads} threads for 300 slow connections`);
    assert.ok(memory < 200 * 1024, `${memory} kB resident for 300 slow connections`);
    // A request gets a few seconds to arrive whole, however slowly it trickles in: the server
    // lets go of the slow clients while they still trickle.
    await waitFor(() => processStatus(pid, "Threads") <= idleThreads, "the slow connections' threads end", 12000);
    assert.ok(slow.connections.filter((c) => c.closedByServer).length > 250, "the server closed the slow connections");
    await loadsQuickly(view.url, ["", "api/run", "api/replay"]);
    slow.close();
    await loadsQuickly(view.url, ["", "api/run", "api/replay"]);
  } finally {
    slow.close();
    const end = await view.stop();
    assert.equal(end.code, 0);
  }
});

test("a request that arrives in pieces within the time it has is answered", async () => {
  const dir = tempDir("pieces");
  writeFixtureRun(dir);
  const view = await startView([dir]);
  const port = Number(new URL(view.url).port);
  // The blank line that ends the headers split across pieces; lines cut anywhere.
  const cases = [
    ["GET /api/run HTTP/1.1\r\n", `Host: 127.0.0.1:${port}\r`, "\n\r", "\n"],
    ["G", "ET /api/io/alice_1 HTTP/1.1\r\nHo", `st: 127.0.0.1:${port}\r\nAccept: */*\r\n\r\n`],
  ];
  try {
    for (const pieces of cases) {
      const [connection] = openConnections(port, 1, pieces[0]).connections;
      for (const piece of pieces.slice(1)) {
        await new Promise((resolve) => setTimeout(resolve, 300));
        connection.socket.write(piece);
      }
      await waitFor(() => connection.closedByServer, "the answer", 5000);
      assert.match(connection.answer, /^HTTP\/1\.1 200 OK\r\n/, JSON.stringify(pieces));
    }
  } finally {
    const end = await view.stop();
    assert.equal(end.code, 0);
  }
});

test("clients that ask for a large file and read none of it hold neither its size in memory nor the viewer", async () => {
  const dir = tempDir("readers");
  writeFixtureRun(dir);
  fs.appendFileSync(path.join(dir, "server.log"), "[turn 1] a long line of a long log\n".repeat(1 << 20));
  const logKb = fs.statSync(path.join(dir, "server.log")).size / 1024;
  const view = await startView([dir]);
  const port = Number(new URL(view.url).port);
  const request = (item) => `GET /${item} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`;
  // What the program itself holds before any reader comes (far more in a sanitizer build),
  // against what it holds once they all wait: less than one copy of the log between them.
  const before = processStatus(view.child.pid, "VmRSS");
  const groups = [];
  const readers = (count) => {
    const group = openConnections(port, count, request("api/log"));
    for (const c of group.connections) c.socket.pause();
    groups.push(group);
    return waitFor(() => group.connections.every((c) => c.connected), "the readers connect", 5000);
  };
  try {
    await readers(100);
    await new Promise((resolve) => setTimeout(resolve, 300));
    const memory = processStatus(view.child.pid, "VmRSS");
    assert.ok(memory - before < logKb,
      `${memory - before} kB more resident (${before} kB before) while 100 clients hold a ${Math.round(logKb)} kB log`);
    await loadsQuickly(view.url, ["", "api/run", "api/replay"]);

    // Every place taken by a response that does not move: a new request waits a moment, then
    // hears that the viewer is busy.
    await readers(28);
    const late = openConnections(port, 3, request("api/run"));
    groups.push(late);
    await waitFor(() => late.connections.every((c) => c.closedByServer), "the late requests are answered", 4000);
    for (const c of late.connections) assert.match(c.answer, /^HTTP\/1\.1 503 [^]*\r\n\r\nthe viewer is busy; try again in a moment\n$/);
    assert.ok(processStatus(view.child.pid, "Threads") < 160);

    for (const group of groups) group.close();
    await loadsQuickly(view.url, ["", "api/run", "api/replay"]);
  } finally {
    for (const group of groups) group.close();
    const end = await view.stop();
    assert.equal(end.code, 0);
  }
});

test("idle live streams past their cap are refused; the page, the state and the match go on", async () => {
  const dir = tempDir("streams");
  const bot = writeSlowBot(dir, 0);
  const out = path.join(dir, "run");
  const run = startAndWait([...matchArgs(out, { turns: 5, seed: 3, players: [`slow:1=python3 ${bot}`] }), "--live", "--live-delay", "0"],
    /Live viewer: (http:\/\/127\.0\.0\.1:(\d+)\/)\n/);
  const [, url, port] = await run.matched;
  const paused = await fetch(`${url}api/live/control?action=pause`, { method: "POST", headers: { "X-Gridarena": "control" } });
  assert.equal(paused.status, 200);
  // A paused match keeps every stream open and quiet; many pages, or one client, open far more
  // than a person watches.
  const streamRequest = `GET /api/live HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`;
  const status = (c) => /^HTTP\/1\.1 (\d+) /.exec(c.answer)?.[1];
  const first = openConnections(Number(port), 150, streamRequest);
  try {
    await waitFor(() => first.connections.every(status), "every stream answered", 5000);
    const accepted = first.connections.filter((c) => status(c) === "200");
    const refused = first.connections.filter((c) => status(c) !== "200");
    assert.equal(accepted.length, 16, "streams served at once");
    for (const c of refused) assert.match(c.answer, /^HTTP\/1\.1 503 [^]*\r\n\r\ntoo many live pages are open/);
    await waitFor(() => refused.every((c) => c.closedByServer), "refused streams closed", 3000);

    // A new visitor still gets the page and the state of the match.
    await loadsQuickly(url, ["", "api/run", "js/app.js"]);
    assert.equal((await (await fetch(url + "api/run")).json()).paused, true);

    // The places of streams whose clients went are free again, soon.
    for (const c of accepted.slice(0, 4)) c.socket.destroy();
    let again = null;
    for (const deadline = Date.now() + 5000; !again && Date.now() < deadline;) {
      const attempt = openConnections(Number(port), 1, streamRequest);
      await waitFor(() => status(attempt.connections[0]), "a stream answered", 3000);
      if (status(attempt.connections[0]) === "200") again = attempt;
      else attempt.close();
    }
    assert.ok(again, "a stream is served again after clients went");
    const kept = [...accepted.slice(4), again.connections[0]];

    // The match goes on once resumed; every open stream gets its end and is closed.
    await fetch(`${url}api/live/control?action=resume`, { method: "POST", headers: { "X-Gridarena": "control" } });
    await waitFor(() => kept.every((c) => c.closedByServer), "the streams end with the match", 20000);
    for (const c of kept) assert.match(c.answer, /event: end\n/);
    again.close();
  } finally {
    first.close();
  }
  await waitFor(() => /The live viewer keeps serving this run/.test(run.stdout()), "the match finishes", 20000);
  run.child.kill("SIGINT");
  const end = await run.exited;
  assert.equal(end.code, 0, end.stderr);
});
