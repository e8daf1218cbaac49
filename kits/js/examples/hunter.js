// Chases the nearest enemy it sees and shoots where the enemy is going to be. With nobody in
// sight it follows its team mates' pings, or waits in the best zone.
"use strict";

const ga = require("../gridarena.js");

class Hunter extends ga.Bot {
  constructor() {
    super();
    this.previous = []; // the bots seen last turn, to tell how they move
  }

  choose_class(_init) {
    this.post = ga.hold_cell(this.map, this.zones, this.my_spawn(), this.number - 1);
    return ga.SHOOTER;
  }

  play() {
    const enemy = ga.nearest(this.position, this.enemies());
    if (enemy !== null) {
      this.hunt(enemy);
    } else {
      const pinged = this.pings.filter((p) => p.value === 1).map((p) => p.position);
      let goal = this.post;
      let best = null;
      for (const p of pinged) {
        if (best === null || ga.distance_squared(p, this.position) < best) {
          best = ga.distance_squared(p, this.position);
          goal = p;
        }
      }
      if (goal !== null) this.move(this.map.step_towards(this.position, goal, this.others()));
    }
    this.previous = this.bots;
  }

  hunt(enemy) {
    this.ping(enemy.x, enemy.y, 1); // tell the team where the fight is
    if (this.me.cooldown === 0) {
      const aim = ga.aim_at(this.position, enemy.position, ga.velocity(enemy, this.previous),
        ga.SHOOTER.bullet_speed);
      if (this.map.clear_shot(this.position, aim)) {
        this.shoot(aim);
        this.debug_line(this.position[0], this.position[1], aim[0], aim[1], ga.RED);
      } else if (this.map.clear_shot(this.position, enemy.position)) {
        this.shoot(enemy.position);
      }
    }
    // Close in, but stay out of reach of a body-to-body block.
    if (ga.distance(this.position, enemy.position) > 6) {
      this.move(this.map.step_towards(this.position, enemy.position, this.others()));
    }
  }
}

if (require.main === module) ga.run(new Hunter());
module.exports = { Hunter };
