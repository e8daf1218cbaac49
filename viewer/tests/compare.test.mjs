// A fork of a real match and the run it was forked from, as gridarena view shows them in headless
// Chromium: the fork's turn on the timeline, both boards at the same turn, both runs' scores on
// one chart and the first turn where the boards differ.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import {
  artifactsDir, frameLines, gridarena, launchBrowser, playMatch, repo, startAndWait, startView, stopLeftovers, tempDir,
  waitReady,
} from "./helpers.mjs";

const AT = 20;
const FORK_COLOUR = [127, 209, 255];
const randomBot = `python3 ${path.join(repo, "kits", "python", "examples", "random_bot.py")}`;
let browser;
let source; // a recorded match
let forked; // forked from it at turn AT, bob played by the random walker
let firstDiffering; // the first frame of the fork whose board is not the recorded one, found here

// What a board shows of a frame: the bots where they are, with their health and class, and the
// bullets; read from the replay's own JSON, apart from the viewer's parser.
const boardOf = (frame) => JSON.stringify([
  frame.bots.map((b) => [b.bot_id, ...b.position, b.health, b.class]).sort(),
  (frame.bullets ?? []).map((b) => [...b.position, ...b.direction]).sort(),
]);

before(async () => {
  browser = await launchBrowser();
  const dir = tempDir("compare");
  source = playMatch(path.join(dir, "source"), { turns: 50, seed: 11 });
  forked = path.join(dir, "fork");
  const fork = spawnSync(gridarena(), ["run", "--trust-bots", "--from", source, "--at", String(AT), "--player", `bob=${randomBot}`, "--out", forked],
    { encoding: "utf8", timeout: 120000 });
  assert.equal(fork.status, 0, fork.stderr);
  const recorded = frameLines(source).map((l) => JSON.parse(l));
  const ours = frameLines(forked).map((l) => JSON.parse(l));
  firstDiffering = ours.findIndex((frame, i) => boardOf(frame) !== boardOf(recorded[i]));
  // The turns before the fork are the recorded ones; the programs that play on differ.
  assert.ok(firstDiffering > AT, `the first differing frame ${firstDiffering} comes after the fork`);
});

after(async () => {
  stopLeftovers();
  await browser?.close();
});

const shot = (page, name) => page.screenshot({ path: path.join(artifactsDir(), name) });

// What a canvas of the page drew at the centre of a cell of the map, as [r, g, b].
const pixelOf = (page, canvas, x, y) =>
  page.evaluate(([id, cx, cy]) => {
    const p = window.gridarenaViewer.cellCentre(cx, cy);
    const data = document.getElementById(id).getContext("2d").getImageData(Math.floor(p.x), Math.floor(p.y), 1, 1).data;
    return [data[0], data[1], data[2]];
  }, [canvas, x, y]);

const close = (a, b, tolerance) => a.every((v, i) => Math.abs(v - b[i]) <= tolerance);

// The page draws a change on its next animation frame; this waits until it has.
const drawn = (page) =>
  page.evaluate(() => new Promise((resolve) => {
    const check = () => (window.gridarenaViewer.app.dirty ? requestAnimationFrame(check) : resolve());
    requestAnimationFrame(check);
  }));

async function textOf(page, selector, expected) {
  try {
    await page.waitForFunction(([sel, want]) => document.querySelector(sel)?.textContent === want, [selector, expected]);
  } catch {
    throw new Error(`${selector} does not read ${JSON.stringify(expected)} but ${JSON.stringify(await page.textContent(selector))}`);
  }
  return page.textContent(selector);
}

// The bots of a frame that no bullet or ping comes near, whose bodies nothing else covers.
const clearBots = (frame) => frame.bots.filter((bot) => {
  const [x, y] = bot.position;
  const near = (list) => (list ?? []).some((o) => Math.abs(o.position[0] - x) < 4 && Math.abs(o.position[1] - y) < 4);
  return !near(frame.bullets) && !near(frame.pings);
});

