// Where a replay comes from: the gridarena server, a URL, files picked or dropped, or the data
// built into an exported page. Parsing runs in a worker; where none can start, on this thread.
import { readBytes } from "viewer/bytes.js";

// The run's small JSON files (match.json, results.json), or null where there are none.
async function jsonOf(read) {
  if (!read) return null;
  const message = await read();
  if (!message) return null;
  return JSON.parse(new TextDecoder().decode(await readBytes(message)));
}

// The modules the worker runs, by URL: in an exported page they are data: URLs, which a worker
// can import although it cannot resolve the page's module names.
function workerModules() {
  return Object.fromEntries(["replay", "log", "transcript", "bytes"].map((name) => [name, import.meta.resolve(`viewer/${name}.js`)]));
}

// Sends requests to the parsing worker; each answer may come in parts (a replay's chunks of
// frames), handed to `progress` as they arrive.
export function createParser() {
  let worker = null;
  try {
    worker = new Worker(import.meta.resolve("viewer/worker.js"), { type: "module" });
    worker.postMessage({ kind: "modules", urls: workerModules() });
  } catch {
    worker = null;
  }
  let next = 1;
  const waiting = new Map();
  let fallback = null;
  const local = async (message, progress) => {
    fallback ??= (async () => {
      const { createHandler } = await import("viewer/worker.js");
      const urls = workerModules();
      const modules = Object.fromEntries(await Promise.all(Object.entries(urls).map(async ([name, url]) => [name, await import(url)])));
      return createHandler(modules);
    })();
    const [result] = await (await fallback)(message, (part) => progress(part));
    return result;
  };
  if (worker) {
    worker.onmessage = (event) => {
      const { id, ok, result, error, progress } = event.data;
      const entry = waiting.get(id);
      if (!entry) return;
      if (progress !== undefined) {
        entry.progress(progress);
        return;
      }
      waiting.delete(id);
      if (ok) entry.resolve(result);
      else entry.reject(new Error(error));
    };
    worker.onerror = (event) => {
      // A worker that cannot load (some browsers refuse them on file:// pages): parse here.
      event.preventDefault();
      worker = null;
      for (const [, entry] of waiting) local(entry.message, entry.progress).then(entry.resolve, entry.reject);
      waiting.clear();
    };
  }
  return {
    request(message, transfer = [], progress = () => {}) {
      if (!worker) return local(message, progress);
      return new Promise((resolve, reject) => {
        const id = next++;
        waiting.set(id, { resolve, reject, message, progress });
        worker.postMessage({ ...message, id }, transfer);
      });
    },
    get threaded() {
      return worker !== null;
    },
  };
}

// An exported page carries each file of the run as base64 text in an element of its own. The
// text is read once and the element emptied: the worker keeps what it needs.
export function embeddedRun(doc) {
  const node = doc.getElementById("embedded-run");
  if (!node) return null;
  const files = JSON.parse(node.textContent);
  const take = (id) => {
    const element = id ? doc.getElementById(id) : null;
    if (!element) return null;
    const text = element.textContent;
    element.textContent = "";
    return text;
  };
  const kept = new Map();
  const file = (id) => {
    if (!id) return null;
    if (!kept.has(id)) kept.set(id, take(id));
    return () => (kept.get(id) === null ? null : { base64: kept.get(id) });
  };
  const perBot = (table, bot) => (table?.[bot] ? file(table[bot])() : null);
  return {
    title: "exported replay",
    replay: file(files.replay),
    log: file(files.log),
    bots: Object.keys(files.io ?? {}),
    io: (bot) => perBot(files.io, bot),
    botLog: (bot) => perBot(files.logs, bot),
    results: () => jsonOf(file(files.results)),
    match: () => jsonOf(file(files.match)),
  };
}

// The worker fetches a file of the server itself: the page names it by its full address.
const fetched = (url) => ({ url: new URL(url, location.href).href });

async function fetchBytes(url) {
  const response = await fetch(url, { cache: "no-store" });
  if (!response.ok) throw new Error(`${url}: ${response.status} ${response.statusText}`);
  return { bytes: await response.arrayBuffer() };
}

