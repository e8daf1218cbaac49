// Draws a frame on the board canvas. The map never changes during a match, so it is painted once
// into an offscreen canvas and copied under every frame.
import { CLASSES, TILE, bodyRect, toCell } from "viewer/replay.js";
import { SEEN } from "viewer/sight.js";

const SIGHT_HIDDEN = 120; // alpha of the dark over what the selected bot cannot see
const SIGHT_COVER = 60; // over cover it sees into, where a bot would still be hidden
const EYES_HIDDEN = 170; // over what none of the chosen player's bots could see

// Centre colour of each tile type; patterns stay off the centre pixel so a cell's type can be
// read back from the canvas.
export const TILE_COLOURS = {
  [TILE.Empty]: [238, 234, 224],
  [TILE.Wall]: [47, 54, 64],
  [TILE.Obstacle]: [125, 143, 168],
  [TILE.Cover]: [156, 201, 138],
  [TILE.SpawnPoint]: [231, 211, 234],
  [TILE.ZoneCentre]: [240, 160, 150],
};
const TILE_DETAIL = {
  [TILE.Obstacle]: [84, 100, 124], // a frame around the cell: solid for bodies, not for shots
  [TILE.Cover]: [104, 160, 88], // dots in the corners: bushes
};

// Team colours a colour-blind eye tells apart (after Okabe and Ito), all of a middle lightness:
// each stands out at least 3 to 1 against the light floor and against the dark board and panels
// alike, so no team fades into either. A body shape of its own is the second cue, told apart
// even when the whole map fits the screen; white letters read on every colour.
const TEAM_COLOURS = [
  [0, 114, 178], [213, 94, 0], [0, 140, 100], [190, 95, 150],
  [170, 120, 0], [0, 145, 145], [130, 130, 0], [136, 110, 255],
];
export const TEAM_SHAPES = ["square", "circle", "diamond", "plus", "triangle", "bowtie", "star", "h"];

// FNV-1a over the name's UTF-16 units: the same name gets the same slot in every match.
function nameHash(name) {
  let h = 0x811c9dc5;
  for (let i = 0; i < name.length; i++) {
    h ^= name.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h;
}

// Each player's colour and shape, chosen by name rather than by the server's owner index (which
// the seed shuffles): a player keeps them from match to match unless two names want the same
// slot, when the later name in byte order takes the next free one.
export class Teams {
  constructor(players = []) {
    this.slots = new Map();
    const taken = new Set();
    const sorted = [...players].sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    for (const p of sorted) {
      let slot = nameHash(p.name) % TEAM_COLOURS.length;
      if (sorted.length <= TEAM_COLOURS.length) while (taken.has(slot)) slot = (slot + 1) % TEAM_COLOURS.length;
      else slot = this.slots.size;
      taken.add(slot);
      this.slots.set(p.index, slot);
    }
  }

  slot(index) {
    return this.slots.get(index) ?? index;
  }

  colour(index) {
    const slot = this.slot(index);
    if (slot >= 0 && slot < TEAM_COLOURS.length) return TEAM_COLOURS[slot];
    return hslToRgb((slot * 137.508) % 360, 0.6, 0.55);
  }

  shape(index) {
    return TEAM_SHAPES[this.slot(index) % TEAM_SHAPES.length];
  }

  // Dark letters on light colours, white on dark ones (every team colour takes white).
  ink(index) {
    const [r, g, b] = this.colour(index);
    return 0.299 * r + 0.587 * g + 0.114 * b > 150 ? "#111111" : "#ffffff";
  }
}

// The outline of a body shape filling the box (x, y, w, h).
export function shapePath(g, shape, x, y, w, h) {
  const cx = x + w / 2;
  const cy = y + h / 2;
  const rx = w / 2;
  const ry = h / 2;
  const poly = (points) => {
    g.moveTo(cx + points[0][0] * rx, cy + points[0][1] * ry);
    for (const [px, py] of points.slice(1)) g.lineTo(cx + px * rx, cy + py * ry);
    g.closePath();
  };
  switch (shape) {
    case "circle":
      g.ellipse(cx, cy, rx, ry, 0, 0, Math.PI * 2);
      break;
    case "diamond":
      poly([[0, -1], [1, 0], [0, 1], [-1, 0]]);
      break;
    case "plus": {
      const a = 0.45;
      poly([[-a, -1], [a, -1], [a, -a], [1, -a], [1, a], [a, a], [a, 1], [-a, 1], [-a, a], [-1, a], [-1, -a], [-a, -a]]);
      break;
    }
    // Both point sideways, so the body's cells left and right of its centre are always in it.
    case "triangle":
      poly([[-1, -1.05], [1.15, 0], [-1, 1.05]]);
      break;
    case "bowtie":
      poly([[-1, -1], [0, -0.3], [1, -1], [1, 1], [0, 0.3], [-1, 1]]);
      break;
    case "star":
      // Four spikes, two of them along x.
      poly(Array.from({ length: 8 }, (_, i) => {
        const r = i % 2 === 0 ? 1.2 : 0.42;
        const t = -Math.PI / 2 + (Math.PI * i) / 4;
        return [Math.cos(t) * r, Math.sin(t) * r];
      }));
      break;
    case "h": {
      const [a, b] = [0.35, 0.3];
      poly([[-1, -1], [-a, -1], [-a, -b], [a, -b], [a, -1], [1, -1], [1, 1], [a, 1], [a, b], [-a, b], [-a, 1], [-1, 1]]);
      break;
    }
    default:
      g.rect(x, y, w, h);
  }
}

// A CSS clip-path for the same shape, for swatches in the side panels.
export function shapeClip(shape) {
  const pct = (points) => `polygon(${points.map(([x, y]) => `${(50 + x * 50).toFixed(1)}% ${(50 + y * 50).toFixed(1)}%`).join(", ")})`;
  switch (shape) {
    case "circle":
      return "circle(50%)";
    case "diamond":
      return pct([[0, -1], [1, 0], [0, 1], [-1, 0]]);
    case "plus": {
      const a = 0.4;
      return pct([[-a, -1], [a, -1], [a, -a], [1, -a], [1, a], [a, a], [a, 1], [-a, 1], [-a, a], [-1, a], [-1, -a], [-a, -a]]);
    }
    case "triangle":
      return pct([[-1, -1], [1, 0], [-1, 1]]);
    case "bowtie":
      return pct([[-1, -1], [0, -0.3], [1, -1], [1, 1], [0, 0.3], [-1, 1]]);
    case "star":
      return pct(Array.from({ length: 8 }, (_, i) => {
        const r = i % 2 === 0 ? 1 : 0.4;
        const t = -Math.PI / 2 + (Math.PI * i) / 4;
        return [Math.cos(t) * r, Math.sin(t) * r];
      }));
    case "h":
      return pct([[-1, -1], [-0.35, -1], [-0.35, -0.3], [0.35, -0.3], [0.35, -1], [1, -1], [1, 1], [0.35, 1], [0.35, 0.3], [-0.35, 0.3], [-0.35, 1], [-1, 1]]);
    default:
      return "none";
  }
}

function hslToRgb(h, s, l) {
  const a = s * Math.min(l, 1 - l);
  const f = (n) => {
    const k = (n + h / 30) % 12;
    return Math.round(255 * (l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1))));
  };
  return [f(0), f(8), f(4)];
}

