// The viewer in headless Chromium, looking at replays of real matches.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { after, before, test } from "node:test";
import { isDeepStrictEqual } from "node:util";
import { gzipSync } from "node:zlib";
import { pathToFileURL } from "node:url";

import { fixtureFrames, writeFixtureRun } from "./fixture.mjs";
import { TILE, buildReplay } from "viewer/replay.js";
import { reaches, sightMap } from "viewer/sight.js";
import {
  artifactsDir, frameLines, gridarena, launchBrowser, matchArgs, playMatch, repo, startAndWait, startView, stopLeftovers,
  tempDir, waitReady, writeSlowBot,
} from "./helpers.mjs";

const TURNS = 60;
let browser;
let run; // the folder of one real match, shared by the tests that only read it
let frames; // its frames, parsed here independently of the viewer

before(async () => {
  browser = await launchBrowser();
  run = playMatch(tempDir("browser-run"), { turns: TURNS, seed: 11 });
  frames = frameLines(run).map((line) => JSON.parse(line));
});

after(async () => {
  stopLeftovers();
  await browser?.close();
});

// What the page drew at the centre of a cell, as [r, g, b].
const pixelAt = (page, x, y) =>
  page.evaluate(([cx, cy]) => {
    const p = window.gridarenaViewer.cellCentre(cx, cy);
    const data = document.getElementById("board").getContext("2d").getImageData(Math.floor(p.x), Math.floor(p.y), 1, 1).data;
    return [data[0], data[1], data[2]];
  }, [x, y]);

// The page draws a change on its next animation frame; this waits until it has, however busy
// the machine is.
const drawn = (page) =>
  page.evaluate(() => new Promise((resolve) => {
    const check = () => (window.gridarenaViewer.app.dirty ? requestAnimationFrame(check) : resolve());
    requestAnimationFrame(check);
  }));

const close = (a, b, tolerance) => a.every((v, i) => Math.abs(v - b[i]) <= tolerance);

// Cells where something other than the map and the zones may be drawn in a frame: bots with
// their health bar above and their badge, bullets with their tails and explosions, pings with
// their labels.
function busyCells(frame) {
  const busy = new Set();
  const mark = (x0, y0, x1, y1) => {
    for (let y = Math.floor(y0); y <= Math.ceil(y1); y++) for (let x = Math.floor(x0); x <= Math.ceil(x1); x++) busy.add(`${x},${y}`);
  };
  for (const b of frame.bots) mark(b.position[0] - 1, b.position[1] - 3, b.position[0] + 2, b.position[1] + 1);
  for (const b of frame.bullets ?? []) {
    mark(b.position[0] - 3, b.position[1] - 3, b.position[0] + 3, b.position[1] + 3);
    mark(b.position[0] - b.direction[0] - 1, b.position[1] - b.direction[1] - 1, b.position[0] - b.direction[0] + 1, b.position[1] - b.direction[1] + 1);
  }
  for (const p of frame.pings ?? []) mark(p.position[0] - 3, p.position[1] - 3, p.position[0] + 4, p.position[1] + 2);
  // The zones' points near the top of each disc; crosses where bots died in the last turns;
  // damage and heal numbers beside the bodies (here: beside every bot).
  for (const z of frames[0].zones) mark(z.position[0] - 3, z.position[1] - z.radius, z.position[0] + 3, z.position[1] - z.radius + 3);
  const index = frames.indexOf(frame);
  for (let i = Math.max(1, index - 3); i <= index; i++) {
    const present = new Set(frames[i].bots.map((b) => b.bot_id));
    for (const b of frames[i - 1].bots) if (!present.has(b.bot_id)) mark(b.position[0] - 2, b.position[1] - 2, b.position[0] + 2, b.position[1] + 2);
  }
  for (const b of frame.bots) mark(b.position[0] + 2, b.position[1] - 3, b.position[0] + 5, b.position[1] - 1);
  return busy;
}

// The player with strictly more bots than any other touching the zone's disc, or -1.
function zoneOwner(zone, bots) {
  const counts = new Map();
  const [zx, zy] = zone.position;
  for (const bot of bots) {
    const [x, y] = bot.position;
    let inside = false;
    for (let dx = -1; dx <= 1; dx++) for (let dy = -1; dy <= 1; dy++) inside ||= (x + dx - zx) ** 2 + (y + dy - zy) ** 2 <= zone.radius ** 2;
    if (inside) counts.set(bot.player, (counts.get(bot.player) ?? 0) + 1);
  }
  const best = Math.max(0, ...counts.values());
  const leaders = [...counts].filter(([, n]) => n === best);
  return leaders.length === 1 ? leaders[0][0] : -1;
}

const blend = (under, over, alpha) => under.map((v, i) => Math.round(v * (1 - alpha) + over[i] * alpha));

// Compares the board with a frame: map cells of every tile type show that type's colour, cells
// well inside one zone show it tinted with the colour of the zone's controller, and every bot's
// body shows its player's colour.
async function checkBoard(page, frame, tileTypes) {
  const map = frames[0].map;
  const zones = frames[0].zones;
  const busy = busyCells(frame);
  const { tiles: colours, players } = await page.evaluate(() => ({
    tiles: window.gridarenaViewer.tileColours,
    players: Array.from({ length: 16 }, (_, i) => window.gridarenaViewer.playerColour(i)),
  }));
  // Zones are scored before the bots move: at the cells of the frame before, or at the spawn cell
  // for a bot that entered the map in this turn.
  const index = frames.indexOf(frame);
  const spawn = new Map(frames[0].bots.map((b) => [b.bot_id, b.position]));
  const before = new Map((index > 0 ? frames[index - 1].bots : []).map((b) => [b.bot_id, b.position]));
  const scored = index <= 0 ? frame.bots : frame.bots.map((b) => ({ ...b, position: before.get(b.bot_id) ?? spawn.get(b.bot_id) ?? b.position }));
  const owners = zones.map((z) => zoneOwner(z, scored));
  const seen = new Map();
  let zoneCells = 0;
  for (let y = 0; y < map.height; y++) {
    for (let x = 0; x < map.width; x++) {
      if (busy.has(`${x},${y}`)) continue;
      const type = map.tiles[y][x].type;
      const d2 = zones.map((z) => (x - z.position[0]) ** 2 + (y - z.position[1]) ** 2);
      const near = d2.filter((d, i) => d <= (zones[i].radius + 1.5) ** 2).length;
      let expected;
      if (near === 0) {
        if ((seen.get(type) ?? 0) >= 6) continue;
        seen.set(type, (seen.get(type) ?? 0) + 1);
        expected = colours[type];
      } else {
        const i = d2.findIndex((d, k) => d <= (zones[k].radius - 1) ** 2);
        if (near !== 1 || i < 0 || zoneCells >= 12) continue;
        zoneCells += 1;
        expected = owners[i] >= 0 ? blend(colours[type], players[owners[i]], 0.2) : blend(colours[type], [200, 200, 200], 0.08);
      }
      const got = await pixelAt(page, x, y);
      assert.ok(close(got, expected, 3), `cell ${x},${y} (tile ${type}, zones near ${near}): drew ${got}, expected ${expected}`);
    }
  }
  for (const type of tileTypes) assert.ok(seen.has(type), `tile type ${type} was checked`);
  let checked = 0;
  for (const bot of frame.bots) {
    const [x, y] = bot.position;
    const crowded = (frame.bullets ?? []).some((b) => Math.abs(b.position[0] - x) < 4 && Math.abs(b.position[1] - y) < 4) ||
      (frame.pings ?? []).some((p) => Math.abs(p.position[0] - x) < 4 && Math.abs(p.position[1] - y) < 4);
    if (crowded) continue;
    // The cells left and right of the centre: clear of the class letter and the health bar, and
    // inside the body whatever its team's shape.
    for (const [cx, cy] of [[x - 1, y], [x + 1, y]]) {
      const got = await pixelAt(page, cx, cy);
      assert.ok(close(got, players[bot.player], 2), `${bot.name} at ${cx},${cy}: drew ${got}, expected ${players[bot.player]}`);
    }
    checked += 1;
  }
  return { bots: checked, zoneCells };
}

const scoreboard = (page) =>
  page.$$eval("#scoreboard td.score", (cells) => Object.fromEntries(cells.map((c) => [c.dataset.player, Number(c.textContent)])));

// UI changes show on the next animation frame: wait for the text, then compare it.
async function textOf(page, selector, expected) {
  try {
    await page.waitForFunction(([sel, want]) => document.querySelector(sel)?.textContent === want, [selector, expected]);
  } catch {
    throw new Error(`${selector} does not read ${JSON.stringify(expected)} but ${JSON.stringify(await page.textContent(selector))}`);
  }
  return page.textContent(selector);
}

// A change shows on the page's next animation frame, however late that comes on a busy machine:
// this reads what the page shows until it is what is expected (for as long as Playwright's own
// waits), then compares, so that a failure says what the page showed.
async function shows(read, expected, message) {
  const until = Date.now() + 30000;
  let got = await read();
  while (!isDeepStrictEqual(got, expected) && Date.now() < until) {
    await new Promise((resolve) => setTimeout(resolve, 25));
    got = await read();
  }
  assert.deepEqual(got, expected, message);
}

const scoresOf = (frame) => Object.fromEntries((frame.players ?? []).map((p) => [p.name, p.score.final_score]));

test("the board and the scoreboard show the frame of a real match, and scrubbing shows any turn", async () => {
  const view = await startView([run]);
  const page = await browser.newPage();
  try {
    await page.goto(view.url);
    await waitReady(page);
    assert.equal(await page.evaluate(() => window.gridarenaViewer.frameCount), TURNS + 1);
    assert.equal(await page.evaluate(() => window.gridarenaViewer.threaded), true, "parsed in a worker");
    // Debug drawings may cross any cell: switch them off for every player with the scoreboard.
    for (const box of await page.$$("#scoreboard input[type=checkbox]")) await box.uncheck();

    assert.equal(await textOf(page, "#turn-label", "start"), "start");
    let checked = await checkBoard(page, frames[0], [0, 1, 3, 4]);
    assert.ok(checked.bots >= 2, "bots of the opening frame were checked");
    assert.ok(checked.zoneCells >= 4, "cells inside zones were checked");

    // The timeline: frame 31 is the frame of turn 30.
    await page.locator("#timeline").fill("31");
    assert.equal(await textOf(page, "#turn-label", `30 / ${TURNS - 1}`), `30 / ${TURNS - 1}`);
    assert.equal(await page.evaluate(() => window.gridarenaViewer.index), 31);
    await drawn(page);
    checked = await checkBoard(page, frames[31], [0, 1]);
    assert.ok(checked.bots >= 1);
    assert.deepEqual(await scoreboard(page), scoresOf(frames[31]));

    // Keys: End, one back, Home, one forward.
    const steps = [["End", `${TURNS - 1} / ${TURNS - 1}`, TURNS], ["ArrowLeft", `${TURNS - 2} / ${TURNS - 1}`, TURNS - 1],
      ["Home", "start", 0], ["ArrowRight", `0 / ${TURNS - 1}`, 1]];
    for (const [key, label, index] of steps) {
      await page.keyboard.press(key);
      await page.waitForFunction((i) => window.gridarenaViewer.index === i, index);
      assert.equal(await textOf(page, "#turn-label", label), label, key);
    }
    await page.keyboard.press("End");
    await drawn(page);
    const results = JSON.parse(fs.readFileSync(path.join(run, "results.json"), "utf8"));
    const final = Object.fromEntries(results.players.map((p) => [p.name, p.score]));
    await shows(() => scoreboard(page), scoresOf(frames[TURNS]));
    assert.deepEqual(await scoreboard(page), final, "the last frame's scores are the match's results");
    const order = await page.$$eval("#scoreboard tr", (rows) => rows.map((r) => r.dataset.player));
    assert.deepEqual(order, [...results.players].sort((a, b) => b.score - a.score || (a.name < b.name ? -1 : 1)).map((p) => p.name));

    // A click on the score chart jumps to the turn under it: here three quarters along the turn
    // axis, which runs from the score labels to 6 px before the right edge.
    const chart = await page.locator("#chart").boundingBox();
    const axis = await page.evaluate(() => window.gridarenaViewer.app.chart.layout().left / (window.devicePixelRatio || 1));
    await page.mouse.click(chart.x + axis + (chart.width - axis - 6) * 0.75, chart.y + chart.height / 2);
    await page.waitForFunction((i) => window.gridarenaViewer.index === i, Math.round(TURNS * 0.75));

    // [ and ] step through the speeds.
    await page.keyboard.press("]");
    assert.equal(await page.$eval("#speed", (s) => s.value), "10");
    await page.keyboard.press("[");
    await page.keyboard.press("[");
    assert.equal(await page.$eval("#speed", (s) => s.value), "2");
    await page.keyboard.press("]");

    // Space plays from the start and pauses again.
    await page.keyboard.press("Home");
    await page.keyboard.press(" ");
    await page.waitForFunction(() => window.gridarenaViewer.index >= 3);
    await page.keyboard.press(" ");
    const paused = await page.evaluate(() => window.gridarenaViewer.index);
    await page.waitForTimeout(400);
    assert.equal(await page.evaluate(() => window.gridarenaViewer.index), paused);

    // Playing at one turn a second, a page stalled for 2.5 s (a hidden tab, a long task) goes on
    // from where it was instead of jumping over the turns of the stall.
    const advanced = await page.evaluate(async () => {
      const { app } = window.gridarenaViewer;
      const speed = document.getElementById("speed");
      speed.value = "1";
      speed.dispatchEvent(new Event("change"));
      const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      app.seek(0);
      app.playback.toggle();
      await frames();
      const before = app.index;
      for (const until = performance.now() + 2500; performance.now() < until;);
      await frames();
      const after = app.index;
      app.playback.toggle();
      return after - before;
    });
    assert.ok(advanced <= 1, `${advanced} turns skipped`);
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
    await view.stop();
  }
});

