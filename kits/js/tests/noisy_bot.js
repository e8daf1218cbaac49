// A bot that prints to standard output; the kit's run() must keep it out of the answers
// (kits/tests/test_kits.py).
"use strict";

const ga = require("../gridarena.js");

class NoisyBot extends ga.Bot {
  choose_class(_init) {
    console.log("choosing a class");
    return ga.MINER;
  }

  play() {
    console.log("turn", this.turn);
    process.stdout.write("write\n");
    this.move(this.position);
  }
}

ga.run(new NoisyBot());
