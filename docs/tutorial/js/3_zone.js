// Step 3: walk to the richest zone and stay there.
"use strict";

const ga = require("./gridarena.js");

class MyBot extends ga.Bot {
  choose_class(_init) {
    // A cell in the best zone, a different one for each bot of the team.
    this.post = ga.hold_cell(this.map, this.zones, this.my_spawn(), this.number - 1);
    return ga.SHOOTER;
  }

  play() {
    if (this.post !== null) this.move(this.map.step_towards(this.position, this.post, this.others()));
  }
}

if (require.main === module) ga.run(new MyBot());
