// Step 6, first try: keep out of the enemy's reach. It has a bug.
"use strict";

const ga = require("./gridarena.js");

class MyBot extends ga.Bot {
  constructor() {
    super();
    this.previous = [];
  }

  choose_class(_init) {
    this.post = ga.hold_cell(this.map, this.zones, this.my_spawn(), this.number - 1);
    return ga.SHOOTER;
  }

  play() {
    const enemy = ga.nearest(this.position, this.enemies());
    if (enemy !== null && ga.distance(this.position, enemy.position) < 5) {
      // Too close: one step away from it.
      const [x, y] = this.position;
      this.move((x > enemy.x) - (x < enemy.x), (y > enemy.y) - (y < enemy.y));
    } else if (this.post !== null) {
      this.move(this.map.step_towards(this.position, this.post, this.others()));
    }
    if (enemy !== null && this.me.cooldown === 0) this.fire_at(enemy);
    this.previous = this.bots;
  }

  fire_at(enemy) {
    const moving = ga.velocity(enemy, this.previous);
    let aim = ga.aim_at(this.position, enemy.position, moving, ga.SHOOTER.bullet_speed);
    if (!this.map.clear_shot(this.position, aim)) aim = enemy.position;
    if (this.map.clear_shot(this.position, aim)) this.shoot(aim);
  }
}

if (require.main === module) ga.run(new MyBot());
