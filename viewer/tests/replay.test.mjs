// What the viewer makes of frames, logs and transcripts, without a browser.
import assert from "node:assert/strict";
import { gzipSync } from "node:zlib";
import test from "node:test";

import * as bytes from "viewer/bytes.js";
import * as log from "viewer/log.js";
import { FrameStore, ReplayBuilder, buildReplay, toCell, zoneController, zoneValues } from "viewer/replay.js";
import * as replayModule from "viewer/replay.js";
import * as transcript from "viewer/transcript.js";
import { createHandler } from "viewer/worker.js";

const { bytesToText } = bytes;
const { splitLog, indexLog, LogView } = log;
const { exchangeOf, parseBotLog, parseTranscript, indexTranscript, TranscriptView } = transcript;
const handle = createHandler({ replay: replayModule, log, transcript, bytes });
import { FIXTURE_IO, FIXTURE_LOG, MAP_ROWS, fixtureFrames } from "./fixture.mjs";

const text = (frames) => frames.map((f) => JSON.stringify(f)).join("\n") + "\n";

test("a replay gives the map, the zones and one frame per line", () => {
  const replay = buildReplay(text(fixtureFrames()));
  assert.equal(replay.width, 20);
  assert.equal(replay.height, 10);
  const codes = { ".": 0, "#": 1, o: 2, c: 3, s: 4, r: 5 };
  MAP_ROWS.forEach((row, y) => [...row].forEach((c, x) => assert.equal(replay.tiles[y * 20 + x], codes[c], `cell ${x},${y}`)));
  assert.deepEqual(replay.zones, [{ x: 10, y: 5, radius: 7 }]);
  assert.deepEqual([...replay.frames].map((f) => [f.turn, f.opening]), [[0, true], [0, false], [1, false], [2, false], [3, false]]);
  assert.deepEqual(replay.players, [{ index: 0, name: "alice" }, { index: 1, name: "bob" }]);
  assert.deepEqual([...replay.frames].map((f) => f.scores.alice ?? 0), [0, 0, 20, 45, 70]);
  assert.deepEqual(replay.errors, []);
  const bob = replay.frames.at(3).bots[2];
  assert.deepEqual([bob.name, bob.cls, bob.x, bob.y, bob.health, bob.maxHealth, bob.cooldown, bob.vision], ["bob_1", "MinerBot", 16, 4, 22, 26, 3, 14]);
});

test("bullets get the look of their shooter's class and are marked where they stop", () => {
  const replay = buildReplay(text(fixtureFrames()));
  const kinds = replay.frames.at(1).bullets.map((b) => [b.id, b.kind, b.ended]);
  assert.deepEqual(kinds, [[0, "shot", false], [1, "bomb", false], [2, "mine", false]]);
  // The bomb is in frame 2 at its target and gone in frame 3: it exploded in frame 2.
  assert.deepEqual(replay.frames.at(2).bullets.map((b) => [b.id, b.ended]), [[0, false], [1, true], [2, false]]);
  assert.deepEqual(replay.frames.at(3).bullets.map((b) => [b.id, b.ended]), [[0, true], [2, false]]);
  // Nothing follows the last frame, so nothing is known to stop there.
  assert.deepEqual(replay.frames.at(4).bullets.map((b) => b.ended), [false]);
});

test("bots that leave the map are the deaths of that frame, with the bullet's owner where it tells", () => {
  const frames = fixtureFrames();
  // The shot of alice_1 flies from (9, 2) to the wall in turn 2 and crosses bob_1 at (16, 2).
  frames[3].bots = frames[3].bots.filter((b) => b.name !== "bob_1");
  let replay = buildReplay(text(frames));
  assert.deepEqual([...replay.frames].map((f) => f.deaths.map((d) => d.name)), [[], [], [], ["bob_1"], []]);
  const [death] = replay.frames.at(3).deaths;
  assert.deepEqual([death.x, death.y, death.player, death.cls], [16, 3, 1, "MinerBot"], "where it stood when it was hit");
  assert.deepEqual(death.killer, { player: 0, bot: 0, kind: "shot" });
  assert.deepEqual(replay.frames.at(3).bullets.find((b) => b.id === 0).hits, [2]);
  // It is away for 8 turns: the frames until then list it with the turn it comes back.
  assert.deepEqual(replay.frames.at(3).away.map((a) => [a.name, a.back]), [["bob_1", 10]]);
  // A bot that dies far from every enemy bullet has no known killer.
  frames[2].bots[2].position = [16, 8];
  replay = buildReplay(text(frames));
  assert.equal(replay.frames.at(3).deaths[0].killer, null);
});