const NEUTRAL = [200, 200, 200];
const DEATH_TURNS = 4;
const DAMAGE_TEXT = "#ff6b5e";
const HEAL_TEXT = "#7dff9a";

const darker = ([r, g, b]) => [Math.round(r * 0.7), Math.round(g * 0.7), Math.round(b * 0.7)];

// One label per blob of overlapping zones (centres next to each other): its cell, its points
// and the zones it stands for. Blobs whose points are not known get none.
export function zoneLabels(zones, values) {
  const parent = zones.map((_, i) => i);
  const find = (i) => (parent[i] === i ? i : (parent[i] = find(parent[i])));
  for (let i = 0; i < zones.length; i++) {
    for (let j = i + 1; j < zones.length; j++) {
      if (Math.abs(zones[i].x - zones[j].x) <= 1 && Math.abs(zones[i].y - zones[j].y) <= 1) parent[find(j)] = find(i);
    }
  }
  const blobs = new Map();
  zones.forEach((_, i) => {
    const root = find(i);
    if (!blobs.has(root)) blobs.set(root, []);
    blobs.get(root).push(i);
  });
  const labels = [];
  for (const members of blobs.values()) {
    let points = 0;
    let known = true;
    for (const z of members) {
      if (values.value[z] !== null) points += values.value[z];
      else known = false;
    }
    if (!known) {
      const unknown = members.filter((z) => values.value[z] === null);
      const group = values.groups.find(([list]) => list.length === unknown.length && list.every((z) => unknown.includes(z)));
      if (!group) continue;
      points += group[1];
    }
    const x = members.reduce((sum, z) => sum + zones[z].x, 0) / members.length;
    const y = members.reduce((sum, z) => sum + zones[z].y, 0) / members.length;
    labels.push({ x, y, points, zones: members });
  }
  return labels;
}

// Gives a canvas as many pixels as it shows at this screen's density; true when they changed.
export function fitCanvas(canvas) {
  const dpr = window.devicePixelRatio || 1;
  const w = Math.max(1, Math.round(canvas.clientWidth * dpr));
  const h = Math.max(1, Math.round(canvas.clientHeight * dpr));
  if (canvas.width === w && canvas.height === h) return false;
  canvas.width = w;
  canvas.height = h;
  return true;
}

export const css = ([r, g, b], alpha = 1) => (alpha === 1 ? `rgb(${r},${g},${b})` : `rgba(${r},${g},${b},${alpha})`);