// The lines of one turn of a server log, split here independently of the viewer.
function logTurn(text, turn) {
  const parts = text.split(/\n\n Turn (\d+)\n\n/);
  for (let i = 1; i < parts.length; i += 2) {
    if (Number(parts[i]) === turn) return parts[i + 1].split("\n").filter((l) => l !== "");
  }
  return [];
}

// The entries of one turn in a bot's transcript, as header line and content lines.
function transcriptTurn(text, turn) {
  const entries = [];
  for (const line of text.split("\n")) {
    const header = /^### turn (\d+) (.*)$/.exec(line);
    if (header) entries.push({ turn: Number(header[1]), head: `### ${header[2]}`, lines: [] });
    else if (line.startsWith("|")) entries.at(-1).lines.push(line.slice(2));
  }
  return entries.filter((e) => e.turn === turn).map(({ head, lines }) => ({ head, lines }));
}

// The exchange the bot panel shows, in the same shape.
const shownExchange = (page) =>
  page.$$eval("#bot-io .entry", (entries) => entries.map((entry) => {
    const text = entry.querySelector("pre").textContent;
    return { head: (entry.querySelector("summary")?.firstChild ?? entry.querySelector(".head")).textContent, lines: text === "" ? [] : text.split("\n") };
  }));

test("clicking a bot shows its details, its exchange of the turn and marks its log lines", async () => {
  const view = await startView([run]);
  const page = await browser.newPage();
  try {
    await page.goto(view.url);
    await waitReady(page);
    const index = 25;
    const frame = frames[index];
    const turn = frame.turn;
    await page.evaluate((i) => window.gridarenaViewer.seek(i), index);
    await page.waitForFunction(() => !document.querySelector("#log li.empty"));
    const log = fs.readFileSync(path.join(run, "server.log"), "utf8");
    assert.deepEqual(await page.$$eval("#log li", (items) => items.map((li) => li.textContent)), logTurn(log, turn));

    const bot = frame.bots[frame.bots.length - 1];
    const box = await page.locator("#board").boundingBox();
    const centre = await page.evaluate(([x, y]) => window.gridarenaViewer.cellCentre(x, y), bot.position);
    await page.mouse.click(box.x + centre.x, box.y + centre.y);
    await page.waitForFunction(() => !document.getElementById("bot-body").hidden);
    assert.equal(await page.textContent("#bot-name"), bot.name);
    const details = await page.$$eval("#bot-details dd", (dd) => dd.map((d) => d.textContent));
    const maxHealth = { ShooterBot: 15, HealerBot: 20, BomberBot: 12, MinerBot: 26 }[bot.class];
    assert.deepEqual(details, [bot.class, bot.name.replace(/_\d+$/, ""), `${bot.health} / ${maxHealth}`,
      { 0: "ready", 1: "1 turn" }[bot.shoot_cooldown] ?? `${bot.shoot_cooldown} turns`, `${bot.position[0]}, ${bot.position[1]}`,
      `${bot.vision_range} cells`, String(bot.bot_id)]);

    const marked = await page.$$eval("#log li.selected", (items) => items.map((li) => li.textContent));
    const own = logTurn(log, turn).filter((l) => l.startsWith(`Bot ${bot.name} `));
    assert.ok(own.length >= 1);
    assert.deepEqual(marked.filter((l) => l.startsWith("Bot ")), own);

    // The exchange reads in the order it happened: the message received, then the answer. The
    // long message is folded so the answer is in sight; unfolded, it stays so on the next turn.
    await page.waitForFunction(() => /received TURN/.test(document.getElementById("bot-io").textContent));
    const transcript = fs.readFileSync(path.join(run, "bots", `${bot.name}.io`), "utf8");
    const expected = transcriptTurn(transcript, turn);
    assert.deepEqual(expected.map((e) => e.head.replace(/[\d.]+ ms$/, "")), ["### received TURN", "### answered in "]);
    assert.equal(expected[0].lines[0], `TURN ${turn}`);
    assert.deepEqual(await shownExchange(page), expected);
    assert.equal(await page.isVisible("#bot-io details.received pre"), false);
    assert.equal(await page.isVisible("#bot-io .entry:not(.received) pre"), true);
    await page.click("#bot-io summary");
    await page.keyboard.press("ArrowRight");
    await page.waitForFunction((t) => document.querySelector("#bot-io summary")?.textContent.includes("received TURN") &&
      document.querySelector("#bot-io pre")?.textContent.startsWith(`TURN ${t}\n`), turn + 1);
    assert.deepEqual(await shownExchange(page), transcriptTurn(transcript, turn + 1));
    assert.equal(await page.isVisible("#bot-io details.received pre"), true);
    await page.keyboard.press("ArrowLeft");

    // Its vision disc is drawn: the ring at vision range, on the side towards the middle of the map,
    // appears when the bot is selected and goes when it is not.
    const ringWindow = () => page.evaluate(([x, y, r]) => {
      const v = window.gridarenaViewer;
      const canvas = document.getElementById("board");
      const a = v.cellCentre(x, y);
      const scale = v.cellCentre(x + 1, y).x - a.x;
      const inside = ([px, py]) => px > 10 && py > 10 && px < canvas.width - 10 && py < canvas.height - 10;
      const [px, py] = [[a.x + r * scale, a.y], [a.x - r * scale, a.y], [a.x, a.y + r * scale], [a.x, a.y - r * scale]].find(inside);
      return Array.from(canvas.getContext("2d").getImageData(Math.round(px) - 7, Math.round(py) - 7, 15, 15).data);
    }, [...bot.position, bot.vision_range]);
    await shot(page, "mid-match.png");
    // Zoomed out so that the whole disc is on the canvas.
    const cellSize = () => page.evaluate(() => window.gridarenaViewer.cellCentre(1, 0).x - window.gridarenaViewer.cellCentre(0, 0).x);
    const before = await cellSize();
    for (let i = 0; i < 3; i++) await page.click("#zoom-out");
    assert.ok(Math.abs((await cellSize()) - before * 0.8 ** 3) < 1e-6, "each click zooms out by a fifth");
    await drawn(page);
    const selectedRing = await ringWindow();
    await page.evaluate(() => window.gridarenaViewer.select(null));
    const plain = await ringWindow();
    assert.ok(selectedRing.some((v, i) => Math.abs(v - plain[i]) > 40), "the vision ring is drawn for the selected bot");
    await page.evaluate((id) => window.gridarenaViewer.select(id), bot.bot_id);
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => document.getElementById("bot-body").hidden);
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
    await view.stop();
  }
});

async function shot(page, name) {
  const file = path.join(artifactsDir(), name);
  await page.screenshot({ path: file });
  return file;
}

test("an exported file opens from disk and shows the match", async () => {
  const out = path.join(tempDir("export"), "match.html");
  const result = spawnSync(gridarena(), ["view", run, "--export", out], { encoding: "utf8" });
  assert.equal(result.status, 0, result.stderr);
  const page = await browser.newPage();
  try {
    await page.goto(pathToFileURL(out).href);
    await waitReady(page);
    assert.equal(await page.evaluate(() => window.gridarenaViewer.frameCount), TURNS + 1);
    for (const box of await page.$$("#scoreboard input[type=checkbox]")) await box.uncheck();
    await page.evaluate(() => window.gridarenaViewer.seek(40));
    assert.ok((await checkBoard(page, frames[40], [0, 1])).bots >= 1);
    assert.deepEqual(await scoreboard(page), scoresOf(frames[40]));
    await page.waitForFunction(() => document.querySelectorAll("#log li:not(.empty)").length > 0);
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
  }
});

test("replays load from a gzip file, from a URL and from the file picker", async () => {
  const packed = tempDir("gz");
  fs.writeFileSync(path.join(packed, "replay.jsonl.gz"), gzipSync(fs.readFileSync(path.join(run, "replay.jsonl"))));
  const view = await startView([packed]);
  const page = await browser.newPage();
  try {
    await page.goto(view.url);
    await waitReady(page);
    assert.equal(await page.evaluate(() => window.gridarenaViewer.frameCount), TURNS + 1);

    // ?replay= names any URL; here the same server's replay.
    await page.goto(`${view.url}?replay=${encodeURIComponent(`${view.url}api/replay`)}`);
    await waitReady(page);
    assert.equal(await page.evaluate(() => window.gridarenaViewer.frameCount), TURNS + 1);

    const fixture = tempDir("picked");
    const written = writeFixtureRun(fixture);
    await page.setInputFiles("#file-input", [path.join(fixture, "replay.jsonl"), path.join(fixture, "server.log")]);
    await page.waitForFunction((n) => window.gridarenaViewer.frameCount === n, written.length);
    await page.waitForFunction(() => document.querySelectorAll("#log li:not(.empty)").length > 0);
    assert.equal(await page.textContent("#title"), "replay.jsonl");
    assert.equal(await page.$eval("#log li", (li) => li.textContent), "Seed: 7");

    // A broken file is reported and the page keeps working.
    const broken = path.join(fixture, "broken.jsonl");
    fs.writeFileSync(broken, "not a frame\n");
    await page.setInputFiles("#file-input", broken);
    await page.waitForFunction(() => /cannot load the replay/.test(document.getElementById("status").textContent));
    assert.equal(await page.evaluate(() => window.gridarenaViewer.frameCount), written.length, "the replay on show stays");
    assert.equal(await page.textContent("#title"), "replay.jsonl");
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
    await view.stop();
  }
});

