// The JavaScript kit on its own: the messages of docs/protocol.md parsed, answers written,
// orders in both forms. Run with: node --test kits/js/tests/
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const ga = require("../gridarena.js");

const page = fs.readFileSync(path.join(__dirname, "..", "..", "..", "docs", "protocol.md"), "utf8");
const example = (name) => page.match(new RegExp(`<!-- example: ${name} -->\\n\`\`\`text\\n([^]*?)\`\`\``))[1];

test("the INIT of the protocol page", () => {
  const init = ga.parse_init(example("south_1 turn 0 INIT"));
  assert.equal(init.turn, 0);
  assert.deepEqual([init.map.width, init.map.height], [15, 9]);
  assert.equal(init.map.tiles[4][7], ga.ZONE_CENTRE);
  assert.deepEqual([init.number, init.player], [1, 0]);
  assert.deepEqual(init.spawns.map((s) => [...s.position, s.player]), [[2, 2, 0], [12, 2, 1], [2, 6, 0]]);
  assert.deepEqual(init.zones.map((z) => [z.x, z.y, z.radius, z.points]), [[7, 4, 7, 25]]);
});

test("the TURN of the protocol page", () => {
  const turn = ga.parse_turn(example("south_1 turn 1 TURN"));
  assert.equal(turn.turn, 1);
  assert.deepEqual([...turn.me.position, turn.me.class_id, turn.me.player, turn.me.health, turn.me.cooldown], [3, 6, 1, 0, 15, 4]);
  assert.equal(turn.me.bot_class, ga.SHOOTER);
  assert.deepEqual(turn.bots.map((b) => [b.x, b.y, b.class_id, b.player]), [[3, 3, 1, 0], [11, 3, 1, 1]]);
  const own = turn.bullets[2];
  assert.deepEqual([own.x, own.y, own.step_x, own.step_y, own.target_x, own.target_y], [7.48287, 3.56317, 9, -4, 11, 2]);
  assert.deepEqual([own.speed, own.lifetime, own.damage, own.kind, own.owner, own.is_bomb], [6, 4, 4, 1, 0, false]);
  assert.deepEqual(turn.pings.map((p) => [p.x, p.y, p.value, p.number]), [[12, 2, 1, 2], [11, 2, 1, 1]]);
});

test("malformed messages are refused with a reason", () => {
  assert.throws(() => ga.parse_turn("TURN 1\nMY_BOT 2\n1 1 1 0\n15\n"), ga.ProtocolError);
  assert.throws(() => ga.parse_init("INIT x\n"), ga.ProtocolError);
  assert.throws(() => ga.parse_turn("TURN 1\nMY_BOT 3\n1 1 1\n15\n0\n"), /expected 4 numbers/);
});

test("orders in both forms, the last of each kind counting", () => {
  const bot = new ga.Bot();
  bot.handle_init(ga.parse_init(example("south_1 turn 0 INIT")));
  bot.play = function () {
    this.move(4, 6);
    this.move([3, 5]);
    this.shoot(10, 3);
    this.ping([11, 3], 2);
    this.debug_dot(1.5, 2, ga.GREEN);
    this.debug_line(0, 0, 3, 4);
  };
  assert.equal(bot.handle_turn(ga.parse_turn(example("south_1 turn 1 TURN"))),
    "MOVE 3 5\nSHOOT 10 3\nPING 11 3 2\nDEBUG_DOT 1.5 2 0x00ff00\nDEBUG_LINE 0 0 3 4 0xff0000\n");
  bot.play = function () { this.ping(1, 2, 3); };
  assert.equal(bot.handle_turn(ga.parse_turn(example("south_1 turn 1 TURN"))), "PING 1 2 3\n");
});

test("a failing bot answers nothing and a shooter at INIT", () => {
  const bot = new ga.Bot();
  bot.choose_class = () => { throw new Error("boom"); };
  const saved = fs.writeSync;
  const logged = [];
  fs.writeSync = (fd, text, ...rest) => (fd === 2 ? (logged.push(String(text)), 0) : saved(fd, text, ...rest));
  try {
    assert.equal(bot.answer(example("south_1 turn 0 INIT")), "1\n");
    assert.equal(bot.answer("NONSENSE\n"), "");
  } finally {
    fs.writeSync = saved;
  }
  assert.match(logged.join(""), /boom/);
});

test("messages splits a stream at its dot lines", () => {
  assert.deepEqual(ga.messages("A\nB\n.\n.\nC\n"), ["A\nB\n", ""]);
});

test("the line and the paths of a 3 x 3 body", () => {
  assert.deepEqual(ga.line_cells([0, 0], [3, 1]), [[1, 0], [2, 1], [3, 1]]);
  assert.deepEqual(ga.round_cell(2.5, -2.5), [3, -3]);
  const map = new ga.Map(7, 5, Array.from({ length: 5 }, () => Array(7).fill(ga.EMPTY)));
  assert.deepEqual(map.legal_moves([1, 1]), [[1, 1], [2, 1], [1, 2]]);
  const path = map.shortest_path([1, 1], [5, 3]);
  assert.equal(path.length, 6);
  assert.deepEqual(path[path.length - 1], [5, 3]);
  path.reduce((from, to) => (assert.equal(ga.manhattan(from, to), 1), to), [1, 1]);
  assert.equal(map.shortest_path([1, 1], [0, 0]), null);
  assert.equal(map.path_length([1, 1], [5, 3]), 6);
  assert.equal(map.free_cells().length, 15);
});