// Each of them is drawn in its team's colour left and right of its centre, whatever its
// team's shape.
async function checkBots(page, canvas, frame) {
  let checked = 0;
  for (const bot of clearBots(frame)) {
    const [x, y] = bot.position;
    const colour = await page.evaluate((i) => window.gridarenaViewer.playerColour(i), bot.player);
    for (const cx of [x - 1, x + 1]) {
      const got = await pixelOf(page, canvas, cx, y);
      assert.ok(close(got, colour, 2), `${canvas}: ${bot.name} at ${cx},${y}: drew ${got}, expected ${colour}`);
    }
    checked += 1;
  }
  return checked;
}

async function openFork(page, view) {
  await page.goto(view.url);
  await waitReady(page);
  await page.waitForFunction(() => window.gridarenaViewer.loaded && window.gridarenaViewer.compare.available, null, { timeout: 30000 });
  // Debug drawings may cross any cell: off for every player.
  for (const box of await page.$$("#scoreboard input[type=checkbox]")) await box.uncheck();
}

test("a fork's page marks its turn, names what it was forked from and where the boards first differ", async () => {
  const run = startAndWait(["view", forked], /at (http:\/\/127\.0\.0\.1:\d+\/)\nBeside it, side by side on the page: (.*)\n/);
  const [, url, beside] = await run.matched;
  assert.equal(beside, source);
  const page = await browser.newPage();
  try {
    await openFork(page, { url });
    const state = await page.evaluate(() => window.gridarenaViewer.compare);
    assert.equal(state.forkTurn, AT);
    assert.equal(state.forkIndex, AT + 1, "the fork's turn is frame AT + 1, after the opening one");
    const turnOf = (i) => frameLines(forked).map((l) => JSON.parse(l))[i].turn;
    assert.equal(state.firstDifference, turnOf(firstDiffering));
    await textOf(page, "#fork-note", `Forked from ${source} at turn ${AT}; bob played by ${randomBot}`);
    await textOf(page, "#compare-differ", `The boards first differ in turn ${turnOf(firstDiffering)}`);
    // The timeline's marks: the fork's turn across them in its own colour, where the range's
    // thumb would stand on it.
    await drawn(page);
    const column = await page.evaluate((index) => {
      const canvas = document.getElementById("marks");
      const dpr = window.devicePixelRatio || 1;
      const inset = 8 * dpr;
      const count = window.gridarenaViewer.frameCount;
      const x = Math.round(inset + ((canvas.width - 2 * inset) * index) / (count - 1));
      const data = canvas.getContext("2d").getImageData(x, 0, 1, canvas.height).data;
      const pixels = [];
      for (let i = 0; i < data.length; i += 4) pixels.push([data[i], data[i + 1], data[i + 2], data[i + 3]]);
      return pixels;
    }, AT + 1);
    assert.ok(column.some(([r, g, b, a]) => a === 255 && close([r, g, b], FORK_COLOUR, 2)), `no fork mark in ${JSON.stringify(column)}`);
    await shot(page, "fork-one-board.png");
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
    run.child.kill("SIGTERM");
    await run.exited;
  }
});

