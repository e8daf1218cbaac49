// Step 2: what a TURN tells the bot, written to its log (standard error).
"use strict";

const ga = require("./gridarena.js");

class MyBot extends ga.Bot {
  choose_class(_init) {
    this.log("I am bot", this.id, "of player", this.player, "at", this.own_spawn());
    return ga.SHOOTER;
  }

  play() {
    this.log("turn", this.turn, "at", this.position, "health", this.me.health,
      "cooldown", this.me.cooldown);
    for (const enemy of this.enemies()) this.log("  an enemy at", enemy.position);
  }
}

if (require.main === module) ga.run(new MyBot());
