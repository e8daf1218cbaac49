// gridarena view against hostile run folders and clients: planted links, huge bodies, slow
// connections.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import test from "node:test";
import { gunzipSync } from "node:zlib";

import { writeFixtureRun } from "./fixture.mjs";
import { gridarena, startView, tempDir } from "./helpers.mjs";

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
  for (const text of Object.values(bundle.io)) {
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

test("sixty slow connections leave the viewer answering", async () => {
  const dir = tempDir("slow");
  writeFixtureRun(dir);
  const view = await startView([dir]);
  const sockets = [];
  try {
    const port = Number(new URL(view.url).port);
    for (let i = 0; i < 60; ++i) {
      const socket = net.connect(port, "127.0.0.1");
      socket.on("error", () => {});
      await new Promise((resolve) => socket.once("connect", resolve));
      socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1");
      sockets.push(socket);
    }
    // The slow clients trickle a byte now and then, so no read timeout ends them.
    const trickle = setInterval(() => { for (const s of sockets) s.write("0"); }, 1000);
    try {
      const started = Date.now();
      for (const url of ["", "api/run", "api/replay", "api/io/alice_1"]) {
        const response = await fetch(view.url + url, { signal: AbortSignal.timeout(3000) });
        assert.equal(response.status, 200, url);
        await response.arrayBuffer();
      }
      assert.ok(Date.now() - started < 3000, "the normal requests did not wait for the slow ones");
    } finally {
      clearInterval(trickle);
    }
  } finally {
    for (const s of sockets) s.destroy();
    const end = await view.stop();
    assert.equal(end.code, 0);
  }
});