function paintMap(replay) {
  const { width, height, tiles } = replay;
  // A few pixels per cell leave room for the obstacle and cover patterns; a large map gets fewer,
  // so that painting it stays a short task.
  const k = Math.max(1, Math.min(8, Math.floor(800 / Math.max(width, height))));
  const canvas = document.createElement("canvas");
  canvas.width = width * k;
  canvas.height = height * k;
  const g = canvas.getContext("2d");
  const image = g.createImageData(canvas.width, canvas.height);
  // One 32-bit write per pixel, in the machine's byte order; each tile type's k x k pattern is
  // made once and copied row by row.
  const pixels = new Uint32Array(image.data.buffer);
  const little = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;
  const word = ([r, gg, b]) => (little ? ((255 << 24) | (b << 16) | (gg << 8) | r) >>> 0 : ((r << 24) | (gg << 16) | (b << 8) | 255) >>> 0);
  const patterns = new Map();
  const patternOf = (type) => {
    let pattern = patterns.get(type);
    if (pattern) return pattern;
    const base = word(TILE_COLOURS[type] ?? TILE_COLOURS[TILE.Empty]);
    const detail = TILE_DETAIL[type] ? word(TILE_DETAIL[type]) : base;
    pattern = new Uint32Array(k * k);
    for (let j = 0; j < k; j++) {
      for (let i = 0; i < k; i++) {
        const edge = i === 0 || j === 0 || i === k - 1 || j === k - 1;
        const corner = (i === 1 || i === k - 2) && (j === 1 || j === k - 2);
        const marked = k >= 4 && ((type === TILE.Obstacle && edge) || (type === TILE.Cover && corner));
        pattern[j * k + i] = marked ? detail : base;
      }
    }
    patterns.set(type, pattern);
    return pattern;
  };
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const pattern = patternOf(tiles[y * width + x]);
      for (let j = 0; j < k; j++) pixels.set(pattern.subarray(j * k, j * k + k), (y * k + j) * canvas.width + x * k);
    }
  }
  g.putImageData(image, 0, 0);
  return canvas;
}

export class Renderer {
  constructor(canvas) {
    this.canvas = canvas;
    this.g = canvas.getContext("2d");
    this.replay = null;
    this.mapImage = null;
    this.scale = 10; // canvas pixels per cell
    this.ox = 0;
    this.oy = 0;
    this.teams = new Teams();
  }

  setReplay(replay) {
    this.replay = replay;
    this.mapImage = paintMap(replay);
    this.teams = new Teams(replay.players);
  }

  resize() {
    return fitCanvas(this.canvas);
  }

  fit() {
    if (!this.replay) return;
    const { width, height } = this.replay;
    const margin = 16;
    this.scale = Math.max(0.5, Math.min((this.canvas.width - margin) / width, (this.canvas.height - margin) / height));
    this.ox = (this.canvas.width - width * this.scale) / 2;
    this.oy = (this.canvas.height - height * this.scale) / 2;
  }

  zoomAt(factor, px, py) {
    const scale = Math.max(0.5, Math.min(200, this.scale * factor));
    const f = scale / this.scale;
    this.ox = px - (px - this.ox) * f;
    this.oy = py - (py - this.oy) * f;
    this.scale = scale;
  }

  pan(dx, dy) {
    this.ox += dx;
    this.oy += dy;
  }

  centreOn(x, y) {
    this.ox = this.canvas.width / 2 - (x + 0.5) * this.scale;
    this.oy = this.canvas.height / 2 - (y + 0.5) * this.scale;
  }

  // Canvas pixel at the centre of a cell, and the cell under a canvas pixel.
  cellCentre(x, y) {
    return { x: this.ox + (x + 0.5) * this.scale, y: this.oy + (y + 0.5) * this.scale };
  }

  cellAt(px, py) {
    return { x: Math.floor((px - this.ox) / this.scale), y: Math.floor((py - this.oy) / this.scale) };
  }

  // A float position (bullets, drawings) lies in the cell it rounds to.
  sx(x) {
    return this.ox + (x + 0.5) * this.scale;
  }

  sy(y) {
    return this.oy + (y + 0.5) * this.scale;
  }