export async function serverRun() {
  if (!location.protocol.startsWith("http")) return null;
  let info;
  try {
    const response = await fetch("api/run", { cache: "no-store" });
    if (!response.ok) return null;
    info = await response.json();
  } catch {
    return null;
  }
  const run = {
    title: info.live ? "live match" : "replay",
    live: info.events ?? null,
    replay: info.replay ? () => fetched(info.replay) : null,
    log: info.log ? () => fetched(info.log) : null,
    bots: info.bots ?? [],
    io: (bot) => fetched(`api/io/${encodeURIComponent(bot)}`),
    botLog: (bot) => fetchBytes(`api/botlog/${encodeURIComponent(bot)}`),
    results: () => jsonOf(run.resultsUrl ? () => fetchBytes(run.resultsUrl) : null),
    match: () => jsonOf(info.match ? () => fetchBytes(info.match) : null),
    resultsUrl: info.results ?? null,
    folder: info.folder ?? null,
    // A run the server shows beside this one (the one a fork was forked from).
    beside: info.beside ? () => besideRun(info.beside) : null,
    paused: info.paused === true,
    // Pause, resume or one more turn of the match being played; the answer says if it is paused.
    control: async (action, page) => {
      const which = page === null || page === undefined ? "" : `&page=${page}`;
      const response = await fetch(`api/live/control?action=${action}${which}`, { method: "POST", headers: { "X-Gridarena": "control" } });
      if (!response.ok) throw new Error(`${response.status} ${await response.text()}`);
      return (await response.json()).paused;
    },
    refresh: async () => {
      const response = await fetch("api/run", { cache: "no-store" });
      const fresh = await response.json();
      run.bots = fresh.bots ?? [];
      if (fresh.log && !run.log) run.log = () => fetched(fresh.log);
      run.resultsUrl = fresh.results ?? run.resultsUrl;
    },
  };
  return run;
}

async function besideRun(url) {
  const info = await (await fetch(url, { cache: "no-store" })).json();
  if (!info.replay) throw new Error(`${url}: no replay`);
  return {
    title: info.folder ?? "the other run",
    replay: () => fetched(info.replay),
    match: () => jsonOf(info.match ? () => fetchBytes(info.match) : null),
    results: () => jsonOf(info.results ? () => fetchBytes(info.results) : null),
  };
}

export function urlRun(url) {
  return { title: url, replay: () => fetched(url), log: null, bots: [], io: () => null, results: async () => null, match: async () => null };
}

// Several files may be dropped at once: the replay, server.log and bots/*.io of one run, or
// everything in a run folder, where match.json, results.json and the bots' own .log files must
// not pass for the replay or the server log.
const RUN_FILES = /^(match|results)\.json$/i;

function replayRank(file) {
  if (/\.jsonl$/i.test(file.name)) return 0;
  if (/\.jsonl\.gz$/i.test(file.name)) return 1;
  if (/\.gz$/i.test(file.name)) return 2;
  if (/\.json$/i.test(file.name) && !RUN_FILES.test(file.name)) return 3;
  if (/\.(log|io)$/i.test(file.name) || RUN_FILES.test(file.name)) return 5;
  return 4;
}

export async function filesRun(files) {
  const list = [...files];
  const replay = list.reduce((best, f) => (best === null || replayRank(f) < replayRank(best) ? f : best), null);
  if (!replay) return null;
  const read = (file) => ({ file });
  const transcripts = new Map(list.filter((f) => f.name.endsWith(".io")).map((f) => [f.name.slice(0, -3), f]));
  const logs = list.filter((f) => f !== replay && f.name.endsWith(".log"));
  const log = logs.find((f) => f.name === "server.log") ?? logs.find((f) => !transcripts.has(f.name.slice(0, -4)));
  const named = (name) => list.find((f) => f.name.toLowerCase() === name);
  const readJson = (file) => jsonOf(file ? () => read(file) : null);
  return {
    title: replay.name,
    replay: () => read(replay),
    log: log ? () => read(log) : null,
    bots: [...transcripts.keys()],
    io: (bot) => (transcripts.has(bot) ? read(transcripts.get(bot)) : null),
    botLog: (bot) => {
      const file = logs.find((f) => f !== log && f.name === `${bot}.log`);
      return file ? read(file) : null;
    },
    results: () => readJson(named("results.json")),
    match: () => readJson(named("match.json")),
  };
}