test("health changes are the hits and heals of the turn; a bomb that went off hits the 3 x 3 cells around it", () => {
  const frames = fixtureFrames();
  // alice_2's bomb explodes at (8, 6) in turn 1: bob_1 stands next to it in frame 1 and loses 7.
  frames[1].bots[2].position = [9, 7];
  frames[2].bots[2].position = [9, 7];
  frames[2].bots[2].health = 19;
  const replay = buildReplay(text(frames));
  assert.deepEqual(replay.frames.at(2).health, [[2, -7]]);
  const bomb = replay.frames.at(2).bullets.find((b) => b.id === 1);
  assert.equal(bomb.exploded, true);
  assert.deepEqual(bomb.hits, [2]);
  assert.deepEqual(replay.frames.at(2).bullets.find((b) => b.id === 0).hits, [], "the shot flew past");
});

test("the points of zones are learnt from the score changes", () => {
  const frames = fixtureFrames();
  const replay = buildReplay(text(frames));
  // alice holds the one zone from turn 1 on: 20, then 25 points a turn.
  assert.deepEqual(zoneValues(replay.frames.slice(0, 3), replay.zones, replay.players).value, [20]);
  const zones = [{ x: 1, y: 1, radius: 7 }, { x: 2, y: 1, radius: 7 }, { x: 15, y: 8, radius: 7 }];
  const frame = (owners, scores) => ({ opening: false, zoneOwners: owners, scores });
  const players = [{ index: 0, name: "a" }, { index: 1, name: "b" }];
  const learnt = zoneValues([
    frame([-1, -1, -1], {}), frame([0, 0, 1], { a: 40, b: 15 }), frame([0, 0, 0], { a: 95, b: 15 }), frame([1, 1, -1], { b: 55 }),
  ], zones, players);
  assert.deepEqual(learnt.value, [null, null, 15], "the blob of two is only ever held whole");
  assert.deepEqual(learnt.groups, [[[0, 1], 40]]);
});

test("debug drawings and pings keep their fields", () => {
  const frame = buildReplay(text(fixtureFrames())).frames.at(1);
  assert.deepEqual(frame.debug, [
    { dot: true, x1: 10.5, y1: 7, x2: 10.5, y2: 7, color: "#00ff00", bot: 0, player: 0 },
    { dot: false, x1: 16, y1: 2, x2: 10, y2: 5, color: "#ff8000", bot: 2, player: 1 },
  ]);
  assert.deepEqual(frame.pings, [{ x: 12, y: 5, value: 3, bot: 2, player: 1 }]);
});

test("a zone goes to the owner with strictly the most bots touching its disc", () => {
  const zone = { x: 0, y: 0, radius: 7 };
  const at = (player, x, y) => ({ player, x, y, width: 3, length: 3 });
  const cases = [
    { name: "empty zone", bots: [], owner: -1 },
    { name: "body cell at squared distance 49 counts", bots: [at(0, 8, 0)], owner: 0 },
    { name: "nearest body cell at (5, 5) is outside", bots: [at(0, 6, 6)], owner: -1 },
    { name: "two against two is a tie", bots: [at(0, 0, 0), at(0, 0, 3), at(1, 3, 0), at(1, 3, 3)], owner: -1 },
    { name: "3, 3, 4: the third wins", bots: [...[0, 1, 2].map((i) => at(0, -3, i * 3)), ...[0, 1, 2].map((i) => at(1, 0, i * 3)), ...[0, 1, 2, 3].map((i) => at(2, 3, i * 3 - 6))], owner: 2 },
    { name: "4, 3, 3: the first wins", bots: [...[0, 1, 2, 3].map((i) => at(0, -3, i * 3 - 6)), ...[0, 1, 2].map((i) => at(1, 0, i * 3)), ...[0, 1, 2].map((i) => at(2, 3, i * 3))], owner: 0 },
  ];
  for (const c of cases) assert.equal(zoneController(zone, c.bots), c.owner, c.name);
});

