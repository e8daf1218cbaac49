// A team that uses every class: bot 1 shoots and holds the zone, bot 2 heals, bot 3 bombs
// groups, bot 4 mines the narrowest passage on the enemies' way to the zone (and so on for
// more bots).
"use strict";

const ga = require("../gridarena.js");

const ROLES = [ga.SHOOTER, ga.HEALER, ga.BOMBER, ga.MINER];
const same = (a, b) => a[0] === b[0] && a[1] === b[1];

class Squad extends ga.Bot {
  constructor() {
    super();
    this.previous = [];
    this.mate = null; // where the healer last saw a team mate
  }

  choose_class(_init) {
    this.role = ROLES[(((this.number - 1) % ROLES.length) + ROLES.length) % ROLES.length];
    this.post = ga.hold_cell(this.map, this.zones, this.my_spawn(), this.number - 1);
    if (this.role === ga.MINER) this.post = this.chokepoint() || this.post;
    return this.role;
  }

  play() {
    const enemies = this.enemies();
    for (const e of enemies) this.ping(e.x, e.y, 1);
    if (this.role === ga.HEALER) {
      this.heal();
    } else if (this.role === ga.BOMBER) {
      this.bomb(enemies);
      this.go(this.post);
    } else if (this.role === ga.MINER) {
      this.mine();
    } else {
      this.fire(enemies);
      this.go(this.post);
    }
    this.previous = this.bots;
  }

  go(goal) {
    if (goal !== null) this.move(this.map.step_towards(this.position, goal, this.others()));
  }

  fire(enemies) {
    const enemy = ga.nearest(this.position, enemies);
    if (enemy === null || this.me.cooldown) return;
    const aim = ga.aim_at(this.position, enemy.position, ga.velocity(enemy, this.previous),
      this.role.bullet_speed);
    if (this.map.clear_shot(this.position, aim)) this.shoot(aim);
  }

  heal() {
    // Healing bullets pass through enemies harmlessly, so any mate in line is a target.
    const friends = this.friends().filter((f) => this.map.clear_shot(this.position, f.position) &&
      ga.distance(this.position, f.position) <= ga.HEALER.bullet_range);
    const mate = ga.nearest(this.position, this.friends());
    if (mate !== null) this.mate = mate.position;
    if (friends.length && this.me.cooldown === 0) this.shoot(ga.nearest(this.position, friends).position);
    // Stay a few cells behind the mate, or go where the team holds the zone.
    const goal = this.mate !== null ? this.mate : this.post;
    if (goal !== null && ga.distance(this.position, goal) > 4) this.go(goal);
  }

  bomb(enemies) {
    if (this.me.cooldown || !enemies.length) return;
    // A blast covers the 3 x 3 cells around the target, so it touches every body centred
    // within two cells of it.
    let best = null, bestHits = 0;
    for (const e of enemies) {
      for (const dx of [-1, 0, 1]) {
        for (const dy of [-1, 0, 1]) {
          const c = [e.x + dx, e.y + dy];
          if (same(c, this.position) || ga.distance(this.position, c) > ga.BOMBER.bullet_range) continue;
          const hits = enemies.filter((o) => ga.chebyshev(c, o.position) <= 2).length;
          if (hits > bestHits) [best, bestHits] = [c, hits];
        }
      }
    }
    if (best !== null) this.shoot(best);
  }

  mine() {
    if (this.post === null) return;
    // Near the passage every mine counts, even when a team mate holds the exact cell.
    if (ga.distance(this.position, this.post) <= 4) {
      if (this.me.cooldown === 0) this.shoot(this.position); // a mine stays on the miner's own cell
      // Wander about the passage so the next mine lands on a fresh cell.
      const moves = this.map.legal_moves(this.position, this.others())
        .filter((m) => ga.distance(m, this.post) <= 4);
      if (moves.length) this.move(moves[this.turn % moves.length]);
    } else {
      this.go(this.post);
    }
  }

  /** The narrowest cell on the enemies' shortest way to our zone post. */
  chokepoint() {
    if (this.post === null || !this.enemy_spawns().length) return null;
    let start = null;
    for (const s of this.enemy_spawns()) {
      if (start === null || ga.distance_squared(s, this.post) < ga.distance_squared(start, this.post)) start = s;
    }
    const path = this.map.shortest_path(this.map.nearest_fit(start), this.post);
    if (!path || path.length < 12) return null;
    const middle = path.slice(5, -5);
    const width = (c) => {
      let n = 0;
      for (let dx = -3; dx <= 3; ++dx) {
        for (let dy = -3; dy <= 3; ++dy) if (this.map.fits([c[0] + dx, c[1] + dy])) ++n;
      }
      return n;
    };
    let best = null, bestWidth = 0;
    for (const c of middle) {
      const w = width(c);
      if (best === null || w < bestWidth) [best, bestWidth] = [c, w];
    }
    return best;
  }
}

if (require.main === module) ga.run(new Squad());
module.exports = { Squad };
