// Walks to the richest zone it can reach, holds it, and shoots whoever comes near.
"use strict";

const ga = require("../gridarena.js");

class ZoneKeeper extends ga.Bot {
  constructor() {
    super();
    this.previous = [];
  }

  choose_class(_init) {
    // Team mates take neighbouring places instead of queueing for the same cell.
    this.post = ga.hold_cell(this.map, this.zones, this.my_spawn(), this.number - 1);
    return ga.SHOOTER;
  }

  play() {
    if (this.post !== null) this.move(this.map.step_towards(this.position, this.post, this.others()));
    const enemy = ga.nearest(this.position, this.enemies());
    if (enemy !== null && this.me.cooldown === 0) {
      let aim = ga.aim_at(this.position, enemy.position, ga.velocity(enemy, this.previous),
        ga.SHOOTER.bullet_speed);
      if (!this.map.clear_shot(this.position, aim)) aim = enemy.position;
      if (this.map.clear_shot(this.position, aim)) this.shoot(aim);
    }
    this.previous = this.bots;
  }
}

if (require.main === module) ga.run(new ZoneKeeper());
module.exports = { ZoneKeeper };