test("a zone is tinted by the cells the bots held when the turn was scored", () => {
  const frames = fixtureFrames();
  // Both of alice's bots leave in the last frame: bob holds the zone from the next turn on.
  frames[4].bots[1].position = [2, 2];
  frames[4].bots[0].position = [1, 8];
  frames.push({ ...frames[4], turn: 4 });
  let replay = buildReplay(text(frames));
  assert.deepEqual([...replay.frames].map((f) => f.zoneOwners), [[0], [0], [0], [0], [0], [1]]);
  // A bot killed in a turn no longer counts in it; one that enters the map counts at its spawn
  // cell, before its first step: alice_2 dies in turn 3 and is back in turn 4, far from its
  // spawn cell (3, 6) by then, while the others have left the zone.
  const back = fixtureFrames();
  back[4].bots = back[4].bots.filter((b) => b.name !== "alice_2");
  back[4].bots[0].position = [1, 8];
  back[4].bots[1].position = [18, 8];
  back.push({ ...back[4], turn: 4, bots: [...back[4].bots, { ...back[1].bots[1], position: [18, 2] }] });
  replay = buildReplay(text(back));
  assert.deepEqual([...replay.frames].map((f) => f.zoneOwners), [[0], [0], [0], [0], [-1], [0]]);
  back[0].bots[1].position = [1, 1];
  replay = buildReplay(text(back));
  assert.deepEqual(replay.frames.at(-1).zoneOwners, [-1], "spawn cell (1, 1) is outside the zone");
});

test("cells of float positions round halves away from zero", () => {
  assert.deepEqual([2.5, -2.5, -0.4, 0.49, 3].map(toCell), [3, -3, -0, 0, 3]);
});

test("bad lines are skipped and reported, a replay without an opening frame is refused", () => {
  const frames = fixtureFrames();
  const lines = [JSON.stringify(frames[0]), "{not json", "[1,2]", JSON.stringify({ ...frames[1], bots: "x" }), JSON.stringify(frames[2]), ""];
  const replay = buildReplay(lines.join("\n"));
  assert.equal(replay.frames.length, 2);
  assert.equal(replay.errors.length, 3);
  assert.match(replay.errors[0], /^line 2: /);
  assert.match(replay.errors[2], /^line 4: bots is not a list/);
  assert.throws(() => buildReplay(JSON.stringify(frames[1])), /line 1: a turn frame before the opening frame/);
  assert.throws(() => buildReplay(""), /no opening frame/);
  const badMap = { ...frames[0], map: { width: 2, height: 1, tiles: [[{ type: 0 }]] } };
  assert.throws(() => buildReplay(JSON.stringify(badMap)), /row 0 does not have 2 tiles/);
});

test("a live stream builds the same frames line by line, its newest frame sent again once the next completes it", async () => {
  const frames = fixtureFrames();
  await handle({ kind: "live-start" });
  const [first] = await handle({ kind: "live-lines", lines: [JSON.stringify(frames[0]), JSON.stringify(frames[1])] });
  assert.equal(first.chunk.count, 2);
  assert.equal(first.head.width, 20);
  const [second] = await handle({ kind: "live-lines", lines: frames.slice(2).map((f) => JSON.stringify(f)) });
  assert.equal(second.head, null, "the map is sent once");
  // The frame sent last time is sent again, now that the next one tells which bullets stopped.
  assert.equal(second.chunk.start, 1);
  const streamed = new FrameStore();
  streamed.put(first.chunk);
  assert.equal(streamed.at(1).bullets[1].ended, false, "not known yet");
  streamed.put(second.chunk);
  const whole = buildReplay(text(frames));
  assert.equal(streamed.length, whole.frames.length);
  assert.deepEqual([...streamed].map((f) => f.plain()), [...whole.frames].map((f) => f.plain()), "the same frames as from the whole file");
});