test("gridarena run --live: the page receives frames while the match runs", async () => {
  const dir = tempDir("live");
  // About nine seconds of match once it goes on: time enough to pause it again.
  const slow = writeSlowBot(dir, 150);
  const out = path.join(dir, "run");
  const turns = 60;
  const players = [`slow:1=python3 ${slow}`, `alice:2=python3 ${path.join(repo, "kits/python/examples/hunter.py")}`];
  const match = startAndWait([...matchArgs(out, { turns, seed: 21, players }), "--live", "--live-delay", "50"], /Live viewer: (http:\/\/127\.0\.0\.1:\d+\/)\n/);
  const url = (await match.matched)[1];
  // Held before a page is there: the match plays its opening frame for the first page, then waits.
  const control = (action) => fetch(`${url}api/live/control?action=${action}`, { method: "POST", headers: { "X-Gridarena": "control" } });
  assert.deepEqual((await (await control("pause")).json()).paused, true);
  const page = await browser.newPage();
  const frameCount = () => page.evaluate(() => window.gridarenaViewer.frameCount);
  // A frame that should not come gets this long to show up; one that should, as long as it takes.
  const settle = () => page.waitForTimeout(700);
  try {
    await page.goto(url);
    await page.waitForFunction(() => window.gridarenaViewer.frameCount === 1);
    await textOf(page, "#live-pause", "Resume match");
    await settle();
    assert.equal(await frameCount(), 1, "held at the opening frame");
    // Step lets one turn through: its frame reaches the page while the match is held.
    for (const expected of [2, 3]) {
      await page.click("#live-step");
      await page.waitForFunction((n) => window.gridarenaViewer.frameCount === n, expected);
      await settle();
      assert.equal(await frameCount(), expected, "one turn a step");
    }
    // The server log follows the match too: the lines of a turn played show while it is held.
    await page.waitForFunction(() => document.querySelector("#log li:not(.empty)") !== null);
    assert.equal(await page.evaluate(() => window.gridarenaViewer.app.live.ended), false);
    // The selected bot follows along: its exchange of the turn shown comes from its transcript.
    const hunter = await page.evaluate(() => window.gridarenaViewer.frame.bots.find((b) => b.name === "alice_1").id);
    await page.evaluate((id) => window.gridarenaViewer.select(id), hunter);
    await shot(page, "live-paused.png");
    // Resume lets the match go on; Pause holds it again once the turn in play is over.
    await page.click("#live-pause");
    await page.waitForFunction(() => window.gridarenaViewer.frameCount > 6);
    await page.click("#live-pause");
    await textOf(page, "#live-pause", "Resume match");
    const held = await frameCount();
    await settle();
    assert.ok(await frameCount() <= held + 1, "paused after the turn in play");
    await page.click("#live-pause");
    await page.waitForFunction(() => /match over/.test(document.getElementById("status").textContent), null, { timeout: 60000 });
    assert.match(await page.textContent("#status"), new RegExp(`the run is in ${out.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}`));
    // The run is still served: a bot not opened during the match shows its exchanges.
    await drawn(page);
    const slowBot = await page.evaluate(() => window.gridarenaViewer.frame.bots.find((b) => b.name === "slow_1").id);
    await page.evaluate((id) => window.gridarenaViewer.select(id), slowBot);
    await page.waitForFunction((t) => document.getElementById("bot-io").textContent.includes(`TURN ${t}`), turns - 1);
    await shot(page, "live-over.png");
    match.child.kill("SIGINT");
    assert.equal((await match.exited).code, 0);
    assert.equal(await page.evaluate(() => window.gridarenaViewer.frameCount), turns + 1);
    const last = JSON.parse(frameLines(out).at(-1));
    assert.equal(await page.evaluate(() => window.gridarenaViewer.index), turns, "a page at the newest frame stays there");
    await shows(() => scoreboard(page), scoresOf(last));
    // The last turn's log and exchange were fetched before the runner stopped serving.
    const log = fs.readFileSync(path.join(out, "server.log"), "utf8");
    await shows(() => page.$$eval("#log li", (items) => items.map((li) => li.textContent)), logTurn(log, turns - 1));
    await page.waitForFunction((t) => document.getElementById("bot-io").textContent.includes(`TURN ${t}`), turns - 1);
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
  }
});

test("a live page follows the match after a reload; every page hears of a pause, which lapses when the pausing page closes", async () => {
  const dir = tempDir("live-shared");
  const slow = writeSlowBot(dir, 150);
  const out = path.join(dir, "run");
  const players = [`slow:1=python3 ${slow}`, `alice:1=python3 ${path.join(repo, "kits/python/examples/hunter.py")}`];
  const match = startAndWait([...matchArgs(out, { turns: 400, seed: 8, players }), "--live", "--live-delay", "30"], /Live viewer: (http:\/\/127\.0\.0\.1:\d+\/)\n/);
  const url = (await match.matched)[1];
  const a = await browser.newPage();
  const b = await browser.newPage();
  const count = (page) => page.evaluate(() => window.gridarenaViewer.frameCount);
  // Following: the newest frame is on show while more come in.
  const follows = async (page, beyond) => {
    await page.waitForFunction((n) => {
      const v = window.gridarenaViewer;
      return v.frameCount > n && v.index === v.frameCount - 1;
    }, beyond, { timeout: 30000 });
  };
  try {
    await a.goto(url);
    await follows(a, 3);
    assert.doesNotMatch(a.url(), /turn=/, "the address names no turn while the page follows");
    await a.reload();
    await follows(a, await count(a));
    await follows(a, (await count(a)) + 2);

    // A step back: the address names the turn, and "Back to live" follows again.
    await a.keyboard.press("ArrowLeft");
    await a.waitForSelector("#back-to-live", { state: "visible" });
    await a.waitForFunction(() => /turn=\d+/.test(location.hash));
    await a.click("#back-to-live");
    await follows(a, await count(a));
    await a.waitForSelector("#back-to-live", { state: "hidden" });

    // A pause from one page reaches the other, and so does the resume from there.
    await b.goto(url);
    await follows(b, 3);
    await a.click("#live-pause");
    await b.waitForFunction(() => document.getElementById("live-pause").textContent === "Resume match");
    await b.click("#live-pause");
    await a.waitForFunction(() => document.getElementById("live-pause").textContent === "Pause match");

    // Paused by a page that then goes: the pause lapses, the other page is told and the match
    // goes on.
    await a.click("#live-pause");
    await b.waitForFunction(() => document.getElementById("live-pause").textContent === "Resume match");
    const held = await count(b);
    await a.close();
    await b.waitForFunction(() => /the pause lapsed/.test(document.getElementById("status").textContent), null, { timeout: 20000 });
    assert.equal(await b.textContent("#live-pause"), "Pause match");
    await follows(b, held + 2);
    await shot(b, "live-lapsed.png");
    assert.deepEqual(b.errors, []);
  } finally {
    if (!a.isClosed()) await a.close();
    await b.close();
  }
  match.child.kill("SIGINT");
  const ended = await match.exited;
  assert.match(ended.stderr, /the pause lapsed: no page that paused the match is open any more/);
});