test("side by side: both boards at the same turn, both runs' scores, the first difference a click away", async () => {
  const view = await startView([forked]);
  const page = await browser.newPage();
  try {
    await openFork(page, view);
    const recorded = frameLines(source).map((l) => JSON.parse(l));
    const ours = frameLines(forked).map((l) => JSON.parse(l));
    assert.equal(await page.isHidden("#board-beside"), true);
    await page.keyboard.press("c");
    await page.waitForFunction(() => window.gridarenaViewer.compare.on);
    assert.equal(await page.isVisible("#board-beside"), true);
    await textOf(page, "#compare-toggle", "One board");
    // Over the boards, each run by its folder's last name.
    await textOf(page, "#label-this", "fork (this run)");
    await textOf(page, "#label-other", "source");
    // A turn after the boards part: each board shows its own run's bots at that same turn.
    const index = ours.findIndex((frame, i) => i > firstDiffering && clearBots(frame).length && clearBots(recorded[i]).length);
    assert.ok(index > 0, "a turn with bots to check on both boards");
    await page.evaluate((i) => window.gridarenaViewer.seek(i), index);
    await drawn(page);
    const state = await page.evaluate(() => window.gridarenaViewer.compare);
    assert.equal(state.otherTurn, ours[index].turn);
    assert.equal(state.otherOpening, false);
    assert.ok(await checkBots(page, "board", ours[index]) > 0, "bots of the fork checked on the left");
    assert.ok(await checkBots(page, "board-beside", recorded[index]) > 0, "bots of the recorded run checked on the right");
    // The opening frames stand side by side too.
    await page.evaluate(() => window.gridarenaViewer.seek(0));
    await drawn(page);
    assert.equal((await page.evaluate(() => window.gridarenaViewer.compare)).otherOpening, true);
    // One chart, a line per player and run.
    const players = new Set(recorded[1].players.map((p) => p.name)).size;
    assert.deepEqual(state.series, [players, players]);
    assert.equal(await page.isVisible("#compare-chart"), true);
    await page.evaluate((i) => window.gridarenaViewer.seek(i), index);
    await drawn(page);
    await shot(page, "fork-side-by-side.png");
    if (process.env.GRIDARENA_UPDATE_SCREENSHOT) {
      // The README's picture: a moment well after the fork, where the runs have gone apart.
      const later = ours.findIndex((frame, i) => i >= AT + 15 && boardOf(frame) !== boardOf(recorded[i]));
      await page.evaluate((i) => window.gridarenaViewer.seek(i), later > 0 ? later : index);
      await drawn(page);
      await page.screenshot({ path: path.join(repo, "viewer", "docs", "fork.png") });
    }
    // The first difference, a click away.
    await page.click("#compare-differ");
    await page.waitForFunction((i) => window.gridarenaViewer.index === i, firstDiffering);
    await page.keyboard.press("c");
    await page.waitForFunction(() => !window.gridarenaViewer.compare.on);
    assert.equal(await page.isHidden("#board-beside"), true);
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
    await view.stop();
  }
});

test("a run that is no fork has nothing beside it, unless asked; --beside needs a run", async () => {
  const plain = startAndWait(["view", source], /at (http:\/\/127\.0\.0\.1:\d+\/)\nPress Ctrl-C to stop\.\n/);
  const [, url] = await plain.matched;
  try {
    const info = await (await fetch(`${url}api/run`)).json();
    assert.equal(info.beside, undefined);
    assert.equal((await fetch(`${url}api/beside/run`)).status, 404);
  } finally {
    plain.child.kill("SIGTERM");
    await plain.exited;
  }
  // Any two runs of a match, side by side: the other is served under api/beside/.
  const asked = startAndWait(["view", source, "--beside", forked], /at (http:\/\/127\.0\.0\.1:\d+\/)\nBeside it, side by side on the page: (.*)\n/);
  const [, askedUrl, other] = await asked.matched;
  try {
    assert.equal(other, forked);
    const info = await (await fetch(`${askedUrl}api/run`)).json();
    assert.equal(info.beside, "api/beside/run");
    const beside = await (await fetch(`${askedUrl}${info.beside}`)).json();
    assert.equal(beside.replay, "api/beside/replay");
    const replay = Buffer.from(await (await fetch(`${askedUrl}${beside.replay}`)).arrayBuffer());
    assert.ok(replay.equals(fs.readFileSync(path.join(forked, "replay.jsonl"))), "the other run's replay, byte for byte");
  } finally {
    asked.child.kill("SIGTERM");
    await asked.exited;
  }
  const empty = tempDir("no-run");
  const refused = spawnSync(gridarena(), ["view", source, "--beside", empty], { encoding: "utf8", timeout: 30000 });
  assert.equal(refused.status, 1);
  assert.match(refused.stderr, /^gridarena view: --beside: /);
});
