// Small helpers for building the page's elements.
import { css, shapeClip } from "viewer/render.js";

export const $ = (id) => document.getElementById(id);

export function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs)) {
    if (key === "class") node.className = value;
    else if (key.startsWith("data-") || key.startsWith("aria-") || key === "role" || key === "tabindex") node.setAttribute(key, value);
    else node[key] = value;
  }
  for (const child of children) node.append(child);
  return node;
}

// Parts of a line with a space between them, so that its text reads as a sentence.
export const spaced = (parts) => parts.flatMap((part, i) => (i ? [" ", part] : [part]));

// A player's colour in its body shape, for the side panels.
export function swatch(teams, index) {
  return el("span", { class: "swatch", style: `background:${css(teams.colour(index))};clip-path:${shapeClip(teams.shape(index))}` });
}

export const plural = (n, word) => `${n} ${word}${n === 1 ? "" : "s"}`;