  // options: selected and hovered bot ids, hidden debug players, problems by bot name, the
  // frames of the last turns (for deaths that fade), the zones' points where known.
  draw(frame, options) {
    const { g, canvas, replay } = this;
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.fillStyle = "#0f1115";
    g.fillRect(0, 0, canvas.width, canvas.height);
    if (!replay || !frame) return;
    g.imageSmoothingEnabled = false;
    g.drawImage(this.mapImage, this.ox, this.oy, replay.width * this.scale, replay.height * this.scale);
    this.drawZones(frame, options.zoneValues);
    if (options.heat) this.drawHeat(options.heat);
    const eyes = options.eyes;
    if (eyes) {
      this.drawEyes(eyes);
      // Only what the player's bots could see of the others is drawn.
      const all = frame;
      frame = {
        turn: all.turn, opening: all.opening, zoneOwners: all.zoneOwners, captures: all.captures, deaths: all.deaths,
        health: all.health.filter(([id]) => eyes.bots.has(id)), bots: all.bots.filter((b) => eyes.bots.has(b.id)),
        bullets: all.bullets.filter((b) => eyes.bullets.has(b.id)), pings: all.pings.filter((p) => p.player === eyes.player),
        debug: all.debug.filter((d) => d.player === eyes.player),
      };
    }
    const inspection = options.inspection;
    if (inspection?.visible) this.drawSight(inspection.visible);
    if (inspection) this.drawTrail(inspection.trail, frame.bots.find((b) => b.id === options.selected)?.player);
    this.drawDeaths(options.recent ?? [frame]);
    for (const bullet of frame.bullets) this.drawBullet(bullet);
    // One font for every class letter: setting a font is slow enough to count with many bots.
    g.font = `bold ${Math.round(Math.max(this.scale * 1.3, Math.min(this.scale * 2.4, 10)))}px system-ui, sans-serif`;
    g.textAlign = "center";
    g.textBaseline = "middle";
    for (const bot of frame.bots) this.drawBot(bot, bot.id === options.selected, bot.id === options.hover);
    for (const bullet of frame.bullets) this.drawHit(bullet);
    this.drawHealthChanges(frame);
    for (const bot of frame.bots) if (options.problems?.has(bot.name)) this.drawProblem(bot);
    // Pings mostly mark bots: over the bodies, or they would be hidden under them.
    this.drawPings(frame);
    const selected = frame.bots.find((b) => b.id === options.selected);
    // The selected bot's sight is drawn cell by cell; its ring marks the range.
    if (selected) this.drawVision(selected, 1, !inspection?.visible);
    const hovered = frame.bots.find((b) => b.id === options.hover && b.id !== options.selected);
    if (hovered) this.drawVision(hovered, 0.45);
    // The selected bot's drawings always show, over everyone else's, which fade.
    const others = selected ? 0.35 : 1;
    for (const d of frame.debug) {
      if (d.bot === options.selected || options.debugHidden.has(d.player)) continue;
      this.g.globalAlpha = others;
      this.drawDebug(d);
    }
    this.g.globalAlpha = 1;
    for (const d of frame.debug) if (d.bot === options.selected) this.drawDebug(d);
    for (const shot of inspection?.shots ?? []) this.drawShotLine(shot);
    if (options.highlight) this.drawHighlight(options.highlight);
  }

  // A count per cell as heat: transparent where none, through orange to a hot yellow.
  drawHeat(heat) {
    const { replay } = this;
    if (this.heatImage?.heat !== heat) {
      const canvas = this.heatImage?.canvas ?? document.createElement("canvas");
      canvas.width = replay.width;
      canvas.height = replay.height;
      const g = canvas.getContext("2d");
      const image = g.createImageData(replay.width, replay.height);
      const data = image.data;
      const scale = Math.log1p(Math.max(1, heat.high));
      heat.counts.forEach((c, i) => {
        if (!c) return;
        const t = Math.log1p(c) / scale;
        data[i * 4] = heat.kind === "deaths" ? 200 + 55 * t : 255;
        data[i * 4 + 1] = heat.kind === "deaths" ? 20 + 40 * t : 80 + 170 * t;
        data[i * 4 + 2] = heat.kind === "deaths" ? 40 : 20;
        data[i * 4 + 3] = 90 + 140 * t;
      });
      g.putImageData(image, 0, 0);
      this.heatImage = { heat, canvas };
    }
    this.g.imageSmoothingEnabled = false;
    this.g.drawImage(this.heatImage.canvas, this.ox, this.oy, replay.width * this.scale, replay.height * this.scale);
  }

  // One player's eyes: the dark over what none of its bots could see.
  drawEyes(eyes) {
    const { replay } = this;
    if (this.eyesImage?.eyes !== eyes) {
      const canvas = this.eyesImage?.canvas ?? document.createElement("canvas");
      canvas.width = replay.width;
      canvas.height = replay.height;
      const g = canvas.getContext("2d");
      const image = g.createImageData(replay.width, replay.height);
      const data = image.data;
      eyes.seen.forEach((v, i) => {
        data[i * 4 + 3] = v === 2 ? 0 : v === 1 ? SIGHT_COVER : EYES_HIDDEN;
      });
      g.putImageData(image, 0, 0);
      this.eyesImage = { eyes, canvas };
    }
    this.g.imageSmoothingEnabled = false;
    this.g.drawImage(this.eyesImage.canvas, this.ox, this.oy, replay.width * this.scale, replay.height * this.scale);
  }

