// What a bot can see, by the rule the game server applies: the digital line from the bot's cell
// to another cell is stopped by the first wall cell (or cell outside the map) on it, that cell
// itself still reached; the line slips diagonally through a cell corner it passes exactly. A bot
// sees the cells within its vision range that its line reaches; a bot body cell on cover only
// from 7 cells or closer. Bullets are not hidden by cover. kits/tests checks this copy against the
// server's own code on random cases.
// No imports, like the other rules the viewer copies.

const WALL = 1;
const COVER = 3;
export const COVER_SIGHT = 7.0;

function gcd(a, b) {
  while (b) [a, b] = [b, a % b];
  return a;
}

// Follows the line from (ax, ay) towards (bx, by); returns the cell where it ends: (bx, by) when
// nothing before it stops the line, else the first stopping cell.
export function trace(ax, ay, bx, by, stops) {
  if ((ax === bx && ay === by) || stops(ax, ay)) return [ax, ay];
  const dx = bx - ax;
  const dy = by - ay;
  const sx = Math.sign(dx);
  const sy = Math.sign(dy);
  let period = 0;
  if (dx && dy) {
    const g = gcd(Math.abs(dx), Math.abs(dy));
    const a = Math.abs(dx) / g;
    const b = Math.abs(dy) / g;
    if (a % 2 === 1 && b % 2 === 1) period = a + b;
  }
  const steps = Math.abs(dx) + Math.abs(dy);
  let cx = 0;
  let cy = 0;
  for (let k = 1; k <= steps; k++) {
    // The step that keeps the new cell nearest the line; the x step on a tie.
    if (sx !== 0 && (sy === 0 || Math.abs((cx + sx) * dy - cy * dx) <= Math.abs(cx * dy - (cy + sy) * dx))) cx += sx;
    else cy += sy;
    if (period && k % period === Math.floor(period / 2)) continue;
    if (stops(ax + cx, ay + cy)) return [ax + cx, ay + cy];
  }
  return [bx, by];
}

// A view of a map's tiles for the sight rules.
export function sightMap({ width, height, tiles }) {
  return {
    blocks: (x, y) => x < 0 || y < 0 || x >= width || y >= height || tiles[y * width + x] === WALL,
    cover: (x, y) => x >= 0 && y >= 0 && x < width && y < height && tiles[y * width + x] === COVER,
  };
}

export function reaches(map, ax, ay, bx, by) {
  const [ex, ey] = trace(ax, ay, bx, by, map.blocks);
  return ex === bx && ey === by;
}

// Whether a bot at (px, py) with this vision range sees the body cell (qx, qy).
export function seesBodyCell(map, px, py, vision, qx, qy) {
  const d2 = (qx - px) ** 2 + (qy - py) ** 2;
  if (d2 > vision * vision) return false;
  if (map.cover(qx, qy) && Math.sqrt(d2) > COVER_SIGHT) return false;
  return reaches(map, px, py, qx, qy);
}

// Whether it sees a bot whose body covers x0..x1, y0..y1: one cell is enough.
export function seesBody(map, px, py, vision, body) {
  for (let x = body.x0; x <= body.x1; x++) for (let y = body.y0; y <= body.y1; y++) if (seesBodyCell(map, px, py, vision, x, y)) return true;
  return false;
}

// Whether it sees a bullet in the cell (qx, qy): in range and in line, cover or not.
export function seesBulletCell(map, px, py, vision, qx, qy) {
  return Math.sqrt((qx - px) ** 2 + (qy - py) ** 2) <= vision && reaches(map, px, py, qx, qy);
}

export const SEEN = 1; // in range and in line
export const SEEN_BUT_COVER = 2; // in line, but a bot on this cover cell is too far to be seen

// Every cell of the disc around (px, py), as one byte per cell of the square around it: 0 out of
// sight, SEEN, or SEEN_BUT_COVER.
export function visibleCells(map, px, py, vision) {
  const side = 2 * vision + 1;
  const cells = new Uint8Array(side * side);
  for (let dy = -vision; dy <= vision; dy++) {
    for (let dx = -vision; dx <= vision; dx++) {
      const d2 = dx * dx + dy * dy;
      if (d2 > vision * vision) continue;
      const x = px + dx;
      const y = py + dy;
      if (!reaches(map, px, py, x, y)) continue;
      cells[(dy + vision) * side + dx + vision] = map.cover(x, y) && Math.sqrt(d2) > COVER_SIGHT ? SEEN_BUT_COVER : SEEN;
    }
  }
  return { x0: px - vision, y0: py - vision, side, cells };
}
