// Step 5: shoot only where the bullet gets through, at where the enemy will be.
"use strict";

const ga = require("./gridarena.js");

class MyBot extends ga.Bot {
  constructor() {
    super();
    this.previous = []; // the bots seen last turn, to tell how they move
  }

  choose_class(_init) {
    this.post = ga.hold_cell(this.map, this.zones, this.my_spawn(), this.number - 1);
    return ga.SHOOTER;
  }

  play() {
    if (this.post !== null) this.move(this.map.step_towards(this.position, this.post, this.others()));
    const enemy = ga.nearest(this.position, this.enemies());
    if (enemy !== null && this.me.cooldown === 0) this.fire_at(enemy);
    this.previous = this.bots;
  }

  fire_at(enemy) {
    const moving = ga.velocity(enemy, this.previous);
    let aim = ga.aim_at(this.position, enemy.position, moving, ga.SHOOTER.bullet_speed);
    // The led shot would hit a wall: aim at the enemy itself.
    if (!this.map.clear_shot(this.position, aim)) aim = enemy.position;
    if (this.map.clear_shot(this.position, aim)) this.shoot(aim);
  }
}

if (require.main === module) ga.run(new MyBot());