  // The selected bot's sight by the server's rule: what it cannot see is dimmed, and cover it
  // sees into but too far to see a bot there is dimmed less.
  drawSight(visible) {
    const { replay } = this;
    const key = visible;
    if (this.sightImage?.key !== key) {
      const canvas = this.sightImage?.canvas ?? document.createElement("canvas");
      canvas.width = replay.width;
      canvas.height = replay.height;
      const g = canvas.getContext("2d");
      const image = g.createImageData(replay.width, replay.height);
      const data = image.data;
      for (let i = 0; i < replay.width * replay.height; i++) data[i * 4 + 3] = SIGHT_HIDDEN;
      const { x0, y0, side, cells } = visible;
      for (let dy = 0; dy < side; dy++) {
        const y = y0 + dy;
        if (y < 0 || y >= replay.height) continue;
        for (let dx = 0; dx < side; dx++) {
          const x = x0 + dx;
          const seen = cells[dy * side + dx];
          if (x < 0 || x >= replay.width || !seen) continue;
          data[(y * replay.width + x) * 4 + 3] = seen === SEEN ? 0 : SIGHT_COVER;
        }
      }
      g.putImageData(image, 0, 0);
      this.sightImage = { key, canvas };
    }
    this.g.imageSmoothingEnabled = false;
    this.g.drawImage(this.sightImage.canvas, this.ox, this.oy, replay.width * this.scale, replay.height * this.scale);
  }

  // Where the bot stood over the last turns, a line that fades into the past.
  drawTrail(trail, player) {
    const { g, scale } = this;
    const colour = player === undefined ? [255, 255, 255] : this.teams.colour(player);
    g.lineCap = "round";
    for (let i = 1; i < trail.length; i++) {
      const [a, b] = [trail[i - 1], trail[i]];
      if (!a || !b) continue;
      const age = (trail.length - 1 - i) / trail.length;
      for (const [width, style] of [[Math.max(3, scale * 0.45), `rgba(15,17,21,${0.7 * (1 - age)})`], [Math.max(1.5, scale * 0.22), css(colour, 1 - age)]]) {
        g.lineWidth = width;
        g.strokeStyle = style;
        g.beginPath();
        g.moveTo(this.sx(a[0]), this.sy(a[1]));
        g.lineTo(this.sx(b[0]), this.sy(b[1]));
        g.stroke();
      }
    }
    g.lineCap = "butt";
  }

  // A shot of this turn: a line from where it left to the cell aimed at, and a cross there.
  drawShotLine({ from, to }) {
    const { g, scale } = this;
    const [x0, y0, x1, y1] = [this.sx(from[0]), this.sy(from[1]), this.sx(to[0]), this.sy(to[1])];
    g.setLineDash([Math.max(4, scale * 0.6), Math.max(3, scale * 0.4)]);
    for (const [width, style] of [[Math.max(3, scale * 0.3), "rgba(15,17,21,.85)"], [Math.max(1.5, scale * 0.15), "rgb(255,214,102)"]]) {
      g.lineWidth = width;
      g.strokeStyle = style;
      g.beginPath();
      g.moveTo(x0, y0);
      g.lineTo(x1, y1);
      g.stroke();
    }
    g.setLineDash([]);
    const r = Math.max(4, scale * 0.6);
    for (const [width, style] of [[Math.max(3, scale * 0.3), "rgba(15,17,21,.85)"], [Math.max(1.5, scale * 0.15), "rgb(255,214,102)"]]) {
      g.lineWidth = width;
      g.strokeStyle = style;
      g.beginPath();
      g.moveTo(x1 - r, y1 - r);
      g.lineTo(x1 + r, y1 + r);
      g.moveTo(x1 + r, y1 - r);
      g.lineTo(x1 - r, y1 + r);
      g.stroke();
    }
  }

  // The cell a row of the side panel points at.
  drawHighlight([x, y]) {
    const { g, scale } = this;
    const r = Math.max(8, scale * 2);
    for (const [width, style] of [[Math.max(4, scale * 0.5), "rgba(15,17,21,.9)"], [Math.max(2, scale * 0.25), "rgb(242,184,75)"]]) {
      g.lineWidth = width;
      g.strokeStyle = style;
      g.beginPath();
      g.arc(this.sx(x), this.sy(y), r, 0, Math.PI * 2);
      g.stroke();
    }
  }

  drawZones(frame, values) {
    const { g, scale } = this;
    // A painted blob of zone pixels is many overlapping zones: fill each controller's zones as one
    // path, so their union is tinted once rather than darker with every zone.
    const groups = new Map();
    this.replay.zones.forEach((zone, i) => {
      const owner = frame.zoneOwners[i];
      if (!groups.has(owner)) groups.set(owner, []);
      groups.get(owner).push(zone);
    });
    for (const [owner, zones] of groups) {
      const held = owner >= 0;
      const colour = held ? this.teams.colour(owner) : NEUTRAL;
      g.beginPath();
      for (const zone of zones) {
        const x = this.sx(zone.x);
        const y = this.sy(zone.y);
        const r = (zone.radius + 0.5) * scale;
        g.moveTo(x + r, y);
        g.arc(x, y, r, 0, Math.PI * 2);
      }
      g.fillStyle = css(colour, held ? 0.2 : 0.08);
      g.fill("nonzero");
      g.lineWidth = Math.max(1.5, scale * 0.14);
      // Nobody's zone: a dashed dark rim, so it shows on the light floor as clearly as a held one.
      g.setLineDash(held ? [] : [Math.max(4, scale * 0.8), Math.max(3, scale * 0.5)]);
      g.strokeStyle = held ? css(colour, 0.95) : "rgba(40,44,52,.8)";
      g.stroke();
      g.setLineDash([]);
    }
    // A capture: a ring in the new holder's colour around the zone, for the turn it changed hands.
    frame.captures?.forEach((i) => {
      const zone = this.replay.zones[i];
      g.beginPath();
      g.arc(this.sx(zone.x), this.sy(zone.y), (zone.radius + 1) * scale, 0, Math.PI * 2);
      g.lineWidth = Math.max(2, scale * 0.4);
      g.strokeStyle = css(this.teams.colour(frame.zoneOwners[i]), 0.85);
      g.stroke();
    });
    if (values) this.drawZoneValues(frame, values);
  }