test("a live page whose stream the viewer refuses says so instead of waiting for ever", async () => {
  const dir = tempDir("refused");
  const slow = writeSlowBot(dir, 0);
  const out = path.join(dir, "run");
  const match = startAndWait([...matchArgs(out, { turns: 5, seed: 4, players: [`slow:1=python3 ${slow}`] }), "--live", "--live-delay", "0"],
    /Live viewer: (http:\/\/127\.0\.0\.1:(\d+)\/)\n/);
  const [, url, port] = await match.matched;
  const control = (action) => fetch(`${url}api/live/control?action=${action}`, { method: "POST", headers: { "X-Gridarena": "control" } });
  assert.equal((await control("pause")).status, 200);
  // Other clients hold every stream the viewer serves at once.
  const held = [];
  for (;;) {
    const socket = net.connect(Number(port), "127.0.0.1");
    socket.on("error", () => {});
    const answer = await new Promise((resolve) => {
      let text = "";
      socket.on("data", (d) => { text += d; if (/\r\n\r\n/.test(text)) resolve(text); });
      socket.write(`GET /api/live HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`);
    });
    if (!answer.startsWith("HTTP/1.1 200")) { socket.destroy(); break; }
    held.push(socket);
    assert.ok(held.length <= 64, "the viewer bounds its streams");
  }
  const page = await browser.newPage();
  try {
    await page.goto(url);
    await page.waitForFunction(() => /refused this page's stream/.test(document.getElementById("status").textContent));
    await shot(page, "live-refused.png");
    // Once a place is free, reloading the page gets the match: as soon as the viewer has seen the
    // place go, which a busy machine may delay past the first reload.
    held.pop().destroy();
    for (let got = "refused"; got === "refused";) {
      await page.reload();
      got = await (await page.waitForFunction(() => (window.gridarenaViewer?.frameCount > 0 ? "frames"
        : /refused this page's stream/.test(document.getElementById("status").textContent) ? "refused" : null))).jsonValue();
    }
    assert.equal((await control("resume")).status, 200);
    await page.waitForFunction(() => /match over/.test(document.getElementById("status").textContent), null, { timeout: 30000 });
  } finally {
    await page.close();
    for (const socket of held) socket.destroy();
  }
  match.child.kill("SIGINT");
  assert.equal((await match.exited).code, 0);
});

test("a four-player match on a large map, mid-match with a bot followed", async () => {
  const dir = tempDir("four");
  const kit = (name) => `python3 ${path.join(repo, "kits/python/examples", `${name}.py`)}`;
  const players = [`alice:2=${kit("hunter")}`, `bob:2=${kit("squad")}`, `carol:2=${kit("zone_keeper")}`, `dave:2=${kit("random_bot")}`];
  const out = path.join(dir, "run");
  const args = matchArgs(out, { turns: 90, seed: 5, players });
  args[args.indexOf("--map") + 1] = path.join(repo, "maps", "arena4.bmp");
  const result = spawnSync(gridarena(), args, { encoding: "utf8", timeout: 120000 });
  assert.equal(result.status, 0, result.stderr);
  const four = frameLines(out).map((line) => JSON.parse(line));
  const view = await startView([out]);
  const page = await browser.newPage();
  // Tall enough to show the server log under the selected bot's panel.
  await page.setViewportSize({ width: 1400, height: 1040 });
  try {
    await page.goto(view.url);
    await waitReady(page);
    assert.equal(await page.evaluate(() => window.gridarenaViewer.frameCount), 91);
    const index = 55;
    await page.evaluate((i) => window.gridarenaViewer.seek(i), index);
    assert.deepEqual(await scoreboard(page), scoresOf(four[index]));
    assert.equal((await page.$$("#scoreboard tr")).length, 4);
    const bot = four[index].bots.find((b) => b.name.startsWith("bob")) ?? four[index].bots[0];
    await page.evaluate((id) => window.gridarenaViewer.select(id), bot.bot_id);
    await page.keyboard.press("f");
    await drawn(page);
    // Followed: the bot sits in the middle of the board.
    const offset = await page.evaluate(([x, y]) => {
      const c = document.getElementById("board");
      const p = window.gridarenaViewer.cellCentre(x, y);
      return [p.x - c.width / 2, p.y - c.height / 2];
    }, bot.position);
    assert.ok(Math.abs(offset[0]) < 1 && Math.abs(offset[1]) < 1, `followed bot at ${offset} from the middle`);
    assert.equal(await page.isChecked("#follow"), true);
    // With Shift (or Caps Lock) the key reads F: the same key.
    await page.keyboard.press("Shift+F");
    assert.equal(await page.isChecked("#follow"), false);
    await page.click("#zoom-fit");
    await page.waitForFunction(() => document.querySelectorAll("#log li:not(.empty)").length > 0);
    await drawn(page);
    const file = await shot(page, "four-players.png");
    if (process.env.GRIDARENA_UPDATE_SCREENSHOT) fs.copyFileSync(file, path.join(repo, "viewer", "docs", "screenshot.png"));
    // The spectator's view of the same moment: where the bots have been, and the events.
    await page.keyboard.press("Escape");
    await page.selectOption("#heatmap", "presence");
    await page.keyboard.press("3");
    await page.waitForFunction(() => document.querySelectorAll("#events .event").length > 0);
    await drawn(page);
    const spectator = await shot(page, "four-players-watching.png");
    if (process.env.GRIDARENA_UPDATE_SCREENSHOT) fs.copyFileSync(spectator, path.join(repo, "viewer", "docs", "watching.png"));
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
    await view.stop();
  }
});

test("debug drawings, pings and explosions are drawn where the frame puts them", async () => {
  const dir = tempDir("drawings");
  writeFixtureRun(dir);
  const view = await startView([dir]);
  const page = await browser.newPage();
  try {
    await page.goto(view.url);
    await waitReady(page);
    const blue = await page.evaluate(() => window.gridarenaViewer.playerColour(1));
    await page.evaluate(() => window.gridarenaViewer.seek(1));
    // Float positions map like cells: a whole coordinate is the centre of its cell.
    // alice_1's dot at (10.5, 7) in #00ff00 and bob_1's line from (16, 2) to (10, 5) in #ff8000.
    assert.deepEqual(await pixelAt(page, 10.5, 7), [0, 255, 0]);
    assert.deepEqual(await pixelAt(page, 13, 3.5), [255, 128, 0]);
    // bob_1's ping at (12, 5): a ring in bob's colour.
    assert.ok(close(await pixelAt(page, 12.6, 5), blue, 2));

    // Hiding alice's drawings removes the dot; selecting alice_1 shows its own drawings again.
    const aliceBox = page.locator('#scoreboard tr[data-player="alice"] input[type=checkbox]');
    await aliceBox.uncheck();
    await drawn(page);
    assert.notDeepEqual(await pixelAt(page, 10.5, 7), [0, 255, 0]);
    assert.deepEqual(await pixelAt(page, 13, 3.5), [255, 128, 0], "bob's drawings stay");
    await page.evaluate(() => window.gridarenaViewer.select(0));
    assert.deepEqual(await pixelAt(page, 10.5, 7), [0, 255, 0]);
    await page.evaluate(() => window.gridarenaViewer.select(null));

    // The bomb stops at (8, 6) in frame 2: its blast covers the cells around it, orange.
    await page.evaluate(() => window.gridarenaViewer.seek(2));
    const blast = await pixelAt(page, 7, 7);
    await page.evaluate(() => window.gridarenaViewer.seek(3));
    const after = await pixelAt(page, 7, 7);
    assert.ok(blast[0] > blast[1] + 40 && blast[1] > blast[2] + 40, `blast drawn orange: ${blast}`);
    assert.notDeepEqual(blast, after, "the blast is gone a turn later");

    // The log of turn 3 says alice_1 failed to move: a red badge on its body's upper right
    // corner, and its tooltip tells why. Nothing went wrong for it in turn 2.
    await page.waitForFunction(() => document.querySelectorAll("#log li:not(.empty)").length > 0);
    const badge = () => pixelAt(page, 7.25, 1.7);
    await page.evaluate(() => window.gridarenaViewer.seek(4));
    assert.ok(close(await badge(), [255, 90, 79], 2), `badge drawn: ${await badge()}`);
    await page.evaluate(() => window.gridarenaViewer.seek(3));
    assert.ok(!close(await badge(), [255, 90, 79], 2), "no badge where nothing went wrong");
    await page.evaluate(() => window.gridarenaViewer.seek(4));
    // The last frame brings up the results: out of the way.
    await page.click("#results-close");
    const board = await page.locator("#board").boundingBox();
    const body = await page.evaluate(() => window.gridarenaViewer.cellCentre(6, 3));
    await page.mouse.move(board.x + body.x, board.y + body.y);
    await page.waitForFunction(() => !document.getElementById("tooltip").hidden);
    assert.deepEqual((await page.textContent("#tooltip")).split("\n"),
      ["alice_1 · ShooterBot · alice · health 15/15 · cooldown 1", "Bot alice_1 failed to move: blocked by another bot"]);
    await page.mouse.move(0, 0);

    // Two overlapping zones held by one player tint the cells they share once, like one zone.
    const twin = fixtureFrames();
    twin[0].zones = [{ position: [10, 5], radius: 7 }, { position: [11, 5], radius: 7 }];
    // And bob pings alice_1 itself: the ring shows over the body it marks.
    twin[1].pings.push({ position: [4, 2], value: 5, bot: 2, player: 1 });
    const file = path.join(dir, "twin.jsonl");
    fs.writeFileSync(file, twin.map((f) => JSON.stringify(f)).join("\n") + "\n");
    await page.setInputFiles("#file-input", file);
    await page.waitForFunction(() => document.getElementById("title").textContent === "twin.jsonl");
    await page.evaluate(() => window.gridarenaViewer.seek(1));
    const { empty, red } = await page.evaluate(() => ({ empty: window.gridarenaViewer.tileColours[0], red: window.gridarenaViewer.playerColour(0) }));
    assert.ok(close(await pixelAt(page, 10, 1), blend(empty, red, 0.2), 3), "a shared cell is tinted once");
    assert.ok(close(await pixelAt(page, 4.6, 2), blue, 2), "a ping on a bot is drawn over it");
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
    await view.stop();
  }
});

test("the bare viewer opened from disk plays a replay that is picked or dropped on it", async () => {
  const out = path.join(tempDir("bare"), "viewer.html");
  const result = spawnSync(gridarena(), ["view", "--export", out], { encoding: "utf8" });
  assert.equal(result.status, 0, result.stderr);
  const page = await browser.newPage();
  try {
    await page.goto(pathToFileURL(out).href);
    await waitReady(page);
    assert.equal(await page.evaluate(() => window.gridarenaViewer.frameCount), 0);
    assert.equal(await page.isVisible("#drop-hint"), true);

    await page.setInputFiles("#file-input", path.join(run, "replay.jsonl"));
    await page.waitForFunction((n) => window.gridarenaViewer.frameCount === n, TURNS + 1);
    assert.equal(await page.isVisible("#drop-hint"), false);

    // Everything of a run folder dropped at once, the files that are neither replay nor server
    // log first: the replay, the server log and the transcripts are still told apart.
    const fixture = tempDir("dropped");
    const written = writeFixtureRun(fixture);
    const read = (name) => fs.readFileSync(path.join(fixture, name), "utf8");
    const dropped = [["results.json", '{"seed": 7}'], ["match.json", '{"turns": 3}'], ["alice_1.log", "thinking...\n"],
      ["alice_1.io", read("bots/alice_1.io")], ["replay.jsonl", read("replay.jsonl")], ["server.log", read("server.log")]];
    const dataTransfer = await page.evaluateHandle((files) => {
      const transfer = new DataTransfer();
      for (const [name, text] of files) transfer.items.add(new File([text], name));
      return transfer;
    }, dropped);
    await page.dispatchEvent("#stage", "drop", { dataTransfer });
    await page.waitForFunction((n) => window.gridarenaViewer.frameCount === n, written.length);
    assert.equal(await page.textContent("#title"), "replay.jsonl");
    await page.waitForFunction(() => document.querySelector("#log li")?.textContent === "Seed: 7");
    await page.evaluate(() => window.gridarenaViewer.seek(3));
    assert.deepEqual(await scoreboard(page), { alice: 45, bob: 0 });
    await page.evaluate(() => window.gridarenaViewer.seek(2));
    await page.evaluate(() => window.gridarenaViewer.select(window.gridarenaViewer.frame.bots.find((b) => b.name === "alice_1").id));
    await page.waitForFunction(() => document.querySelector("#bot-io pre")?.textContent === "TURN 1");
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
  }
});

test("the end of a match shows the results and the match information; keys and Tab reach every control", async () => {
  const view = await startView([run]);
  const page = await browser.newPage();
  try {
    await page.goto(view.url);
    await waitReady(page);
    await page.waitForFunction(() => window.gridarenaViewer.results !== null && window.gridarenaViewer.match !== null);
    const results = JSON.parse(fs.readFileSync(path.join(run, "results.json"), "utf8"));
    assert.equal(await page.isVisible("#results"), false, "no results before the end");

    // Arriving at the last turn brings up the results: ranks, scores and every bot's status.
    await page.keyboard.press("End");
    await page.waitForSelector("#results", { state: "visible" });
    const rows = await page.$$eval("#results-body tr", (trs) => trs.map((tr) => [...tr.children].map((td) => td.textContent.trim())));
    // Bots that ended well are counted, not listed one by one.
    assert.ok(results.players.every((p) => p.bots.every((b) => b.status === "ok")));
    assert.deepEqual(rows, results.players.map((p) => [String(p.rank), p.name, String(p.score), `all ${p.bots.length} ok`]));
    await shot(page, "results.png");
    await page.keyboard.press("Escape");
    await page.waitForSelector("#results", { state: "hidden" });
    assert.equal(await page.evaluate(() => window.gridarenaViewer.index), TURNS, "closing keeps the turn");
    await page.keyboard.press("r");
    await page.waitForSelector("#results", { state: "visible" });
    await page.click("#results-close");
    await page.waitForSelector("#results", { state: "hidden" });

    // The match information of match.json.
    const match = JSON.parse(fs.readFileSync(path.join(run, "match.json"), "utf8"));
    await page.click("#match-panel summary");
    const info = Object.fromEntries(await page.$$eval("#match-info dt", (dts) => dts.map((dt) => [dt.textContent, dt.nextElementSibling.textContent])));
    assert.equal(info.map, "duel.bmp");
    assert.equal(info.seed, String(match.seed));
    assert.equal(info.turns, String(TURNS));
    assert.equal(info.alice, `2 bots: ${match.players[0].command.join(" ")}`);
    assert.match(info.versions, /^gridarena \d+\.\d+\.\d+/);

    // The tooltip of a bot at the board's right edge stays on the board.
    await page.keyboard.press("Home");
    const edge = await page.evaluate(() => {
      const v = window.gridarenaViewer;
      const bot = [...v.frame.bots].sort((a, b) => b.x - a.x)[0];
      const canvas = document.getElementById("board");
      v.app.renderer.ox += canvas.width - 6 - v.cellCentre(bot.x, bot.y).x;
      v.app.dirty = true;
      return v.cellCentre(bot.x, bot.y);
    });
    const board = await page.locator("#board").boundingBox();
    await page.mouse.move(board.x + edge.x, board.y + edge.y);
    await page.waitForSelector("#tooltip", { state: "visible" });
    const tip = await page.locator("#tooltip").boundingBox();
    assert.ok(tip.x + tip.width <= board.x + board.width + 0.5 && tip.x >= board.x, `tooltip ${JSON.stringify(tip)} inside ${JSON.stringify(board)}`);
    await shot(page, "tooltip-edge.png");
    await page.mouse.move(0, 0);

    // After a speed is chosen the keys play again, and Tab reaches "Open replay…".
    await page.selectOption("#speed", "10");
    await page.keyboard.press("ArrowRight");
    await page.waitForFunction(() => window.gridarenaViewer.index === 1);
    assert.equal(await page.evaluate(() => window.gridarenaViewer.app.speed), 10);
    await page.evaluate(() => document.activeElement.blur());
    const reached = [];
    for (let i = 0; i < 4 && reached.at(-1) !== "open-file"; i++) {
      await page.keyboard.press("Tab");
      reached.push(await page.evaluate(() => document.activeElement.id));
    }
    assert.equal(reached.at(-1), "open-file", `Tab went through ${reached}`);
    // Enter on a focused button presses it: here it asks the file input for the picker.
    await page.evaluate(() => document.getElementById("file-input").addEventListener("click", (e) => {
      e.preventDefault();
      window.pickerAsked = true;
    }));
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => window.pickerAsked === true);
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
    await view.stop();
  }
});

test("the bot author's view: what the bot was told and answered, decoded and linked to the board; its sight, trail, shots and refusals", async () => {
  const dir = tempDir("inspector");
  const written = writeFixtureRun(dir);
  const view = await startView([dir]);
  const page = await browser.newPage();
  try {
    await page.goto(view.url);
    await waitReady(page);
    await page.waitForFunction(() => window.gridarenaViewer.loaded);
    for (const box of await page.$$("#scoreboard input[type=checkbox]")) await box.uncheck();
    await page.evaluate(() => window.gridarenaViewer.seek(1));
    // j takes the first bot, and its pane comes into view at the top of the side bar.
    await page.keyboard.press("j");
    await page.waitForFunction(() => document.getElementById("bot-name").textContent === "alice_1");
    assert.equal(await page.getAttribute("#tab-bot", "aria-selected"), "true");
    const rows = (selector) => page.$$eval(`${selector} tbody tr`, (trs) => trs.map((tr) => [...tr.children].map((td) => td.textContent)));
    await page.waitForFunction(() => document.querySelectorAll("#bot-told tbody tr").length === 2);
    assert.deepEqual(await rows("#bot-told table:nth-of-type(1)"), [["16, 2", "MinerBot", "bob", "bob_1"]]);
    assert.match(await page.textContent("#bot-told .me"), /TURN 0: at 3, 2 · ShooterBot of alice · health 15 · cooldown 0/);
    assert.deepEqual(await rows("#bot-answered"), [["1", "SHOOT 9 2", "done"], ["2", "MOVE 4 2", "done"], ["3", "DEBUG_DOT 10.5 7 65280", "drawn for the viewer"]]);

    // The shot of the turn: a line from where the bot stood when the turn began, (3, 2), to (9, 2).
    const region = (x0, y0, x1, y1) => page.evaluate(([a, b, c, d]) => {
      const v = window.gridarenaViewer;
      const p = v.cellCentre(a, b);
      const q = v.cellCentre(c, d);
      const data = document.getElementById("board").getContext("2d").getImageData(Math.floor(p.x), Math.floor(p.y), Math.max(1, Math.ceil(q.x - p.x)), Math.max(1, Math.ceil(q.y - p.y))).data;
      const pixels = [];
      for (let i = 0; i < data.length; i += 4) pixels.push([data[i], data[i + 1], data[i + 2]]);
      return pixels;
    }, [x0, y0, x1, y1]);
    const yellow = (pixels) => pixels.some((p) => close(p, [255, 214, 102], 20));
    assert.ok(yellow(await region(6.5, 1.6, 8.5, 2.4)), "a line to the shot's target");
    assert.ok(yellow(await region(8.5, 1.5, 9.5, 2.5)), "a cross on the target");

    // Hovering a row of the table rings that cell on the board.
    const ring = async () => yellow(await region(15, 0.3, 17, 1)) || (await region(15, 0.3, 17, 1)).some((p) => close(p, [242, 184, 75], 20));
    const before = await ring();
    await page.hover("#bot-told tbody tr");
    await drawn(page);
    assert.ok(!before && (await ring()), "the row's cell is ringed");
    await page.mouse.move(0, 0);

    // What it could see, by the server's rule: cells behind the wall at (5..8, 4) are dimmed,
    // cells in its line of sight are not.
    const replay = buildReplay(written.map((f) => JSON.stringify(f)).join("\n"));
    const rule = sightMap(replay);
    const bot = replay.frames.at(1).bots[0];
    const floor = (x, y) => replay.tiles[y * replay.width + x] === TILE.Empty && !replay.frames.at(1).bots.some((b) => Math.abs(b.x - x) <= 2 && Math.abs(b.y - y) <= 3);
    const cells = [];
    for (let y = 5; y < 9; y++) for (let x = 1; x < 19; x++) if (floor(x, y) && (x - 10) ** 2 + (y - 5) ** 2 > 64) cells.push([x, y, reaches(rule, bot.x, bot.y, x, y)]);
    const hidden = cells.filter((c) => !c[2]);
    const seen = cells.filter((c) => c[2]);
    assert.ok(hidden.length && seen.length, "both kinds of cell to look at");
    const { tileColours } = await page.evaluate(() => ({ tileColours: window.gridarenaViewer.tileColours }));
    for (const [x, y] of hidden.slice(0, 4)) assert.ok(close(await pixelAt(page, x, y), blend(tileColours[0], [0, 0, 0], 120 / 255), 4), `cell ${x},${y} is out of sight: ${await pixelAt(page, x, y)}`);
    for (const [x, y] of seen.slice(0, 4)) assert.ok(close(await pixelAt(page, x, y), tileColours[0], 4), `cell ${x},${y} is in sight`);
    await page.locator("#stage").screenshot({ path: path.join(artifactsDir(), "inspector-board.png") });
    await page.screenshot({ path: path.join(artifactsDir(), "inspector.png") });

    // Three turns on it was blocked by bob_1: said, with the reason; its trail leads there.
    await page.evaluate(() => window.gridarenaViewer.seek(4));
    await page.waitForFunction(() => /failed to move: blocked by another bot/.test(document.getElementById("bot-refused").textContent));
    const trail = await pixelAt(page, 3.5, 2);
    await page.evaluate(() => window.gridarenaViewer.select(null));
    const plain = await pixelAt(page, 3.5, 2);
    assert.ok(trail.some((v, i) => Math.abs(v - plain[i]) > 30), `a trail through (3.5, 2): ${trail} against ${plain}`);
    // alice_2 gave no answer in turn 1: the runner's reason, not the server's code.
    await page.evaluate(() => window.gridarenaViewer.seek(2));
    await page.keyboard.press("j");
    await page.keyboard.press("j");
    await page.waitForFunction(() => document.getElementById("bot-name").textContent === "alice_2");
    await page.waitForFunction(() => /no answer the server could use: timeout after 200 ms/.test(document.getElementById("bot-refused").textContent));
    await page.keyboard.press("j");
    await page.waitForFunction(() => document.getElementById("bot-name").textContent === "bob_1");
    await page.keyboard.press("k");
    await page.waitForFunction(() => document.getElementById("bot-name").textContent === "alice_2");

    // With 64 bots the pane is still at the top of the side bar, however long the bot list.
    const many = fixtureFrames();
    for (const frame of many) {
      const extra = Array.from({ length: 61 }, (_, i) => ({ ...frame.bots[0], name: `crowd_${i + 1}`, bot_id: 10 + i, player: 2, position: [2 + (i % 16), 2 + (i % 6)] }));
      frame.bots = [...frame.bots, ...extra];
    }
    const file = path.join(dir, "crowd.jsonl");
    fs.writeFileSync(file, many.map((f) => JSON.stringify(f)).join("\n") + "\n");
    await page.setInputFiles("#file-input", file);
    await page.waitForFunction(() => window.gridarenaViewer.frameCount === 5 && document.getElementById("title").textContent === "crowd.jsonl");
    await page.click("#tab-match");
    await page.locator('#bot-list .bot[data-bot="crowd_61"] .name').click();
    await page.waitForFunction(() => document.getElementById("bot-name").textContent === "crowd_61");
    // In the upper half of an 800 px window, without scrolling the side bar.
    const box = await page.locator("#bot-panel").boundingBox();
    assert.ok(box.y < 400, `the bot's pane starts ${box.y} px down`);
    assert.equal(await page.evaluate(() => document.querySelector(".side").scrollTop), 0);
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
    await view.stop();
  }
});

test("events on the timeline and in a filterable log; keys to the next and previous event; single turns under the timeline; no spoilers", async () => {
  const dir = tempDir("events");
  writeFixtureRun(dir);
  // bob_1 dies in turn 3 (frame 4), shot by alice_1 as the story test tells; the log has a
  // fault of alice_2 in turn 1 (frame 2).
  const story = fixtureFrames();
  story[3].bullets.push({ position: [11, 4], direction: [6, 0], owner: 0, id: 7, bot_id: 0 });
  story[4].bots = story[4].bots.filter((b) => b.name !== "bob_1");
  story[4].bullets = [{ position: [18.5, 4], direction: [6, 0], owner: 0, id: 7, bot_id: 0 }];
  for (let t = 4; t <= 200; t++) story.push({ ...story[4], turn: t, bullets: [], players: story[4].players });
  fs.writeFileSync(path.join(dir, "replay.jsonl"), story.map((f) => JSON.stringify(f)).join("\n") + "\n");
  const view = await startView([dir]);
  const page = await browser.newPage();
  try {
    await page.goto(view.url);
    await waitReady(page);
    await page.waitForFunction(() => window.gridarenaViewer.loaded);
    const bob = await page.evaluate(() => window.gridarenaViewer.playerColour(1));
    // A tick in bob's colour on the timeline where bob_1 died.
    const tick = (index) => page.evaluate(([i, count]) => {
      const canvas = document.getElementById("marks");
      const x = Math.round(8 + ((canvas.width - 16) * i) / (count - 1));
      const data = canvas.getContext("2d").getImageData(x - 1, 0, 3, canvas.height).data;
      const pixels = [];
      for (let k = 0; k < data.length; k += 4) if (data[k + 3] > 200) pixels.push([data[k], data[k + 1], data[k + 2]]);
      return pixels;
    }, [index, story.length]);
    await drawn(page);
    assert.ok((await tick(4)).some((p) => close(p, bob, 2)), "a death mark");
    assert.ok((await tick(2)).some((p) => close(p, [255, 90, 79], 2)), "a fault mark");

    // . and , go from event to event.
    await page.evaluate(() => window.gridarenaViewer.seek(0));
    for (const [key, index] of [[".", 2], [".", 4], [",", 2]]) {
      await page.keyboard.press(key);
      await page.waitForFunction((i) => window.gridarenaViewer.index === i, index);
    }

    // The log lists every event; filtered by kind and by words; a click goes to the turn.
    await page.click("#tab-events");
    const listed = () => page.$$eval("#events .event", (rows) => rows.map((r) => r.textContent.replace(/\s+/g, " ").trim()));
    await page.waitForFunction(() => document.querySelectorAll("#events .event").length === 2);
    assert.deepEqual(await listed(), ["T1 ! alice_2: Invalid turn response - code 1", "T3 ✖ bob_1 by alice_1"]);
    await page.uncheck("#filter-fault");
    await page.waitForFunction(() => document.querySelectorAll("#events .event").length === 1);
    await page.check("#filter-fault");
    await page.waitForFunction(() => document.querySelectorAll("#events .event").length === 2);
    await page.fill("#filter-text", "invalid");
    await page.waitForFunction(() => [...document.querySelectorAll("#events .event")].map((r) => r.dataset.kind).join() === "fault");
    assert.deepEqual(await listed(), ["T1 ! alice_2: Invalid turn response - code 1"]);
    await page.fill("#filter-text", "");
    await page.waitForFunction(() => document.querySelectorAll("#events .event").length === 2);
    await page.click('#events .event[data-kind="death"]');
    await page.waitForFunction(() => document.querySelector('#events .event[data-kind="death"]')?.classList.contains("now"));
    // The rows take the focus and Enter on one goes there too.
    await page.focus('#events .event[data-kind="fault"]');
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => window.gridarenaViewer.index === 2);

    // No spoilers: the death of turn 3 is neither listed nor marked before it happens.
    await page.keyboard.press("x");
    await page.waitForFunction(() => [...document.querySelectorAll("#events .event")].map((r) => r.dataset.kind).join() === "fault");
    await drawn(page);
    assert.ok(!(await tick(4)).some((p) => close(p, bob, 2)), "no death mark ahead");
    await page.keyboard.press("x");

    // The strip under the timeline takes a click to a single turn of a long match.
    await page.evaluate(() => window.gridarenaViewer.seek(100));
    await drawn(page);
    const strip = await page.locator("#detail").boundingBox();
    const step = strip.width / 121;
    await page.mouse.click(strip.x + step * (60 + 3 + 0.5), strip.y + strip.height / 2);
    await page.waitForFunction(() => window.gridarenaViewer.index === 103);
    // The top speed: hundreds of turns a second.
    const fastest = await page.$eval("#speed", (s) => Number(s.options[s.options.length - 1].value));
    assert.ok(fastest >= 250, `top speed ${fastest}`);
    await shot(page, "events.png");
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
    await view.stop();
  }
});

test("statistics per player and per bot, over time and at the end, with deaths by cause", async () => {
  const dir = tempDir("stats");
  writeFixtureRun(dir);
  // Turn 3: bob_1 shot dead by alice_1. Turn 5: bob_1 enters the map over alice_2, which dies
  // of that, as only the log tells.
  const story = fixtureFrames();
  story[3].bullets.push({ position: [11, 4], direction: [6, 0], owner: 0, id: 7, bot_id: 0 });
  story[4].bots = story[4].bots.filter((b) => b.name !== "bob_1");
  story[4].bullets = [{ position: [18.5, 4], direction: [6, 0], owner: 0, id: 7, bot_id: 0 }];
  story.push({ ...story[4], turn: 4, bullets: [] });
  story.push({ ...story[4], turn: 5, bullets: [], bots: [story[4].bots[0], { ...story[1].bots[2], position: [16, 7] }] });
  story.push({ ...story[6], turn: 6 });
  fs.writeFileSync(path.join(dir, "replay.jsonl"), story.map((f) => JSON.stringify(f)).join("\n") + "\n");
  fs.appendFileSync(path.join(dir, "server.log"), ["", "", " Turn 4", "", "", "", " Turn 5", "", "Spawning bot bob_1 for player bob", "Bot alice_2 died", "Bot alice_1 is taking is turn", "", "", " Turn 6", ""].join("\n"));
  const view = await startView([dir]);
  const page = await browser.newPage();
  try {
    await page.goto(view.url);
    await waitReady(page);
    await page.waitForFunction(() => window.gridarenaViewer.loaded);
    await page.keyboard.press("End");
    await page.click("#results-close");
    await page.keyboard.press("4");
    const row = (selector) => page.$$eval(selector, (cells) => cells.map((c) => c.textContent));
    const wanted = {
      // kills, deaths, damage dealt, damage taken, shots, hits, zone-turns held
      // alice holds the zone until bob_1 is back in turn 5, which makes it a tie.
      alice: ["1", "1", "8", "12", "3", "2", "5"],
      bob: ["1", "1", "0", "26", "1", "0", "0"],
      alice_1: ["1", "0", "8", "0", "2", "2", "5"],
      bob_1: ["1", "1", "0", "26", "1", "0", "0"],
    };
    await page.waitForFunction(() => document.querySelector('#stats-table tr.player[data-player="bob"] td:nth-of-type(4)')?.textContent === "26");
    for (const [who, values] of Object.entries(wanted)) {
      const selector = who.includes("_") ? `#stats-table tr.bot[data-bot="${who}"] td` : `#stats-table tr.player[data-player="${who}"] td`;
      assert.deepEqual(await row(selector), values, who);
    }
    assert.equal(await page.textContent('[data-causes="bob"]'), "deaths: 1 shot");
    assert.equal(await page.textContent('[data-causes="alice"]'), "deaths: 1 crushed at a spawn");
    // The death of turn 5 in the event log says what killed it.
    await page.keyboard.press("3");
    await page.waitForFunction(() => [...document.querySelectorAll("#events .event")].some((r) => /alice_2 crushed by bob_1 entering the map/.test(r.textContent)));
    // Earlier in the match the counts are those up to that turn.
    await page.keyboard.press("4");
    await page.evaluate(() => window.gridarenaViewer.seek(3));
    await page.waitForFunction(() => document.querySelector('#stats-table tr.player[data-player="bob"] td:nth-of-type(4)')?.textContent === "4");
    assert.deepEqual(await row('#stats-table tr.player[data-player="bob"] td'), ["0", "0", "0", "4", "1", "0", "0"]);
    // At the end, asked for from there; not with no spoilers.
    await page.click("#stats-when");
    await page.waitForFunction(() => document.querySelector('#stats-table tr.player[data-player="bob"] td:nth-of-type(4)')?.textContent === "26");
    await page.keyboard.press("x");
    await page.waitForFunction(() => document.querySelector('#stats-table tr.player[data-player="bob"] td:nth-of-type(4)')?.textContent === "4");
    await page.keyboard.press("x");
    const chart = await page.evaluate(() => {
      const c = document.getElementById("stat-chart");
      const data = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
      let drawn = 0;
      for (let i = 3; i < data.length; i += 4) drawn += data[i] > 0 ? 1 : 0;
      return drawn;
    });
    assert.ok(chart > 100, "a line over time is drawn");
    await shot(page, "stats.png");
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
    await view.stop();
  }
});

test("a heatmap of where bots were and died, and one player's eyes: only what its bots could see", async () => {
  const dir = tempDir("layers");
  const frames = fixtureFrames();
  // A wall across the map at y = 5 splits it: alice's bots above it, bob_1 below.
  frames[0].map.tiles[5] = frames[0].map.tiles[5].map(() => ({ type: 1 }));
  for (const f of frames) {
    f.bots = f.bots.map((b) => ({ ...b, position: b.name === "alice_2" ? [9, 2] : b.name === "bob_1" ? [15, 7] : b.position }));
    f.bullets = [];
    f.debug_draw = [];
    f.pings = [];
  }
  fs.writeFileSync(path.join(dir, "replay.jsonl"), frames.map((f) => JSON.stringify(f)).join("\n") + "\n");
  const view = await startView([dir]);
  const page = await browser.newPage();
  try {
    await page.goto(view.url);
    await waitReady(page);
    await page.evaluate(() => window.gridarenaViewer.seek(2));
    const { colours, empty } = await page.evaluate(() => ({ colours: [0, 1].map((i) => window.gridarenaViewer.playerColour(i)), empty: window.gridarenaViewer.tileColours[0] }));
    // Everyone: all three bots drawn.
    assert.ok(close(await pixelAt(page, 14, 7), colours[1], 2), "bob_1 is drawn");
    // alice's eyes: bob_1, behind the wall, is not drawn, and the cells there are dark.
    await page.keyboard.press("v");
    await page.waitForFunction(() => document.getElementById("eyes").value === "0");
    await drawn(page);
    assert.ok(!close(await pixelAt(page, 14, 7), colours[1], 30), `bob_1 hidden from alice: ${await pixelAt(page, 14, 7)}`);
    assert.ok(close(await pixelAt(page, 18, 8), blend(empty, [0, 0, 0], 170 / 255), 4), `below the wall is dark: ${await pixelAt(page, 18, 8)}`);
    assert.ok(close(await pixelAt(page, 4, 2), colours[0], 2), "alice's own bot is drawn");
    await shot(page, "eyes.png");
    // bob's eyes: alice's bots are hidden, bob_1 is there.
    await page.keyboard.press("v");
    await page.waitForFunction(() => document.getElementById("eyes").value === "1");
    await drawn(page);
    assert.ok(!close(await pixelAt(page, 4, 2), colours[0], 30), "alice_1 hidden from bob");
    assert.ok(close(await pixelAt(page, 14, 7), colours[1], 2), "bob_1 drawn for bob");
    await page.keyboard.press("v");
    await page.waitForFunction(() => document.getElementById("eyes").value === "");

    // The heatmap of where bots were: the cells bob_1 stood on in every frame are hot, the
    // floor no bot touched is not.
    await page.keyboard.press("h");
    await page.waitForFunction(() => document.getElementById("heatmap").value === "presence");
    await page.evaluate(() => window.gridarenaViewer.select(null));
    await drawn(page);
    const cold = await pixelAt(page, 18, 8);
    assert.ok(close(cold, empty, 3), `a cell no bot touched: ${cold}`);
    // Where alice_1 stood early on and has left by the last frame.
    await page.evaluate(() => window.gridarenaViewer.seek(4));
    await drawn(page);
    const left = await pixelAt(page, 3, 2);
    assert.ok(left[0] > 240 && left[2] < 150, `heat where alice_1 stood early on: ${left}`);
    await shot(page, "heatmap.png");
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
    await view.stop();
  }
});

test("keys and screen readers: rows and lists take the focus, space ticks a box, keys move the board, shapes and colours stand apart", async () => {
  const view = await startView([run]);
  const page = await browser.newPage();
  try {
    await page.goto(view.url);
    await waitReady(page);
    await page.waitForFunction(() => window.gridarenaViewer.loaded);
    // axe-core finds nothing serious on the page.
    await page.addScriptTag({ path: path.join(repo, "viewer", "node_modules", "axe-core", "axe.min.js") });
    const serious = await page.evaluate(async () => {
      const result = await window.axe.run(document, { resultTypes: ["violations"] });
      return result.violations.filter((v) => v.impact === "serious" || v.impact === "critical").map((v) => `${v.id}: ${v.nodes.map((n) => n.target).join(" ")}`);
    });
    assert.deepEqual(serious, []);

    // Tab reaches a bot's row; Enter selects it.
    await page.focus('#bot-list .bot');
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => window.gridarenaViewer.app.selected !== null);
    // Space on a focused box ticks it and does not play.
    await page.click("#tab-match");
    await page.focus("#scoreboard input[type=checkbox]");
    await page.keyboard.press(" ");
    await page.waitForFunction(() => !document.querySelector("#scoreboard input[type=checkbox]").checked);
    assert.equal(await page.evaluate(() => window.gridarenaViewer.app.playing), false);
    // The feed's items and the server log take the focus.
    assert.equal(await page.getAttribute("#feed", "tabindex"), "0");
    assert.equal(await page.getAttribute("#log", "tabindex"), "0");
    // w a s d move the board.
    await page.evaluate(() => document.activeElement.blur());
    const origin = () => page.evaluate(() => window.gridarenaViewer.cellCentre(0, 0));
    const before = await origin();
    await page.keyboard.press("d");
    await page.keyboard.press("s");
    await drawn(page);
    const after = await origin();
    assert.ok(after.x < before.x && after.y < before.y, `the board moved from ${JSON.stringify(before)} to ${JSON.stringify(after)}`);

    // Every team's body shape, at the size a fitted duel map draws them, covers cells the others
    // do not: no two alike.
    await page.click("#zoom-fit");
    const overlaps = await page.evaluate(async () => {
      const { TEAM_SHAPES, shapePath } = await import("viewer/render.js");
      const v = window.gridarenaViewer;
      const fitted = Math.round((v.cellCentre(3, 0).x - v.cellCentre(0, 0).x));
      const pairs = [];
      // As big as on this map, and as small as on a large map fitted to the screen.
      for (const size of [fitted, 10]) {
      const canvas = document.createElement("canvas");
      canvas.width = canvas.height = size + 4;
      const g = canvas.getContext("2d");
      const masks = TEAM_SHAPES.map((shape) => {
        g.clearRect(0, 0, canvas.width, canvas.height);
        g.beginPath();
        shapePath(g, shape, 2, 2, size, size);
        g.fill();
        const data = g.getImageData(0, 0, canvas.width, canvas.height).data;
        return Array.from({ length: data.length / 4 }, (_, i) => data[i * 4 + 3] > 127);
      });
      for (let a = 0; a < masks.length; a++) {
        for (let b = a + 1; b < masks.length; b++) {
          let both = 0;
          let either = 0;
          masks[a].forEach((on, i) => {
            both += on && masks[b][i] ? 1 : 0;
            either += on || masks[b][i] ? 1 : 0;
          });
          pairs.push([TEAM_SHAPES[a], TEAM_SHAPES[b], both / either, size]);
        }
      }
      }
      return pairs;
    });
    for (const [a, b, overlap, size] of overlaps) assert.ok(overlap < 0.85, `${a} and ${b} at ${size} px share ${(overlap * 100).toFixed(0)} % of their cells`);
    await shot(page, "shapes.png");
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
    await view.stop();
  }
});

test("what the run's files tell beyond the frames: a status from the turn it began, a bot lost at INIT, a timeout as the runner saw it, every zone's points, a turn past the end", async () => {
  const dir = tempDir("fates");
  writeFixtureRun(dir);
  // carol's only bot never came onto the map: lost at INIT in turn 2.
  const log = fs.readFileSync(path.join(dir, "server.log"), "utf8").replace("Bot named bob_1 owned by bob_1, ID: 2\n", "Bot named bob_1 owned by bob_1, ID: 2\nBot named carol_1 owned by carol_1, ID: 3\n");
  fs.writeFileSync(path.join(dir, "server.log"), log);
  const frames = fixtureFrames();
  for (const f of frames.slice(1)) f.players.push({ name: "carol", score: { final_score: 0 } });
  // A second zone that nobody ever holds, worth 15 as the INIT message tells.
  frames[0].zones.push({ position: [15, 8], radius: 7 });
  frames.forEach((f) => { if (f.map === null) f.bots = f.bots.filter((b) => b.position[1] < 6 || b.name === "alice_2"); });
  fs.writeFileSync(path.join(dir, "replay.jsonl"), frames.map((f) => JSON.stringify(f)).join("\n") + "\n");
  fs.writeFileSync(path.join(dir, "bots", "carol_1.io"), ["### turn 0 received INIT", "| INIT 0", "| ZONES 2", "| 10 5 7 25", "| 15 8 7 15",
    "### turn 0 answered in 0.3 ms", "| 1", "### turn 2 out of the match at INIT: answer \"banana\" is no class number", ""].join("\n"));
  const bot = (name, status, extra = {}) => ({ name, status, timeouts: 0, refused: 0, not_understood: 0, reason: null, exit: { code: 0 }, last_message: null, log_tail: null, ...extra });
  fs.writeFileSync(path.join(dir, "results.json"), JSON.stringify({ seed: 7, turns: 4, map: "fixture.bmp", completed: true, players: [
    { name: "alice", score: 70, rank: 1, bots: [bot("alice_1", "ok"), bot("alice_2", "timeout", { timeouts: 1 })] },
    { name: "bob", score: 0, rank: 2, bots: [bot("bob_1", "ok")] },
    { name: "carol", score: 0, rank: 2, bots: [bot("carol_1", "lost at INIT", { reason: "turn 2: answer \"banana\" is no class number" })] },
  ] }));
  const view = await startView([dir]);
  const page = await browser.newPage();
  try {
    await page.goto(`${view.url}#turn=99`);
    await waitReady(page);
    // A turn past the end goes to the last turn and says so.
    await page.waitForFunction(() => /turn 99 is not in this replay \(it ends at turn 3\)/.test(document.getElementById("status").textContent));
    assert.equal(await page.evaluate(() => window.gridarenaViewer.index), 4);
    await page.click("#results-close");
    const state = (name) => page.$eval(`#bot-list .bot[data-bot="${name}"] .state`, (s) => s.textContent);
    await page.waitForFunction(() => document.querySelector('#bot-list .bot[data-bot="carol_1"] .state')?.textContent.startsWith("lost at INIT"));
    // Before turn 2 carol_1 was not lost yet, nor had alice_2 timed out before turn 1.
    await page.evaluate(() => window.gridarenaViewer.seek(1));
    await page.waitForFunction(() => document.querySelector('#bot-list .bot[data-bot="carol_1"] .state')?.textContent === "not on the map");
    assert.equal(await state("alice_2"), "12/12");
    await page.evaluate(() => window.gridarenaViewer.seek(2));
    await page.waitForFunction(() => document.querySelector('#bot-list .bot[data-bot="alice_2"] .state')?.textContent === "timeout · 12/12");

    // The tooltip of alice_2 in turn 1 tells of the timeout, not of the server's code.
    const board = await page.locator("#board").boundingBox();
    const body = await page.evaluate(() => window.gridarenaViewer.cellCentre(4, 6));
    await page.mouse.move(board.x + body.x, board.y + body.y);
    await page.waitForFunction(() => /no answer the server could use: timeout after 200 ms/.test(document.getElementById("tooltip").textContent));
    await page.mouse.move(0, 0);
    // The "!" badge on alice_2 (body 3..5 x 5..7) has its glyph at the fitted size: white in
    // the red disc on the body's upper right corner.
    const badge = await page.evaluate(() => {
      const v = window.gridarenaViewer;
      const { x } = v.cellCentre(5.5, 0);
      const { y } = v.cellCentre(0, 4.5);
      const data = document.getElementById("board").getContext("2d").getImageData(Math.round(x) - 4, Math.round(y) - 4, 9, 9).data;
      let white = 0;
      for (let i = 0; i < data.length; i += 4) white += data[i] > 240 && data[i + 1] > 240 && data[i + 2] > 240 ? 1 : 0;
      return white;
    });
    assert.ok(badge > 0, "a white glyph in the badge");
    // The zone nobody held has its points, from INIT.
    assert.deepEqual(await page.evaluate(() => window.gridarenaViewer.app.zoneValues().value), [25, 15]);
    await shot(page, "fates.png");
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
    await view.stop();
  }
});

test("the story of a match: deaths and who killed, hits, damage, captures, zone points, the bot list", async () => {
  const dir = tempDir("story");
  const story = fixtureFrames();
  // Turn 2: alice_1's shot flies from (9, 2) into the east wall and crosses bob_1, who loses 4.
  // Turn 3: bob_1 is gone, killed by that shot... as far as the frames tell it: here the shot of
  // turn 3 is a second one fired by alice_1 that crosses bob_1 at (15, 4).
  story[3].bullets.push({ position: [11, 4], direction: [6, 0], owner: 0, id: 7, bot_id: 0 });
  story[4].bots = story[4].bots.filter((b) => b.name !== "bob_1");
  story[4].bullets = [{ position: [18.5, 4], direction: [6, 0], owner: 0, id: 7, bot_id: 0 }];
  for (let t = 4; t <= 8; t++) story.push({ ...story[4], turn: t, bullets: [], players: story[4].players });
  fs.writeFileSync(path.join(dir, "replay.jsonl"), story.map((f) => JSON.stringify(f)).join("\n") + "\n");
  const view = await startView([dir]);
  const page = await browser.newPage();
  try {
    await page.goto(view.url);
    await waitReady(page);
    for (const box of await page.$$("#scoreboard input[type=checkbox]")) await box.uncheck();
    const colour = await page.evaluate(() => [0, 1].map((i) => window.gridarenaViewer.playerColour(i)));
    const board = async (x0, y0, x1, y1) => page.evaluate(([a, b, c, d]) => {
      const v = window.gridarenaViewer;
      const p = v.cellCentre(a, b);
      const q = v.cellCentre(c, d);
      const data = document.getElementById("board").getContext("2d").getImageData(Math.floor(p.x), Math.floor(p.y), Math.ceil(q.x - p.x), Math.ceil(q.y - p.y)).data;
      const pixels = [];
      for (let i = 0; i < data.length; i += 4) pixels.push([data[i], data[i + 1], data[i + 2]]);
      return pixels;
    }, [x0, y0, x1, y1]);

    // Turn 2: bob_1 took 4 damage: a red -4 beside its body; the shot that hit it bursts where it
    // entered bob_1's body (x 15 to 17 in the frame before, so at 14.5), and where it stopped,
    // in the wall, is only the grey dust of a shot that met a wall.
    await page.evaluate(() => window.gridarenaViewer.seek(3));
    assert.deepEqual(await page.evaluate(() => window.gridarenaViewer.frame.health), [[2, -4]]);
    const label = await board(17.5, 1.5, 20, 3.5);
    assert.ok(label.some(([r, g, b]) => r > 230 && g < 130 && b < 120), "a red damage number beside bob_1");
    const burst = await pixelAt(page, 14.5, 2);
    assert.ok(close(burst, [255, 235, 140], 12), `a burst where the shot entered bob_1: ${burst}`);
    const wall = await pixelAt(page, 19, 2);
    assert.ok(close(wall, [150, 150, 150], 12), `grey dust where it stopped in the wall: ${wall}`);
    await shot(page, "story-hit.png");

    // Turn 3: bob_1 died where it stood, killed by alice_1: a cross in bob's colour there, which
    // fades over the next turns and is gone after four; the kill feed names both.
    await page.evaluate(() => window.gridarenaViewer.seek(4));
    // On an arm of the cross, off the line of the shot's tail.
    assert.ok(close(await pixelAt(page, 15.6, 3.6), colour[1], 3), `a cross where bob_1 died: ${await pixelAt(page, 15.6, 3.6)}`);
    const feed = await page.$$eval("#feed li", (items) => items.map((li) => li.textContent.replace(/\s+/g, " ").trim()));
    assert.equal(feed[0], "T3 ✖ bob_1 by alice_1");
    await page.evaluate(() => window.gridarenaViewer.seek(6));
    const faded = await pixelAt(page, 15.6, 3.6);
    assert.ok(!close(faded, colour[1], 3) && !close(faded, blend([238, 234, 224], colour[0], 0.2), 3), `fading two turns later: ${faded}`);
    await page.evaluate(() => window.gridarenaViewer.seek(8));
    assert.ok(close(await pixelAt(page, 15.6, 3.6), blend([238, 234, 224], colour[0], 0.2), 3), `gone four turns later: ${await pixelAt(page, 15.6, 3.6)}`);
    // A click on the feed goes to that turn.
    await page.click("#feed li[data-kind=death]");
    await page.waitForFunction(() => window.gridarenaViewer.index === 4);

    // The bot list: each player's bots, bob_1 dead and back in 8 turns, a click selects.
    // The list is redrawn on the next animation frame: wait for what it shows.
    await page.waitForFunction(() => document.querySelector('#bot-list .bot[data-bot="bob_1"] .state')?.textContent === "dead · back in 8");
    const rows = await page.$$eval("#bot-list .bot", (items) => items.map((r) => [r.dataset.bot, r.querySelector(".state").textContent]));
    assert.deepEqual(rows, [["alice_1", "15/15"], ["alice_2", "12/12"], ["bob_1", "dead · back in 8"]]);
    await page.click('#bot-list .bot[data-bot="alice_2"] .name');
    await page.waitForFunction(() => document.getElementById("bot-name").textContent === "alice_2");
    await shot(page, "story-death.png");

    // A link to this moment: turn and bot in the address; opened again it shows the same.
    await page.waitForFunction(() => location.hash === "#turn=3&bot=alice_2");
    await page.goto(`${view.url}#turn=1&bot=bob_1`);
    await waitReady(page);
    await page.waitForFunction(() => window.gridarenaViewer.index === 2 && window.gridarenaViewer.app.selectedName === "bob_1");

    // ? lists the keys, Escape closes the list.
    await page.keyboard.press("?");
    await page.waitForSelector("#keys", { state: "visible" });
    await shot(page, "keys.png");
    await page.keyboard.press("Escape");
    await page.waitForSelector("#keys", { state: "hidden" });

    // Zoomed in, a minimap shows where the board is; a click on it moves the board there.
    assert.equal(await page.isVisible("#minimap"), false);
    for (let i = 0; i < 4; i++) await page.click("#zoom-in");
    await page.waitForSelector("#minimap", { state: "visible" });
    const before = await page.evaluate(() => window.gridarenaViewer.cellCentre(0, 0));
    const mini = await page.locator("#minimap").boundingBox();
    await page.mouse.click(mini.x + 2, mini.y + 2);
    await drawn(page);
    const moved = await page.evaluate(() => window.gridarenaViewer.cellCentre(0, 0));
    assert.ok(moved.x > before.x && moved.y > before.y, "the board moved towards the map's corner");
    await shot(page, "minimap.png");

    // Two fingers apart zoom in.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Emulation.setTouchEmulationEnabled", { enabled: true, maxTouchPoints: 2 });
    await page.click("#zoom-fit");
    const box = await page.locator("#board").boundingBox();
    const cx = box.x + box.width / 2;
    const cy = box.y + box.height / 2;
    const size = () => page.evaluate(() => window.gridarenaViewer.cellCentre(1, 0).x - window.gridarenaViewer.cellCentre(0, 0).x);
    const fitted = await size();
    const touch = (type, d) => cdp.send("Input.dispatchTouchEvent", { type, touchPoints: type === "touchEnd" ? [] : [{ x: cx - d, y: cy, id: 1 }, { x: cx + d, y: cy, id: 2 }] });
    await touch("touchStart", 40);
    for (const d of [60, 80, 100, 120]) await touch("touchMove", d);
    await touch("touchEnd", 0);
    await drawn(page);
    const pinched = await size();
    assert.ok(pinched > fitted * 2, `pinched from ${fitted} to ${pinched} px a cell`);
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
    await view.stop();
  }
});

test("a real match: zone points on the board, captures, colours kept by name, a chart with values", async () => {
  const view = await startView([run]);
  const page = await browser.newPage();
  try {
    await page.goto(view.url);
    await waitReady(page);
    // duel.bmp: a 15-point zone at the top, 25 in the middle, 15 at the bottom.
    assert.deepEqual(await page.evaluate(() => window.gridarenaViewer.app.zoneValues().value), [15, 25, 15]);
    const capture = await page.evaluate(() => [...window.gridarenaViewer.app.replay.frames].findIndex((f) => f.captures.includes(1)));
    assert.ok(capture > 0, "the middle zone was taken");
    await page.evaluate((i) => window.gridarenaViewer.seek(i), capture);
    const taker = await page.evaluate(() => window.gridarenaViewer.app.playerName(window.gridarenaViewer.frame.zoneOwners[1]));
    const feed = await page.$$eval("#feed li[data-kind=capture]", (items) => items.map((li) => li.textContent.replace(/\s+/g, " ").trim()));
    assert.ok(feed.includes(`T${frames[capture].turn} ◯ ${taker} took the 25 zone at 20, 12`), feed.join("; "));
    await shot(page, "capture.png");

    // Hovering the chart shows the scores of the turn under the pointer.
    const chart = await page.locator("#chart").boundingBox();
    const plain = await page.evaluate(() => document.getElementById("chart").toDataURL());
    const axis = await page.evaluate(() => window.gridarenaViewer.app.chart.layout().left / (window.devicePixelRatio || 1));
    await page.mouse.move(chart.x + axis + (chart.width - axis - 6) * 0.5, chart.y + chart.height / 2);
    await page.waitForFunction(() => window.gridarenaViewer.app.chart.hover === Math.round(60 * 0.5));
    await drawn(page);
    assert.notEqual(await page.evaluate(() => document.getElementById("chart").toDataURL()), plain, "the values are drawn");
    await shot(page, "chart-hover.png");

    // Colours follow the name: with owner indexes swapped, each player keeps its colour.
    const byName = await page.evaluate(() => Object.fromEntries(window.gridarenaViewer.app.replay.players.map((p) => [p.name, window.gridarenaViewer.playerColour(p.index)])));
    const swapped = frameLines(run).map((line) => JSON.parse(line));
    for (const f of swapped) for (const b of f.bots) b.player = 1 - b.player;
    const file = path.join(tempDir("swapped"), "swapped.jsonl");
    fs.writeFileSync(file, swapped.map((f) => JSON.stringify(f)).join("\n") + "\n");
    await page.setInputFiles("#file-input", file);
    await page.waitForFunction(() => document.getElementById("title").textContent === "swapped.jsonl");
    const again = await page.evaluate(() => Object.fromEntries(window.gridarenaViewer.app.replay.players.map((p) => [p.name, window.gridarenaViewer.playerColour(p.index)])));
    assert.deepEqual(again, byName);
    assert.notDeepEqual(byName.alice, byName.bob);
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
    await view.stop();
  }
});

test("what the runner says of each bot: statuses on the results screen and in the bot list, unread answer lines marked", async () => {
  const dir = tempDir("statuses");
  writeFixtureRun(dir);
  const bot = (name, status, extra = {}) => ({ name, status, timeouts: 0, refused: 0, not_understood: 0, reason: null, exit: { code: 0 }, last_message: null, log_tail: null, ...extra });
  fs.writeFileSync(path.join(dir, "results.json"), JSON.stringify({
    seed: 7, turns: 4, map: "fixture.bmp", completed: true, players: [
      { name: "alice", score: 70, rank: 1, bots: [bot("alice_1", "invalid answers", { not_understood: 2, refused_orders: { "move: blocked by another bot": 1 } }), bot("alice_2", "lost at INIT", { reason: "turn 0: answer \"banana\" is no class number" })] },
      { name: "bob", score: 0, rank: 2, bots: [bot("bob_1", "crashed", { exit: { signal: 11 } })] },
    ],
  }));
  // The runner's record of an answer line the server could not read: line 2 of alice_1's answer.
  fs.appendFileSync(path.join(dir, "bots", "alice_1.io"), [
    "### turn 2 received TURN", "| TURN 2", "### turn 2 answered in 1.0 ms", "| MOVE 6 2", "| JUMP 3", "### turn 2 line 2 not understood: \"JUMP 3\"", "",
  ].join("\n"));
  const view = await startView([dir]);
  const page = await browser.newPage();
  try {
    await page.goto(view.url);
    await waitReady(page);
    await page.waitForFunction(() => window.gridarenaViewer.results !== null);
    await page.keyboard.press("End");
    await page.waitForSelector("#results", { state: "visible" });
    const statuses = await page.$$eval("#results-body [data-status]", (items) => items.map((s) => [s.closest(".bot").textContent.trim(), s.className]));
    assert.deepEqual(statuses, [
      ["alice_1 invalid answers · 2 lines not understood", "status-bad"], ["alice_2 lost at INIT", "status-bad"], ["bob_1 crashed", "status-bad"]]);
    assert.match(await page.getAttribute('#results-body .bot:has([data-status="lost at INIT"])', "title"), /answer "banana" is no class number/);
    assert.match(await page.getAttribute('#results-body .bot:has([data-status="invalid answers"])', "title"), /orders refused: 1 × move: blocked by another bot/);
    await shot(page, "statuses.png");
    await page.keyboard.press("Escape");
    await shows(() => page.$$eval("#bot-list .bot", (items) => items.map((r) => r.querySelector(".state").textContent)),
      ["invalid answers · 15/15", "lost at INIT · 12/12", "crashed · 22/26"]);

    await page.evaluate(() => window.gridarenaViewer.seek(3));
    await page.evaluate(() => window.gridarenaViewer.select(0));
    await page.waitForFunction(() => document.querySelector("#bot-io mark.unread")?.textContent === "JUMP 3");
    const heads = await page.$$eval("#bot-io .entry.problem .head", (items) => items.map((h) => h.textContent));
    assert.deepEqual(heads, ["### line 2 not understood: \"JUMP 3\""]);
    await shot(page, "unread-line.png");
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
    await view.stop();
  }
});

test("the selected bot's standard error of the turn stands beside its exchange, the runner's notes under it", async () => {
  const dir = tempDir("bot-stderr");
  const talker = path.join(dir, "talker.py");
  // Two lines a turn on standard error, the second written in the same call as the first.
  fs.writeFileSync(talker, [
    "import sys",
    "lines = []",
    "for line in sys.stdin:",
    "    line = line.rstrip('\\n')",
    "    if line != '.':",
    "        lines.append(line)",
    "        continue",
    "    if lines[0].startswith('INIT'):",
    "        sys.stderr.write('choosing a class\\n')",
    "        print('1')",
    "    else:",
    "        sys.stderr.write('thinking about ' + lines[0] + '\\n  still ' + lines[0] + '\\n')",
    "    sys.stderr.flush()",
    "    print('.', flush=True)",
    "    lines = []",
    "",
  ].join("\n"));
  const out = playMatch(path.join(dir, "run"), { turns: 12, seed: 5, players: [`talker:1=python3 ${talker}`, `alice:1=python3 ${path.join(repo, "kits/python/examples/hunter.py")}`] });
  const log = fs.readFileSync(path.join(out, "bots", "talker_1.log"), "utf8");
  assert.match(log, /^\[turn 0\] choosing a class\n\[turn 0\] thinking about TURN 0\n\[turn 0\] {3}still TURN 0\n\[turn 1\] thinking about TURN 1\n/);
  // A note of the runner, as it writes one about a bot it stopped or a log it cut.
  fs.appendFileSync(path.join(out, "bots", "talker_1.log"), "[gridarena: a note of the runner]\n");
  const replayFrames = frameLines(out).map((line) => JSON.parse(line));
  const index = replayFrames.findIndex((f) => !f.opening && f.turn === 7);
  const id = replayFrames[index].bots.find((b) => b.name === "talker_1").bot_id;
  const view = await startView([out]);
  const page = await browser.newPage();
  try {
    await page.goto(view.url);
    await waitReady(page);
    await page.evaluate(([i, bot]) => {
      window.gridarenaViewer.seek(i);
      window.gridarenaViewer.select(bot);
    }, [index, id]);
    const shown = () => page.$$eval("#bot-err pre", (items) => items.map((p) => [p.className, p.textContent]));
    await page.waitForFunction(() => document.querySelector("#bot-err pre")?.textContent.includes("TURN 7"));
    assert.deepEqual(await shown(), [["", "thinking about TURN 7"], ["", "  still TURN 7"], ["note", "gridarena: a note of the runner"]]);
    assert.match(await page.textContent("#bot-io"), /received TURN/);
    await page.locator("#bot-panel").screenshot({ path: path.join(artifactsDir(), "bot-stderr.png") });
    // The next turn shows that turn's lines; the opening frame the INIT line with turn 0's.
    await page.keyboard.press("ArrowRight");
    await page.waitForFunction(() => document.querySelector("#bot-err pre")?.textContent.includes("TURN 8"));
    await page.evaluate(() => window.gridarenaViewer.seek(0));
    await page.waitForFunction(() => document.querySelector("#bot-err pre")?.textContent === "choosing a class");
    assert.deepEqual((await shown()).map(([, t]) => t), ["choosing a class", "thinking about TURN 0", "  still TURN 0", "gridarena: a note of the runner"]);
    // A bot that wrote nothing says so.
    const other = replayFrames[index].bots.find((b) => b.name === "alice_1").bot_id;
    await page.evaluate((bot) => window.gridarenaViewer.select(bot), other);
    await page.waitForFunction(() => document.querySelector("#bot-err .empty")?.textContent === "(nothing written in this turn)");
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
    await view.stop();
  }
});
