// Draws a frame on the board canvas. The map never changes during a match, so it is painted once
// into an offscreen canvas and copied under every frame.
import { CLASSES, TILE, bodyRect, toCell } from "viewer/replay.js";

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

const PLAYER_COLOURS = [
  [230, 75, 60], [52, 132, 228], [46, 176, 96], [238, 160, 30],
  [156, 89, 210], [22, 180, 190], [222, 90, 170], [120, 130, 40],
];

export function playerColour(index) {
  if (index >= 0 && index < PLAYER_COLOURS.length) return PLAYER_COLOURS[index];
  const hue = (index * 137.508) % 360;
  return hslToRgb(hue, 0.6, 0.55);
}

function hslToRgb(h, s, l) {
  const a = s * Math.min(l, 1 - l);
  const f = (n) => {
    const k = (n + h / 30) % 12;
    return Math.round(255 * (l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1))));
  };
  return [f(0), f(8), f(4)];
}

export const css = ([r, g, b], alpha = 1) => (alpha === 1 ? `rgb(${r},${g},${b})` : `rgba(${r},${g},${b},${alpha})`);

function paintMap(replay) {
  const { width, height, tiles } = replay;
  // A few pixels per cell leave room for the obstacle and cover patterns on small maps.
  const k = Math.max(1, Math.min(8, Math.floor(4096 / Math.max(width, height))));
  const canvas = document.createElement("canvas");
  canvas.width = width * k;
  canvas.height = height * k;
  const g = canvas.getContext("2d");
  const image = g.createImageData(canvas.width, canvas.height);
  const data = image.data;
  const put = (px, py, [r, gg, b]) => {
    const i = (py * canvas.width + px) * 4;
    data[i] = r;
    data[i + 1] = gg;
    data[i + 2] = b;
    data[i + 3] = 255;
  };
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const type = tiles[y * width + x];
      const base = TILE_COLOURS[type] ?? TILE_COLOURS[TILE.Empty];
      const detail = TILE_DETAIL[type];
      for (let j = 0; j < k; j++) {
        for (let i = 0; i < k; i++) {
          let colour = base;
          if (detail && k >= 4) {
            const edge = i === 0 || j === 0 || i === k - 1 || j === k - 1;
            const corner = (i === 1 || i === k - 2) && (j === 1 || j === k - 2);
            if ((type === TILE.Obstacle && edge) || (type === TILE.Cover && corner)) colour = detail;
          }
          put(x * k + i, y * k + j, colour);
        }
      }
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
  }

  setReplay(replay) {
    this.replay = replay;
    this.mapImage = paintMap(replay);
  }

  resize() {
    const dpr = window.devicePixelRatio || 1;
    const w = Math.max(1, Math.round(this.canvas.clientWidth * dpr));
    const h = Math.max(1, Math.round(this.canvas.clientHeight * dpr));
    if (this.canvas.width !== w || this.canvas.height !== h) {
      this.canvas.width = w;
      this.canvas.height = h;
      return true;
    }
    return false;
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

  draw(frame, options) {
    const { g, canvas, replay } = this;
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.fillStyle = "#0f1115";
    g.fillRect(0, 0, canvas.width, canvas.height);
    if (!replay || !frame) return;
    g.imageSmoothingEnabled = false;
    g.drawImage(this.mapImage, this.ox, this.oy, replay.width * this.scale, replay.height * this.scale);
    this.drawZones(frame);
    for (const bullet of frame.bullets) this.drawBullet(bullet);
    for (const bot of frame.bots) this.drawBot(bot, bot.id === options.selected, bot.id === options.hover);
    for (const bot of frame.bots) if (options.problems?.has(bot.name)) this.drawProblem(bot);
    // Pings mostly mark bots: over the bodies, or they would be hidden under them.
    this.drawPings(frame);
    const selected = frame.bots.find((b) => b.id === options.selected);
    if (selected) this.drawVision(selected, 1);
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
  }

  drawZones(frame) {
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
      const colour = owner >= 0 ? playerColour(owner) : [200, 200, 200];
      g.beginPath();
      for (const zone of zones) {
        const x = this.sx(zone.x);
        const y = this.sy(zone.y);
        const r = (zone.radius + 0.5) * scale;
        g.moveTo(x + r, y);
        g.arc(x, y, r, 0, Math.PI * 2);
      }
      g.fillStyle = css(colour, owner >= 0 ? 0.2 : 0.08);
      g.fill("nonzero");
      g.lineWidth = Math.max(1, scale * 0.12);
      g.strokeStyle = css(colour, owner >= 0 ? 0.9 : 0.45);
      g.stroke();
    }
  }

  drawPings(frame) {
    const { g, scale } = this;
    for (const ping of frame.pings) {
      const colour = playerColour(ping.player);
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
    const colour = playerColour(bot.player);
    g.fillStyle = css(colour);
    g.fillRect(x, y, w, h);
    g.lineWidth = selected ? Math.max(2, scale * 0.25) : Math.max(1, scale * 0.08);
    g.strokeStyle = selected ? "#ffffff" : hover ? "#ffe9a8" : "rgba(0,0,0,.55)";
    g.strokeRect(x, y, w, h);
    const mark = CLASSES[bot.cls]?.mark ?? "?";
    if (scale >= 3) {
      // On a map fitted small the letter grows towards the body's size, so it stays readable.
      g.fillStyle = "rgba(255,255,255,.95)";
      g.font = `bold ${Math.round(Math.max(scale * 1.3, Math.min(scale * 2.4, 10)))}px system-ui, sans-serif`;
      g.textAlign = "center";
      g.textBaseline = "middle";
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
    const r = Math.max(4, scale * 0.45);
    g.beginPath();
    g.arc(x, y, r, 0, Math.PI * 2);
    g.fillStyle = "rgb(255,90,79)";
    g.fill();
    g.lineWidth = Math.max(1, r * 0.15);
    g.strokeStyle = "#ffffff";
    g.stroke();
    if (r >= 6) {
      g.fillStyle = "#ffffff";
      g.font = `bold ${Math.round(r * 1.5)}px system-ui, sans-serif`;
      g.textAlign = "center";
      g.textBaseline = "middle";
      g.fillText("!", x, y + r * 0.05);
    }
  }

  drawVision(bot, strength) {
    const { g, scale } = this;
    g.globalAlpha = strength;
    g.beginPath();
    g.arc(this.sx(bot.x), this.sy(bot.y), bot.vision * scale, 0, Math.PI * 2);
    g.fillStyle = "rgba(255,255,255,.06)";
    g.fill();
    g.setLineDash([scale * 0.6, scale * 0.4]);
    g.lineWidth = Math.max(1, scale * 0.1);
    g.strokeStyle = "rgba(255,255,255,.75)";
    g.stroke();
    g.setLineDash([]);
    g.globalAlpha = 1;
  }

  drawBullet(bullet) {
    const { g, scale } = this;
    const x = this.sx(bullet.x);
    const y = this.sy(bullet.y);
    const colour = playerColour(bullet.owner);
    const length = Math.hypot(bullet.dx, bullet.dy);
    if (bullet.kind === "bomb" && bullet.ended) {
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
    if (bullet.ended) star(g, x, y, scale * 0.8, scale * 0.35, 8, "rgba(255,255,255,.8)");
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