  // The points of each zone at its centre; a blob of overlapping zones gets one label, their sum.
  drawZoneValues(frame, values) {
    const { g, scale } = this;
    if (this.labelCache?.values !== values) this.labelCache = { values, labels: zoneLabels(this.replay.zones, values) };
    const labels = this.labelCache.labels;
    const size = Math.round(Math.max(10, Math.min(scale * 2.2, 28)));
    g.font = `bold ${size}px system-ui, sans-serif`;
    g.textAlign = "center";
    g.textBaseline = "middle";
    for (const { x, y, points, zones } of labels) {
      const owner = frame.zoneOwners[zones[0]];
      // Near the top of the disc, where bots holding the zone stand less often than on its centre.
      const px = this.sx(x);
      const py = this.sy(y) - (this.replay.zones[zones[0]].radius - 1.5) * scale;
      g.lineWidth = Math.max(2, size * 0.18);
      g.strokeStyle = "rgba(255,255,255,.9)";
      g.strokeText(String(points), px, py);
      g.fillStyle = owner >= 0 ? css(darker(this.teams.colour(owner))) : "rgb(40,44,52)";
      g.fillText(String(points), px, py);
    }
  }

  // A cross where a bot died, in its colour, fading over the next turns.
  drawDeaths(recent) {
    const { g, scale } = this;
    recent.forEach((frame, age) => {
      const alpha = 1 - age / DEATH_TURNS;
      if (alpha <= 0) return;
      for (const death of frame.deaths ?? []) {
        const x = this.sx(death.x);
        const y = this.sy(death.y);
        const r = Math.max(4, scale * 1.4);
        g.globalAlpha = alpha;
        g.lineCap = "round";
        for (const [width, style] of [[Math.max(4, scale * 0.75), "rgba(20,20,20,.85)"], [Math.max(2, scale * 0.4), css(this.teams.colour(death.player))]]) {
          g.lineWidth = width;
          g.strokeStyle = style;
          g.beginPath();
          g.moveTo(x - r, y - r);
          g.lineTo(x + r, y + r);
          g.moveTo(x + r, y - r);
          g.lineTo(x - r, y + r);
          g.stroke();
        }
        g.lineCap = "butt";
        g.globalAlpha = 1;
      }
    });
  }

  // Damage in red and heals in green, a small number over the body.
  drawHealthChanges(frame) {
    const { g, scale } = this;
    if (!frame.health?.length || scale < 2) return;
    const bots = new Map(frame.bots.map((b) => [b.id, b]));
    const size = Math.round(Math.max(10, Math.min(scale * 1.5, 22)));
    g.font = `bold ${size}px system-ui, sans-serif`;
    g.textAlign = "left";
    g.textBaseline = "bottom";
    for (const [id, change] of frame.health) {
      const bot = bots.get(id);
      if (!bot) continue;
      const b = bodyRect(bot);
      const x = this.ox + (b.x1 + 1) * scale + 1;
      const y = this.oy + b.y0 * scale;
      const text = change > 0 ? `+${change}` : String(change);
      g.lineWidth = Math.max(2, size * 0.2);
      g.strokeStyle = "rgba(0,0,0,.85)";
      g.strokeText(text, x, y);
      g.fillStyle = change > 0 ? HEAL_TEXT : DAMAGE_TEXT;
      g.fillText(text, x, y);
    }
  }

  drawPings(frame) {
    const { g, scale } = this;
    for (const ping of frame.pings) {
      const colour = this.teams.colour(ping.player);
      const x = this.sx(ping.x);
      const y = this.sy(ping.y);
      g.lineWidth = Math.max(1, scale * 0.12);
      g.strokeStyle = css(colour);
      for (const r of [0.6, 1.2]) {
        g.beginPath();
        g.arc(x, y, r * scale, 0, Math.PI * 2);
        g.stroke();
      }
      if (scale >= 8) {
        g.fillStyle = css(colour);
        g.font = `bold ${Math.round(scale * 0.9)}px system-ui, sans-serif`;
        g.textAlign = "left";
        g.textBaseline = "bottom";
        g.fillText(String(ping.value), x + scale * 0.9, y - scale * 0.6);
      }
    }
  }

