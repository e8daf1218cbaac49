// What the viewer's model makes of real matches, checked against what the runner and the server
// wrote: score changes, deaths in the log.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { before, test } from "node:test";

import { buildReplay, zoneValues } from "viewer/replay.js";
import { gridarena, matchArgs, repo, tempDir } from "./helpers.mjs";

const kit = (name) => `python3 ${path.join(repo, "kits", "python", "examples", `${name}.py`)}`;

// Matches on the sample maps where zones change hands and bots die and come back.
const MATCHES = [
  { map: "duel", turns: 200, seed: 3, players: [`alice:2=${kit("hunter")}`, `bob:2=${kit("zone_keeper")}`] },
  { map: "arena4", turns: 200, seed: 5, players: [`a:2=${kit("hunter")}`, `b:2=${kit("squad")}`, `c:2=${kit("zone_keeper")}`, `d:2=${kit("random_bot")}`] },
  { map: "cover", turns: 200, seed: 9, players: [`a:5=${kit("hunter")}`, `b:5=${kit("squad")}`] },
];

// Points of the zone at each zone-coloured cell, read from the map by gridarena's own converter.
function zonePoints(map) {
  const text = spawnSync(gridarena(), ["map", "to-text", map], { encoding: "utf8" });
  assert.equal(text.status, 0, text.stderr);
  const rows = text.stdout.split("\n").filter((l) => l !== "" && !l.startsWith(";"));
  const points = { R: 25, O: 20, Y: 15 };
  return (x, y) => points[rows[y][x]];
}

const played = [];

before(() => {
  for (const match of MATCHES) {
    const out = path.join(tempDir(`match-${match.map}`), "run");
    const args = matchArgs(out, match);
    args[args.indexOf("--map") + 1] = path.join(repo, "maps", `${match.map}.bmp`);
    const result = spawnSync(gridarena(), args, { encoding: "utf8", timeout: 180000 });
    assert.equal(result.status, 0, result.stderr);
    const replay = buildReplay(fs.readFileSync(path.join(out, "replay.jsonl"), "utf8"));
    played.push({ ...match, out, replay, points: zonePoints(path.join(repo, "maps", `${match.map}.bmp`)) });
  }
});

test("the zone tint of every turn explains that turn's score change", () => {
  for (const { map, replay, points } of played) {
    const names = new Map(replay.players.map((p) => [p.index, p.name]));
    let changes = 0;
    for (let i = 1; i < replay.frames.length; i++) {
      const frame = replay.frames.at(i);
      const gained = {};
      frame.zoneOwners.forEach((owner, z) => {
        if (owner < 0) return;
        const name = names.get(owner);
        gained[name] = (gained[name] ?? 0) + points(replay.zones[z].x, replay.zones[z].y);
      });
      for (const { name } of replay.players) {
        const delta = (frame.scores[name] ?? 0) - (replay.frames.at(i - 1).scores[name] ?? 0);
        assert.equal(gained[name] ?? 0, delta, `${map}, turn ${frame.turn}: ${name}`);
      }
      if (i > 1 && frame.zoneOwners.some((o, z) => o !== replay.frames.at(i - 1).zoneOwners[z])) changes += 1;
    }
    assert.ok(changes >= 2, `${map}: zones changed hands (${changes} times)`);
    // The points the viewer learns from the score changes are those of the map.
    const learnt = zoneValues(replay.frames, replay.zones, replay.players).value;
    replay.zones.forEach((z, i) => assert.ok(learnt[i] === null || learnt[i] === points(z.x, z.y), `${map}: zone ${i} worth ${learnt[i]}`));
    assert.ok(learnt.filter((v) => v !== null).length >= 2, `${map}: points learnt for ${learnt}`);
  }
});

test("the deaths of every turn are those the server logged", () => {
  for (const { map, out, replay } of played) {
    const log = fs.readFileSync(path.join(out, "server.log"), "utf8");
    const logged = new Map();
    for (const [, turn, body] of log.matchAll(/\n\n Turn (\d+)\n\n([\s\S]*?)(?=\n\n Turn |$)/g)) {
      logged.set(Number(turn), [...body.matchAll(/^Bot (\S+) died$/gm)].map((m) => m[1]).sort());
    }
    let deaths = 0;
    for (const frame of replay.frames.slice(1)) {
      assert.deepEqual(frame.deaths.map((d) => d.name ?? d).sort(), logged.get(frame.turn) ?? [], `${map}, turn ${frame.turn}`);
      deaths += frame.deaths.length;
    }
    if (map !== "duel") assert.ok(deaths >= 1, `${map}: bots died`);
  }
});
