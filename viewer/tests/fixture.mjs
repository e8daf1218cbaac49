// Small hand-made run folders in the exact format the server and the runner write, for the tests
// that need a precise situation (a bomb exploding, a tied zone) rather than a real match.
import fs from "node:fs";
import path from "node:path";

// Map rows: . empty, # wall, o obstacle, c cover, s spawn point, r zone centre.
export const MAP_ROWS = [
  "####################",
  "#s.......c........s#",
  "#s.......c........s#",
  "#........o.........#",
  "#....####o.........#",
  "#.........r........#",
  "#..................#",
  "#ccc.......ooo.....#",
  "#..................#",
  "####################",
];
const TYPES = { ".": 0, "#": 1, o: 2, c: 3, s: 4, r: 5 };

const bot = (name, cls, [x, y], health, player, id, cooldown = 0) => ({
  name, class: cls, position: [x, y], health, width: 3, length: 3,
  vision_range: { ShooterBot: 26, HealerBot: 36, BomberBot: 24, MinerBot: 14 }[cls], player, bot_id: id, shoot_cooldown: cooldown,
});

// Frames of a short match: alice (owner 0: a shooter and a bomber) against bob (owner 1: a miner).
export function fixtureFrames() {
  const map = { width: 20, height: 10, tiles: MAP_ROWS.map((row) => [...row].map((c) => ({ type: TYPES[c] }))) };
  const zones = [{ position: [10, 5], radius: 7 }];
  const frames = [];
  frames.push({ turn: 0, map, bots: [bot("alice_1", "ShooterBot", [3, 2], 15, 0, 0), bot("alice_2", "BomberBot", [3, 6], 12, 0, 1), bot("bob_1", "MinerBot", [16, 2], 26, 1, 2)], bullets: null, pings: null, zones, scores: null });
  const players = (a, b) => [{ name: "alice", score: { final_score: a } }, { name: "bob", score: { final_score: b } }];
  // Turn 0: alice_1 fires, the bomber lobs a bomb at (8, 6), bob lays a mine; debug marks; a ping.
  frames.push({ turn: 0, map: null,
    bots: [bot("alice_1", "ShooterBot", [4, 2], 15, 0, 0, 4), bot("alice_2", "BomberBot", [3, 6], 12, 0, 1, 6), bot("bob_1", "MinerBot", [16, 2], 26, 1, 2, 5)],
    bullets: [
      { position: [3, 2], direction: [6, 0], owner: 0, id: 0, bot_id: 0 },
      { position: [3, 6], direction: [5, 0], owner: 0, id: 1, bot_id: 1 },
      { position: [16, 2], direction: [0, 0], owner: 1, id: 2, bot_id: 2 },
    ],
    pings: [{ position: [12, 5], value: 3, bot: 2, player: 1 }],
    players: players(0, 0),
    debug_draw: [
      { type: "dot", pos: [10.5, 7], color: "#00ff00", bot: 0, player: 0 },
      { type: "line", start: [16, 2], end: [10, 5], color: "#ff8000", bot: 2, player: 1 },
    ] });
  // Turn 1: the shot flies on, the bomb reaches its target and explodes; alice_1 steps into the zone.
  frames.push({ turn: 1, map: null,
    bots: [bot("alice_1", "ShooterBot", [5, 2], 15, 0, 0, 3), bot("alice_2", "BomberBot", [4, 6], 12, 0, 1, 5), bot("bob_1", "MinerBot", [16, 3], 26, 1, 2, 4)],
    bullets: [
      { position: [9, 2], direction: [6, 0], owner: 0, id: 0, bot_id: 0 },
      { position: [8, 6], direction: [5, 0], owner: 0, id: 1, bot_id: 1 },
      { position: [16, 2], direction: [0, 0], owner: 1, id: 2, bot_id: 2 },
    ],
    pings: [], players: players(20, 0), debug_draw: [] });
  // Turn 2: the shot ran into the east wall and stopped; bob_1 was hit and lost health.
  frames.push({ turn: 2, map: null,
    bots: [bot("alice_1", "ShooterBot", [6, 2], 15, 0, 0, 2), bot("alice_2", "BomberBot", [5, 6], 12, 0, 1, 4), bot("bob_1", "MinerBot", [16, 4], 22, 1, 2, 3)],
    bullets: [
      { position: [18.5, 2], direction: [6, 0], owner: 0, id: 0, bot_id: 0 },
      { position: [16, 2], direction: [0, 0], owner: 1, id: 2, bot_id: 2 },
    ],
    pings: [], players: players(45, 0), debug_draw: [] });
  frames.push({ turn: 3, map: null,
    bots: [bot("alice_1", "ShooterBot", [6, 3], 15, 0, 0, 1), bot("alice_2", "BomberBot", [6, 6], 12, 0, 1, 3), bot("bob_1", "MinerBot", [15, 4], 22, 1, 2, 2)],
    bullets: [{ position: [16, 2], direction: [0, 0], owner: 1, id: 2, bot_id: 2 }],
    pings: [], players: players(70, 0), debug_draw: [] });
  return frames;
}