  drawBot(bot, selected, hover) {
    const { g, scale } = this;
    const b = bodyRect(bot);
    const x = this.ox + b.x0 * scale;
    const y = this.oy + b.y0 * scale;
    const w = (b.x1 - b.x0 + 1) * scale;
    const h = (b.y1 - b.y0 + 1) * scale;
    const colour = this.teams.colour(bot.player);
    g.beginPath();
    shapePath(g, this.teams.shape(bot.player), x, y, w, h);
    g.fillStyle = css(colour);
    g.fill();
    g.lineWidth = selected ? Math.max(2, scale * 0.25) : Math.max(1, scale * 0.1);
    g.strokeStyle = selected ? "#ffffff" : hover ? "#ffe9a8" : "rgba(0,0,0,.7)";
    g.stroke();
    if (selected) {
      // White alone vanishes on the light floor: a dark line around it.
      g.beginPath();
      shapePath(g, this.teams.shape(bot.player), x - g.lineWidth, y - g.lineWidth, w + 2 * g.lineWidth, h + 2 * g.lineWidth);
      g.lineWidth = Math.max(1, scale * 0.08);
      g.strokeStyle = "rgba(0,0,0,.8)";
      g.stroke();
    }
    const mark = CLASSES[bot.cls]?.mark ?? "?";
    if (scale >= 3) {
      // On a map fitted small the letter grows towards the body's size, so it stays readable.
      // Dark on light team colours, white on dark ones (the font is set by draw).
      // Ringed in dark, the letter reads where a shape leaves the floor showing under it.
      g.lineWidth = Math.max(2, scale * 0.25);
      g.strokeStyle = "rgba(15,17,21,.75)";
      g.strokeText(mark, this.sx(bot.x), this.sy(bot.y) + scale * 0.05);
      g.fillStyle = this.teams.ink(bot.player);
      g.fillText(mark, this.sx(bot.x), this.sy(bot.y) + scale * 0.05);
    }
    // Health bar above the body.
    const ratio = Math.max(0, Math.min(1, bot.health / Math.max(1, bot.maxHealth)));
    const barH = Math.max(2, scale * 0.35);
    const barY = y - barH - Math.max(1, scale * 0.2);
    g.fillStyle = "rgba(0,0,0,.6)";
    g.fillRect(x, barY, w, barH);
    g.fillStyle = ratio > 0.5 ? "#5ee36a" : ratio > 0.25 ? "#f5c542" : "#ff5a4f";
    g.fillRect(x, barY, w * ratio, barH);
  }

  // A red badge with "!" on the body's upper right corner: the log says something went wrong.
  drawProblem(bot) {
    const { g, scale } = this;
    const b = bodyRect(bot);
    const x = this.ox + (b.x1 + 1) * scale;
    const y = this.oy + b.y0 * scale;
    // Big enough for its "!" even when the whole map fits the screen.
    const r = Math.max(6, scale * 0.45);
    g.beginPath();
    g.arc(x, y, r, 0, Math.PI * 2);
    g.fillStyle = "rgb(255,90,79)";
    g.fill();
    g.lineWidth = Math.max(1, r * 0.15);
    g.strokeStyle = "#ffffff";
    g.stroke();
    {
      g.fillStyle = "#ffffff";
      g.font = `bold ${Math.round(r * 1.5)}px system-ui, sans-serif`;
      g.textAlign = "center";
      g.textBaseline = "middle";
      g.fillText("!", x, y + r * 0.05);
    }
  }

  drawVision(bot, strength, fill = true) {
    const { g, scale } = this;
    g.globalAlpha = strength;
    g.beginPath();
    g.arc(this.sx(bot.x), this.sy(bot.y), bot.vision * scale, 0, Math.PI * 2);
    g.fillStyle = "rgba(255,255,255,.06)";
    if (fill) g.fill();
    // A dark line under a white one: the ring reads on the light floor and on the walls alike.
    g.setLineDash([scale * 0.6, scale * 0.4]);
    g.lineWidth = Math.max(3, scale * 0.25);
    g.strokeStyle = "rgba(15,17,21,.85)";
    g.stroke();
    g.lineWidth = Math.max(1.5, scale * 0.1);
    g.strokeStyle = "rgba(255,255,255,.95)";
    g.stroke();
    g.setLineDash([]);
    g.globalAlpha = 1;
  }

