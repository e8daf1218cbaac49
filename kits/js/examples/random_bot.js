// Wanders about with legal random steps and fires in random directions.
"use strict";

const ga = require("../gridarena.js");

// A small seeded generator: the same bot name plays the same game.
function generator(text) {
  let s = 2166136261;
  for (const ch of text) s = Math.imul(s ^ ch.charCodeAt(0), 16777619) >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

class RandomBot extends ga.Bot {
  constructor() {
    super();
    this.random = generator(this.name);
  }

  play() {
    const moves = this.map.legal_moves(this.position, this.others());
    if (moves.length) this.move(moves[Math.floor(this.random() * moves.length)]);
    if (this.me.cooldown === 0) {
      const [x, y] = this.position;
      const target = [x + Math.floor(this.random() * 21) - 10, y + Math.floor(this.random() * 21) - 10];
      if (target[0] !== x || target[1] !== y) this.shoot(target);
    }
  }
}

if (require.main === module) ga.run(new RandomBot());
module.exports = { RandomBot };
