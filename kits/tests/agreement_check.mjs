// Checks the JavaScript kit and the viewer's copies of the class table, the zone rule and the
// sight rule against the server's answers (the JSON of agreement_cases): node agreement_check.mjs CASES.json
// Prints one line per disagreement and exits with 1 when there is any.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import path from "node:path";

const here = path.dirname(fileURLToPath(import.meta.url));
const ga = createRequire(import.meta.url)(path.join(here, "..", "js", "gridarena.js"));
const viewer = await import(path.join(here, "..", "..", "viewer", "js", "replay.js"));
const sight = await import(path.join(here, "..", "..", "viewer", "js", "sight.js"));

const cases = JSON.parse(readFileSync(process.argv[2], "utf8"));
const problems = [];
const counts = { traces: 0, sight: 0, fits: 0, moves: 0, zones: 0, rounding: 0, seen: 0, viewer_traces: 0, viewer_sight: 0 };
const same = (a, b) => a[0] === b[0] && a[1] === b[1];

for (const c of cases.classes) {
  const k = ga.class_by_id(c.id);
  const got = [k.name, k.health, k.vision, k.cooldown, k.damage, k.bullet_speed, k.bullet_lifetime, ga.BODY_SIZE, ga.BODY_SIZE];
  const want = [c.name, c.health, c.vision, c.cooldown, c.damage, c.speed, c.lifetime, c.width, c.length];
  if (JSON.stringify(got) !== JSON.stringify(want)) problems.push(`js class ${c.id}: ${got} != ${want}`);
  const v = viewer.CLASSES[c.name];
  if (!v || v.maxHealth !== c.health) problems.push(`viewer class ${c.name}: maxHealth ${v && v.maxHealth} != ${c.health}`);
}
if (Object.keys(viewer.CLASSES).length !== cases.classes.length) problems.push("viewer has other classes than the server");
if (ga.ZONE_RADIUS !== cases.zone_radius) problems.push(`js zone radius ${ga.ZONE_RADIUS}`);

for (const m of cases.maps) {
  const map = new ga.Map(m.width, m.height, m.tiles);
  for (const [ax, ay, bx, by, ex, ey] of m.traces) {
    ++counts.traces;
    const end = ga.trace([ax, ay], [bx, by], (p) => map.blocks_sight(p));
    if (!same(end, [ex, ey])) problems.push(`trace ${ax},${ay} -> ${bx},${by}: ${end} != ${ex},${ey}`);
  }
  // The viewer's copy of the sight rule, which draws what the selected bot could see.
  const flat = { width: m.width, height: m.height, tiles: Uint8Array.from(m.tiles.flat()) };
  const viewMap = sight.sightMap(flat);
  for (const [ax, ay, bx, by, ex, ey] of m.traces) {
    ++counts.viewer_traces;
    const end = sight.trace(ax, ay, bx, by, viewMap.blocks);
    if (!same(end, [ex, ey])) problems.push(`viewer trace ${ax},${ay} -> ${bx},${by}: ${end} != ${ex},${ey}`);
  }
  for (const [cls, px, py, qx, qy, seen] of m.sight) {
    ++counts.viewer_sight;
    const body = { x0: qx - 1, y0: qy - 1, x1: qx + 1, y1: qy + 1 };
    if (sight.seesBody(viewMap, px, py, ga.class_by_id(cls).vision, body) !== seen) {
      problems.push(`viewer sight class ${cls} ${px},${py} -> ${qx},${qy}: server ${seen}`);
    }
  }
  for (const [x, y, fits] of m.fits) {
    ++counts.fits;
    if (map.fits([x, y]) !== fits) problems.push(`fits ${x},${y}: ${!fits}`);
  }
  for (const [cls, px, py, qx, qy, seen] of m.sight) {
    ++counts.sight;
    counts.seen += seen ? 1 : 0;
    if (map.can_see_bot([px, py], ga.class_by_id(cls).vision, [qx, qy]) !== seen) {
      problems.push(`sight class ${cls} ${px},${py} -> ${qx},${qy}: server ${seen}`);
    }
  }
  for (const [px, py, ox, oy, tx, ty, moved] of m.moves) {
    ++counts.moves;
    const legal = map.legal_moves([px, py], [[ox, oy]]).some((q) => same(q, [tx, ty]));
    if (legal !== moved) problems.push(`move ${px},${py} -> ${tx},${ty} past ${ox},${oy}: server ${moved}`);
  }
}
for (const z of cases.zones) {
  ++counts.zones;
  const [x, y, radius] = z.zone;
  const bots = z.bots.map(([bx, by, player]) => ({ x: bx, y: by, width: 3, length: 3, player }));
  const got = viewer.zoneController({ x, y, radius }, bots);
  if (got !== z.controller) problems.push(`viewer zone with ${JSON.stringify(z.bots)}: ${got} != ${z.controller}`);
}
for (const [x, y, cx, cy] of cases.rounding) {
  ++counts.rounding;
  if (!same(ga.round_cell(x, y), [cx, cy])) problems.push(`js round_cell ${x},${y}: ${ga.round_cell(x, y)}`);
  if (viewer.toCell(x) !== cx || viewer.toCell(y) !== cy) problems.push(`viewer toCell ${x},${y}`);
}
for (const p of problems.slice(0, 20)) console.log(p);
console.log(JSON.stringify(counts));
process.exit(problems.length ? 1 : 0);