  drawBullet(bullet) {
    const { g, scale } = this;
    const x = this.sx(bullet.x);
    const y = this.sy(bullet.y);
    const colour = this.teams.colour(bullet.owner);
    const length = Math.hypot(bullet.dx, bullet.dy);
    if (bullet.kind === "bomb" && (bullet.ended || bullet.exploded)) {
      // The blast covers the 3 x 3 cells around the cell the bomb stopped in.
      const cx = toCell(bullet.x);
      const cy = toCell(bullet.y);
      g.fillStyle = "rgba(255,140,30,.55)";
      g.fillRect(this.ox + (cx - 1) * scale, this.oy + (cy - 1) * scale, 3 * scale, 3 * scale);
      star(g, x, y, scale * 1.6, scale * 0.7, 10, "rgba(255,230,120,.95)");
      return;
    }
    if (length > 0) {
      // A tail pointing back along the flight shows where the bullet goes.
      const ux = bullet.dx / length;
      const uy = bullet.dy / length;
      const tail = Math.min(length, 3) * scale;
      const grad = g.createLinearGradient(x, y, x - ux * tail, y - uy * tail);
      grad.addColorStop(0, css(colour, 0.9));
      grad.addColorStop(1, css(colour, 0));
      g.strokeStyle = grad;
      g.lineWidth = Math.max(1.5, scale * (bullet.kind === "bomb" ? 0.35 : 0.2));
      g.beginPath();
      g.moveTo(x, y);
      g.lineTo(x - ux * tail, y - uy * tail);
      g.stroke();
    }
    g.lineWidth = Math.max(1, scale * 0.1);
    g.strokeStyle = "#101010";
    switch (bullet.kind) {
      case "bomb":
        g.fillStyle = "#262626";
        g.beginPath();
        g.arc(x, y, Math.max(2.5, scale * 0.55), 0, Math.PI * 2);
        g.fill();
        g.strokeStyle = css(colour);
        g.stroke();
        break;
      case "mine": {
        const r = Math.max(2.5, scale * 0.5);
        g.fillStyle = css(colour);
        g.beginPath();
        g.moveTo(x, y - r);
        g.lineTo(x + r, y);
        g.lineTo(x, y + r);
        g.lineTo(x - r, y);
        g.closePath();
        g.fill();
        g.stroke();
        break;
      }
      case "heal": {
        const r = Math.max(2, scale * 0.4);
        g.fillStyle = "#7dff9a";
        g.fillRect(x - r, y - r / 3, 2 * r, (2 * r) / 3);
        g.fillRect(x - r / 3, y - r, (2 * r) / 3, 2 * r);
        break;
      }
      default:
        g.fillStyle = css(colour);
        g.beginPath();
        g.arc(x, y, Math.max(1.5, scale * 0.3), 0, Math.PI * 2);
        g.fill();
        g.stroke();
    }
    if (bullet.ended) this.drawStop(bullet, x, y);
  }

  // Where a bullet hit a bot in this turn: a burst where it entered the body, red for damage and
  // green for a heal.
  drawHit(bullet) {
    if (!bullet.entry || !bullet.hits?.length) return;
    const { g, scale } = this;
    const x = this.sx(bullet.entry[0]);
    const y = this.sy(bullet.entry[1]);
    const [outer, inner] = bullet.kind === "heal" ? ["rgba(40,200,90,.95)", "rgba(210,255,220,.95)"] : ["rgba(255,70,50,.95)", "rgba(255,235,140,.95)"];
    star(g, x, y, Math.max(5, scale * 1.1), Math.max(2, scale * 0.45), 8, outer);
    star(g, x, y, Math.max(3, scale * 0.55), Math.max(1, scale * 0.25), 8, inner);
  }

  // How a bullet ended: grey dust against a wall, a fading ring where its flight ran out.
  drawStop(bullet, x, y) {
    const { g, scale } = this;
    if (this.isWall(toCell(bullet.x), toCell(bullet.y))) {
      star(g, x, y, Math.max(4, scale * 0.75), Math.max(1.5, scale * 0.3), 6, "rgba(150,150,150,.9)");
    } else {
      g.beginPath();
      g.arc(x, y, Math.max(3, scale * 0.6), 0, Math.PI * 2);
      g.lineWidth = Math.max(1, scale * 0.1);
      g.strokeStyle = "rgba(60,60,60,.8)";
      g.stroke();
    }
  }

  isWall(x, y) {
    const { width, height, tiles } = this.replay;
    return x < 0 || y < 0 || x >= width || y >= height || tiles[y * width + x] === TILE.Wall;
  }

  drawDebug(d) {
    const { g, scale } = this;
    g.strokeStyle = d.color;
    g.fillStyle = d.color;
    if (d.dot) {
      g.beginPath();
      g.arc(this.sx(d.x1), this.sy(d.y1), Math.max(1.5, scale * 0.22), 0, Math.PI * 2);
      g.fill();
    } else {
      g.lineWidth = Math.max(1, scale * 0.1);
      g.beginPath();
      g.moveTo(this.sx(d.x1), this.sy(d.y1));
      g.lineTo(this.sx(d.x2), this.sy(d.y2));
      g.stroke();
    }
  }
}

function star(g, x, y, outer, inner, points, fill) {
  g.beginPath();
  for (let i = 0; i < points * 2; i++) {
    const r = i % 2 === 0 ? outer : inner;
    const a = (Math.PI * i) / points;
    g.lineTo(x + Math.cos(a) * r, y + Math.sin(a) * r);
  }
  g.closePath();
  g.fillStyle = fill;
  g.fill();
}
