// What the marks on the board mean.
import { $, el } from "viewer/dom.js";
import { TILE_COLOURS, css } from "viewer/render.js";

export function buildLegend() {
  const swatch = (colour) => el("span", { class: "swatch", style: `background:${css(colour)}` });
  const names = ["empty", "wall", "obstacle (blocks bots)", "cover (hides beyond 7)", "spawn cell", "zone centre"];
  const items = names.map((name, type) => el("li", {}, swatch(TILE_COLOURS[type]), name));
  const marks = [
    ["S H B M", "shooter, healer, bomber, miner"], ["■ ● ◆ ✚ ▶ ⋈ ✦ H", "a team's body shape (with its colour)"], ["●", "shot (tail: where from)"], ["✚", "healing shot"],
    ["◉", "bomb"], ["◆", "mine"], ["✸", "explosion"], ["✸ red", "where a bullet entered the bot it hit (green: a heal)"], ["✸ grey", "a bullet stopped by a wall"],
    ["◌", "a bullet at the end of its flight"], ["-4 +2", "damage and healing this turn"], ["✖", "a bot died here (fades)"],
    ["◎", "ping with its value"], ["!", "the log says something went wrong for the bot (its tooltip tells what)"],
    ["◯", "zone: its holder's colour, its points; dashed: nobody's"], ["◯ wide", "zone taken this turn"],
  ];
  for (const [mark, text] of marks) items.push(el("li", {}, el("b", {}, `${mark} `), text));
  $("legend").replaceChildren(...items);
}