test("a replay read by the worker comes in chunks that make up the same frames", async () => {
  const frames = fixtureFrames();
  for (let t = 4; t < 700; t++) frames.push({ ...frames[4], turn: t });
  const parts = [];
  const [done] = await handle({ kind: "replay", text: text(frames) }, (part) => parts.push(part));
  assert.equal(done.frames, frames.length);
  assert.ok(parts[0].head, "the map first");
  const chunks = parts.slice(1).map((p) => p.chunk);
  assert.ok(chunks.length >= 3, `${chunks.length} chunks`);
  const store = new FrameStore();
  for (const chunk of chunks) store.put(chunk);
  const whole = buildReplay(text(frames));
  assert.deepEqual([...store].map((f) => f.plain()), [...whole.frames].map((f) => f.plain()));
  assert.equal(store.turnOf(600), 599);
  assert.equal(store.indexOfTurn(599), 600);
  assert.deepEqual(Array.from(store.scoreSeries().get("alice").slice(0, 6)), [0, 0, 20, 45, 70, 70]);
  // A file that never opens is refused, whatever came before.
  await assert.rejects(handle({ kind: "replay", text: JSON.stringify(frames[1]) }), /a turn frame before the opening frame/);
});

test("the log is split at turn headers and lines are tied to their bot", () => {
  const log = splitLog(FIXTURE_LOG);
  assert.equal(log.setup[0].text, "Seed: 7");
  assert.equal(log.setup[1].bot, "alice_1");
  assert.deepEqual([...log.turns.keys()], [0, 1, 2, 3]);
  const turn1 = log.turns.get(1);
  assert.deepEqual(turn1.map((l) => [l.text, l.bot, l.problem]), [
    ["Bot alice_1 is taking is turn", "alice_1", false],
    ["Bot alice_1 moved to 5, 2", "alice_1", false],
    ["Bot alice_2 is taking is turn", "alice_2", false],
    ["Invalid turn response - code 1", "alice_2", true],
    ["Bot bob_1 is taking is turn", "bob_1", false],
    ["Bot bob_1 moved to 16, 3", "bob_1", false],
  ]);
  const failed = log.turns.get(3).find((l) => l.text.includes("blocked by another bot"));
  assert.deepEqual([failed.bot, failed.problem], ["alice_1", true]);
  const named = splitLog([
    "\n\n Turn 8\n", "Spawning bot a_2 for player a", "Player a_3 died during init", "Bot a_1 is taking is turn",
    "Runner could not send data to a_1", "Error in reading response from player a_1", "Invalid turn response - code 1",
    "Error in reading bot_class_id from player a_4", "Could not send data to observer", "",
  ].join("\n")).turns.get(8);
  assert.deepEqual(named.map((l) => l.bot), ["a_2", "a_3", "a_1", "a_1", "a_1", "a_1", "a_4", null]);
  // A name that is the start of another is not confused with it.
  const names = splitLog("\n\n Turn 5\n\nBot a_1 died\nBot a_10 died\n").turns.get(5).map((l) => l.bot);
  assert.deepEqual(names, ["a_1", "a_10"]);
});

test("an indexed log gives each turn's lines as the whole text does, with its failed exchanges and spawn kills", () => {
  const text = FIXTURE_LOG + ["", "", " Turn 4", "", "Spawning bot bob_1 for player bob", "Bot alice_1 died", "Bot alice_1 is taking is turn", ""].join("\n");
  const view = new LogView(indexLog(new TextEncoder().encode(text)));
  const whole = splitLog(text);
  assert.deepEqual(view.setup, whole.setup);
  for (const [turn, lines] of whole.turns) assert.deepEqual(view.lines(turn), lines, `turn ${turn}`);
  assert.equal(view.has(9), false);
  assert.deepEqual(view.faults.map((f) => [f.turn, f.bot, f.text]), [[1, "alice_2", "Invalid turn response - code 1"]]);
  assert.deepEqual(view.spawnKills, [{ turn: 4, bot: "alice_1", by: ["bob_1"] }]);
  assert.deepEqual(view.bots, [{ name: "alice_1", id: 0 }, { name: "alice_2", id: 1 }, { name: "bob_1", id: 2 }]);
});

