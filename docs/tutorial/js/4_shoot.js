// Step 4: hold the zone and shoot the nearest enemy in sight.
"use strict";

const ga = require("./gridarena.js");

class MyBot extends ga.Bot {
  choose_class(_init) {
    this.post = ga.hold_cell(this.map, this.zones, this.my_spawn(), this.number - 1);
    return ga.SHOOTER;
  }

  play() {
    if (this.post !== null) this.move(this.map.step_towards(this.position, this.post, this.others()));
    const enemy = ga.nearest(this.position, this.enemies());
    if (enemy !== null && this.me.cooldown === 0) this.shoot(enemy.position);
  }
}

if (require.main === module) ga.run(new MyBot());
