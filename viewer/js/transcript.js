// A bot's transcript as the runner keeps it (bots/NAME.io): each entry a header line ("### turn
// 12 received TURN", "### turn 12 answered in 3.1 ms", "### turn 12 timeout after 200 ms", ...)
// and the lines under it, each behind "| ". A long one stays as bytes with the offsets of its
// entries (indexTranscript, in the worker); a turn's entries are made when it is shown.
// No imports: the parsing worker loads this module by its URL.

const HEADER = /^### turn (\d+) (.*)$/;

function entryOf(text) {
  const lines = text.split("\n");
  const header = HEADER.exec(lines[0]);
  const entry = { turn: Number(header[1]), what: header[2], lines: [] };
  for (const line of lines.slice(1)) {
    if (line.startsWith("| ")) entry.lines.push(line.slice(2));
    else if (line === "|") entry.lines.push("");
  }
  return entry;
}

// The entries of each turn, from the whole text.
export function parseTranscript(text) {
  const turns = new Map();
  let entry = null;
  for (const line of text.split("\n")) {
    const header = HEADER.exec(line);
    if (header) {
      const turn = Number(header[1]);
      entry = { turn, what: header[2], lines: [] };
      if (!turns.has(turn)) turns.set(turn, []);
      turns.get(turn).push(entry);
    } else if (entry && line.startsWith("| ")) {
      entry.lines.push(line.slice(2));
    } else if (entry && line === "|") {
      entry.lines.push("");
    }
  }
  return turns;
}

// Where each entry starts and ends in the bytes, and its turn. Content lines start with "|", so
// a header is a line that starts with "###".
export function indexTranscript(bytes) {
  const turns = [];
  const starts = [];
  let i = 0;
  while (i < bytes.length) {
    const end = bytes.indexOf(10, i);
    const next = end < 0 ? bytes.length : end + 1;
    if (bytes[i] === 35 && bytes[i + 1] === 35 && bytes[i + 2] === 35 && bytes[i + 3] === 32) {
      // "### turn " then the number
      let j = i + 9;
      let turn = 0;
      while (j < bytes.length && bytes[j] >= 48 && bytes[j] <= 57) turn = turn * 10 + bytes[j++] - 48;
      if (j > i + 9) {
        turns.push(turn);
        starts.push(i);
      }
    }
    i = next;
  }
  return { bytes, turns: Uint32Array.from(turns), starts: Uint32Array.from(starts) };
}

export const transcriptBuffers = (index) => [index.bytes.buffer];

// The page's side of an indexed transcript: a Map-like view of the entries per turn.
export class TranscriptView {
  constructor(index) {
    Object.assign(this, index);
    this.decoder = new TextDecoder();
    this.first = new Map(); // turn -> its first entry
    for (let k = this.turns.length - 1; k >= 0; k--) this.first.set(this.turns[k], k);
    this.cache = new Map();
  }

  has(turn) {
    return this.first.has(turn);
  }

  entry(k) {
    const end = k + 1 < this.starts.length ? this.starts[k + 1] : this.bytes.length;
    return entryOf(this.decoder.decode(this.bytes.subarray(this.starts[k], end)).replace(/\n$/, ""));
  }

  get(turn) {
    if (this.cache.has(turn)) return this.cache.get(turn);
    const entries = [];
    for (let k = this.first.get(turn) ?? this.turns.length; k < this.turns.length && this.turns[k] === turn; k++) entries.push(this.entry(k));
    // A turn's entries stand together, but a late answer of an earlier turn may come between.
    if (this.cache.size > 16) this.cache.delete(this.cache.keys().next().value);
    this.cache.set(turn, entries);
    return entries;
  }

  // The first entry whose header matches, with its turn: where a bot's fate began.
  find(pattern) {
    for (let k = 0; k < this.turns.length; k++) {
      const start = this.starts[k];
      const head = this.decoder.decode(this.bytes.subarray(start, Math.min(this.bytes.length, start + 160))).split("\n")[0];
      const what = HEADER.exec(head)?.[2] ?? "";
      if (pattern.test(what)) return { turn: this.turns[k], what };
    }
    return null;
  }
}

// Reads a bot's standard error as the runner kept it (bots/NAME.log): each line is stamped with
// the turn it began in ("[turn 12] ..."); the runner's own notes ("[gridarena: ...]", a cut, a
// kill) are not. A line with neither stamp nor note goes on the entry before it; with no entry
// before it (a log kept without stamps) it is counted apart.
export function parseBotLog(text) {
  const turns = new Map();
  const notes = [];
  const unstamped = [];
  let entry = null;
  const lines = text.split("\n");
  if (lines.at(-1) === "") lines.pop();
  for (const line of lines) {
    const stamp = /^\[turn (\d+)\] (.*)$/s.exec(line);
    if (stamp) {
      const turn = Number(stamp[1]);
      entry = { turn, lines: [stamp[2]] };
      if (!turns.has(turn)) turns.set(turn, []);
      turns.get(turn).push(entry);
    } else if (/^\[gridarena: .*\]$/.test(line)) {
      notes.push(line.slice(12, -1));
    } else if (entry) {
      entry.lines.push(line);
    } else {
      unstamped.push(line);
    }
  }
  return { turns, notes, unstamped };
}

// The entries of a transcript shown with a frame, in the order they happened. A bot's first
// INIT carries turn 0 like the first TURN: the opening frame shows the INIT exchange (the
// message and the class chosen), the first turn frame the rest. A later INIT (a respawn) is
// part of its turn. An entry that is not a received message belongs to the message before it.
export function exchangeOf(turns, turn, opening) {
  const entries = turns.get(turn) ?? [];
  if (!opening && turn !== 0) return entries;
  let init = false;
  return entries.filter((entry) => {
    if (entry.what.startsWith("received ")) init = entry.what === "received INIT";
    return init === opening;
  });
}