test("a transcript is read into entries per turn", () => {
  const turns = parseTranscript(FIXTURE_IO.alice_1);
  assert.deepEqual([...turns.keys()], [0, 1]);
  assert.deepEqual(turns.get(0).map((e) => e.what), ["received INIT", "answered in 0.4 ms", "received TURN", "answered in 1.2 ms"]);
  assert.deepEqual(turns.get(0)[3].lines, ["SHOOT 9 2", "MOVE 4 2", "DEBUG_DOT 10.5 7 65280"]);
  // Content can never pass for a header: it carries the "| " prefix.
  const tricky = parseTranscript("### turn 2 received TURN\n| ### turn 9 fake\n");
  assert.deepEqual([...tricky.keys()], [2]);
  assert.deepEqual(tricky.get(2)[0].lines, ["### turn 9 fake"]);
  // Indexed, the same entries come out a turn at a time.
  for (const source of [FIXTURE_IO.alice_1, "### turn 2 received TURN\n| ### turn 9 fake\n|\n| x"]) {
    const view = new TranscriptView(indexTranscript(new TextEncoder().encode(source)));
    for (const [t, entries] of parseTranscript(source)) assert.deepEqual(view.get(t), entries, `turn ${t}`);
    assert.deepEqual(view.get(5), []);
  }
});

test("each frame shows the exchanges of its turn in the order they happened", () => {
  const turns = parseTranscript([
    "### turn 0 received INIT", "| INIT 0", "### turn 0 answered in 0.4 ms", "| 1",
    "### turn 0 received TURN", "| TURN 0", "### turn 0 answered in 1.2 ms", "| MOVE 4 2",
    "### turn 3 received TURN", "| TURN 3", "### turn 3 timeout after 200 ms",
    "### turn 11 received INIT", "| INIT 11", "### turn 11 answered in 0.5 ms", "| 2",
    "### turn 11 received TURN", "| TURN 11", "### turn 11 exited: status 1", "",
  ].join("\n"));
  const cases = [
    ["the opening frame: the first INIT and the class chosen", 0, true, ["received INIT", "answered in 0.4 ms"]],
    ["the first turn frame: its TURN only", 0, false, ["received TURN", "answered in 1.2 ms"]],
    ["a turn that went wrong", 3, false, ["received TURN", "timeout after 200 ms"]],
    ["a respawn: its INIT belongs to the turn", 11, false, ["received INIT", "answered in 0.5 ms", "received TURN", "exited: status 1"]],
    ["a turn without an exchange", 5, false, []],
  ];
  for (const [what, turn, opening, expected] of cases) {
    assert.deepEqual(exchangeOf(turns, turn, opening).map((e) => e.what), expected, what);
  }
});

test("gzip-compressed input is recognised by its first bytes", async () => {
  const plain = text(fixtureFrames());
  assert.equal(await bytesToText(new Uint8Array(gzipSync(plain))), plain);
  assert.equal(await bytesToText(new TextEncoder().encode(plain)), plain);
  const [viaBase64] = await handle({ kind: "replay", base64: gzipSync(plain).toString("base64") });
  assert.equal(viaBase64.frames, 5);
});

test("players that never had a bot on the map still get an index", () => {
  const frames = fixtureFrames();
  frames[1].players.push({ name: "carol", score: { final_score: 0 } });
  const builder = new ReplayBuilder();
  for (const f of frames) builder.addLine(JSON.stringify(f));
  assert.deepEqual(builder.result().players, [{ index: 0, name: "alice" }, { index: 1, name: "bob" }, { index: 2, name: "carol" }]);
});

