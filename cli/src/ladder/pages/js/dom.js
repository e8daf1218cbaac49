// Building the pages out of elements: every text goes in as text, never as HTML, so a bot's
// name, a file's name or a log can hold anything.

export function el(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes)) {
    if (value === undefined || value === null || value === false) continue;
    if (key.startsWith("on")) node.addEventListener(key.slice(2), value);
    else if (key === "class") node.className = value;
    else node.setAttribute(key, value === true ? "" : String(value));
  }
  append(node, children);
  return node;
}

function append(node, children) {
  for (const child of children.flat(Infinity)) {
    if (child === undefined || child === null || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
}

export function svg(tag, attributes = {}, ...children) {
  const node = document.createElementNS("http://www.w3.org/2000/svg", tag);
  for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, String(value));
  append(node, children);
  return node;
}

export function link(href, text) {
  return el("a", { href }, text);
}

export function pill(state, text = state) {
  return el("span", { class: `pill ${state}` }, text);
}

export function message(text, kind = "error") {
  return el("div", { class: `message ${kind}`, role: kind === "error" ? "alert" : "status" }, text);
}

// "3 min ago", or the date for older times.
export function ago(seconds) {
  if (seconds === null || seconds === undefined) return "–";
  const delta = Math.max(0, Date.now() / 1000 - seconds);
  if (delta < 60) return `${Math.round(delta)} s ago`;
  if (delta < 3600) return `${Math.round(delta / 60)} min ago`;
  if (delta < 86400) return `${Math.round(delta / 3600)} h ago`;
  return new Date(seconds * 1000).toISOString().slice(0, 10);
}

export function when(seconds) {
  if (seconds === null || seconds === undefined) return "–";
  return new Date(seconds * 1000).toISOString().replace("T", " ").slice(0, 16);
}

export function percent(value) {
  return value === null || value === undefined ? "–" : `${(value * 100).toFixed(0)} %`;
}

export function fixed(value, digits = 2) {
  return value === null || value === undefined ? "–" : Number(value).toFixed(digits);
}

// A table from column descriptions: { title, cell: (row) => node or text, class }.
export function table(columns, rows, { empty = "Nothing yet." } = {}) {
  if (rows.length === 0) return el("p", { class: "muted" }, empty);
  const head = el("tr", {}, columns.map((c) => el("th", { class: c.class ?? "" }, c.title)));
  // The class of a column's cells also marks its heading; "greek" headings keep their case.
  const body = rows.map((row) => el("tr", {}, columns.map((c) => el("td", { class: c.class ?? "" }, c.cell(row)))));
  return el("div", { class: "table-wrap" }, el("table", {}, el("thead", {}, head), el("tbody", {}, body)));
}

export function show(...nodes) {
  const page = document.getElementById("page");
  page.replaceChildren(...nodes.flat(Infinity).filter((n) => n !== null && n !== undefined && n !== false));
}