export const FIXTURE_LOG = [
  "Seed: 7",
  "Bot named alice_1 owned by alice_1, ID: 0",
  "Bot named alice_2 owned by alice_2, ID: 1",
  "Bot named bob_1 owned by bob_1, ID: 2",
  "Spawn positions:",
  "0 3 2",
  "",
  "",
  " Turn 0",
  "",
  "Bot alice_1 is taking is turn",
  "Bot alice_1 shot at 9, 2",
  "Bot alice_1 moved to 4, 2",
  "Bot alice_2 is taking is turn",
  "Bot alice_2 shot at 8, 6",
  "Bot alice_2 failed to move: blocked by wall",
  "Bot bob_1 is taking is turn",
  "Bot bob_1 shot at 16, 2",
  "Bot bob_1 pinged at 12, 5 with value 3",
  "",
  "",
  " Turn 1",
  "",
  "Bot alice_1 is taking is turn",
  "Bot alice_1 moved to 5, 2",
  "Bot alice_2 is taking is turn",
  "Invalid turn response - code 1",
  "Bot bob_1 is taking is turn",
  "Bot bob_1 moved to 16, 3",
  "",
  "",
  " Turn 2",
  "",
  "Bot alice_1 is taking is turn",
  "Bot alice_1 moved to 6, 2",
  "Bot alice_2 is taking is turn",
  "Bot alice_2 moved to 5, 6",
  "Bot bob_1 is taking is turn",
  "Bot bob_1 moved to 16, 4",
  "",
  "",
  " Turn 3",
  "",
  "Bot alice_1 is taking is turn",
  "Bot alice_1 failed to move: blocked by another bot",
  "Bot alice_2 is taking is turn",
  "Bot bob_1 is taking is turn",
  "",
].join("\n");

export const FIXTURE_IO = {
  alice_1: [
    "### turn 0 received INIT", "| INIT 0", "| ...",
    "### turn 0 answered in 0.4 ms", "| 1",
    "### turn 0 received TURN", "| TURN 0", "| MY_BOT 3", "| 3 2 1 0", "| 15", "| 0", "| VISIBLE_BOTS 1", "| 16 2 4 1",
    "| VISIBLE_BULLETS 1", "| 16 2 -1 0 15 2 0 30 11 1 1", "| PINGS 0",
    "### turn 0 answered in 1.2 ms", "| SHOOT 9 2", "| MOVE 4 2", "| DEBUG_DOT 10.5 7 65280",
    "### turn 1 received TURN", "| TURN 1",
    "### turn 1 answered in 0.9 ms", "| MOVE 5 2",
    "",
  ].join("\n"),
  alice_2: ["### turn 1 received TURN", "| TURN 1", "### turn 1 timeout after 200 ms", ""].join("\n"),
};

// Writes the fixture as a run folder; returns the frames as written.
export function writeFixtureRun(dir) {
  fs.mkdirSync(path.join(dir, "bots"), { recursive: true });
  const frames = fixtureFrames();
  fs.writeFileSync(path.join(dir, "replay.jsonl"), frames.map((f) => JSON.stringify(f)).join("\n") + "\n");
  fs.writeFileSync(path.join(dir, "server.log"), FIXTURE_LOG);
  for (const [name, text] of Object.entries(FIXTURE_IO)) fs.writeFileSync(path.join(dir, "bots", `${name}.io`), text);
  return frames;
}