test("every team has its own colour and shape, class letters that read on it, and keeps them by name", async () => {
  const { Teams, TEAM_SHAPES, TILE_COLOURS } = await import("viewer/render.js");
  const names = ["alice", "bob", "carol", "dave", "erin", "frank", "grace", "heidi"];
  const teams = new Teams(names.map((name, index) => ({ index, name })));
  const slots = names.map((_, i) => teams.slot(i));
  assert.equal(new Set(slots).size, 8, "eight players, eight slots");
  assert.equal(new Set(names.map((_, i) => teams.shape(i))).size, Math.min(8, TEAM_SHAPES.length));
  // Contrast of the letter on the body, as for large bold text (at least 3 to 1).
  const luminance = ([r, g, b]) => [r, g, b].map((v) => v / 255).map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4))
    .reduce((sum, c, k) => sum + c * [0.2126, 0.7152, 0.0722][k], 0);
  for (let i = 0; i < names.length; i++) {
    const ink = teams.ink(i) === "#ffffff" ? [255, 255, 255] : [17, 17, 17];
    const [a, b] = [luminance(teams.colour(i)), luminance(ink)].sort((x, y) => y - x);
    assert.ok((a + 0.05) / (b + 0.05) >= 3, `${names[i]}: contrast ${((a + 0.05) / (b + 0.05)).toFixed(2)}`);
    // The body on the light floor, and the body on the board and the line on the chart against
    // the page's dark backgrounds.
    for (const [where, dark] of [["board", [15, 17, 21]], ["panel", [30, 35, 42]]]) {
      const ratio = (luminance(teams.colour(i)) + 0.05) / (luminance(dark) + 0.05);
      assert.ok(ratio >= 3, `${names[i]} on the ${where}: contrast ${ratio.toFixed(2)}`);
    }
    const floor = (luminance(TILE_COLOURS[0]) + 0.05) / (luminance(teams.colour(i)) + 0.05);
    assert.ok(floor >= 3, `${names[i]} on the floor: contrast ${floor.toFixed(2)}`);
  }
  // The owner index is the seed's shuffle; the name decides.
  const other = new Teams([{ index: 0, name: "dave" }, { index: 1, name: "alice" }]);
  const pair = new Teams([{ index: 3, name: "alice" }, { index: 0, name: "dave" }]);
  assert.deepEqual(other.colour(1), pair.colour(3));
  assert.deepEqual(other.colour(0), pair.colour(0));
});

test("a bot's log is read into its lines per turn, with the runner's notes apart", () => {
  const cases = [
    { name: "empty", text: "", turns: [], notes: [], unstamped: [] },
    {
      name: "stamped lines, a multi-line entry and notes",
      text: "[turn 0] hello\n[turn 0] [turn 9] is the bot's own text\n[turn 3] trace:\n  at f\n" +
        "[gridarena: stopped after 3 failed answers in a row]\n[turn 4] half",
      turns: [[0, [["hello"], ["[turn 9] is the bot's own text"]]], [3, [["trace:", "  at f"]]], [4, [["half"]]]],
      notes: ["stopped after 3 failed answers in a row"],
      unstamped: [],
    },
    {
      name: "a log cut inside a line",
      text: "[turn 2] cut \n[gridarena: log cut here at 13 bytes, the rest was not kept]\n",
      turns: [[2, [["cut "]]]],
      notes: ["log cut here at 13 bytes, the rest was not kept"],
      unstamped: [],
    },
    { name: "lines without a stamp", text: "plain\n\nmore\n[turn 1] late\n", turns: [[1, [["late"]]]], notes: [], unstamped: ["plain", "", "more"] },
  ];
  for (const c of cases) {
    const log = parseBotLog(c.text);
    assert.deepEqual([...log.turns].map(([turn, entries]) => [turn, entries.map((e) => e.lines)]), c.turns, c.name);
    assert.deepEqual(log.notes, c.notes, c.name);
    assert.deepEqual(log.unstamped, c.unstamped, c.name);
  }
});
