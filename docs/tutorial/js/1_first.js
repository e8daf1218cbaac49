// Step 1: a bot that plays. It answers INIT with a class and every TURN with no orders.
"use strict";

const ga = require("./gridarena.js");

class MyBot extends ga.Bot {
  choose_class(_init) {
    return ga.SHOOTER;
  }

  play() {}
}

if (require.main === module) ga.run(new MyBot());
