// Where a replay comes from: the gridarena server, a URL, files picked or dropped, or the data
// built into an exported page. Parsing runs in a worker; where none can start, on this thread.
import { base64ToBytes, bytesToText } from "viewer/replay.js";

// The run's small JSON files (match.json, results.json), or null where there are none.
async function jsonOf(read) {
  if (!read) return null;
  const message = await read();
  if (!message) return null;
  const bytes = message.base64 !== undefined ? base64ToBytes(message.base64) : new Uint8Array(message.bytes);
  return JSON.parse(await bytesToText(bytes));
}

export function createParser() {
  let worker = null;
  try {
    worker = new Worker(import.meta.resolve("viewer/replay.js"), { type: "module" });
  } catch {
    worker = null;
  }
  let next = 1;
  const waiting = new Map();
  let fallback = null;
  const local = async (message) => {
    fallback ??= import("viewer/replay.js");
    return (await fallback).handle(message);
  };
  if (worker) {
    worker.onmessage = (event) => {
      const { id, ok, result, error } = event.data;
      const entry = waiting.get(id);
      waiting.delete(id);
      if (ok) entry.resolve(result);
      else entry.reject(new Error(error));
    };
    worker.onerror = (event) => {
      // A worker that cannot load (some browsers refuse them on file:// pages): parse here.
      event.preventDefault();
      worker = null;
      for (const [, entry] of waiting) local(entry.message).then(entry.resolve, entry.reject);
      waiting.clear();
    };
  }
  return {
    request(message, transfer = []) {
      if (!worker) return local(message);
      return new Promise((resolve, reject) => {
        const id = next++;
        waiting.set(id, { resolve, reject, message });
        worker.postMessage({ ...message, id }, transfer);
      });
    },
    get threaded() {
      return worker !== null;
    },
  };
}

export function embeddedRun(doc) {
  const node = doc.getElementById("embedded-run");
  if (!node) return null;
  const data = JSON.parse(node.textContent);
  return {
    title: "exported replay",
    replay: () => ({ base64: data.replay }),
    log: data.log ? () => ({ base64: data.log }) : null,
    bots: Object.keys(data.io ?? {}),
    io: (bot) => (data.io?.[bot] ? { base64: data.io[bot] } : null),
    botLog: (bot) => (data.logs?.[bot] ? { base64: data.logs[bot] } : null),
    results: () => jsonOf(data.results ? () => ({ base64: data.results }) : null),
    match: () => jsonOf(data.match ? () => ({ base64: data.match }) : null),
  };
}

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
    replay: info.replay ? () => fetchBytes(info.replay) : null,
    log: info.log ? () => fetchBytes(info.log) : null,
    bots: info.bots ?? [],
    io: (bot) => fetchBytes(`api/io/${encodeURIComponent(bot)}`),
    botLog: (bot) => fetchBytes(`api/botlog/${encodeURIComponent(bot)}`),
    results: () => jsonOf(run.resultsUrl ? () => fetchBytes(run.resultsUrl) : null),
    match: () => jsonOf(info.match ? () => fetchBytes(info.match) : null),
    resultsUrl: info.results ?? null,
    folder: info.folder ?? null,
    paused: info.paused === true,
    // Pause, resume or one more turn of the match being played; the answer says if it is paused.
    control: async (action) => {
      const response = await fetch(`api/live/control?action=${action}`, { method: "POST", headers: { "X-Gridarena": "control" } });
      if (!response.ok) throw new Error(`${response.status} ${await response.text()}`);
      return (await response.json()).paused;
    },
    refresh: async () => {
      const response = await fetch("api/run", { cache: "no-store" });
      const fresh = await response.json();
      run.bots = fresh.bots ?? [];
      if (fresh.log && !run.log) run.log = () => fetchBytes(fresh.log);
      run.resultsUrl = fresh.results ?? run.resultsUrl;
    },
  };
  return run;
}

export function urlRun(url) {
  return { title: url, replay: () => fetchBytes(url), log: null, bots: [], io: () => null, results: async () => null, match: async () => null };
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
  const read = async (file) => ({ bytes: await file.arrayBuffer() });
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
