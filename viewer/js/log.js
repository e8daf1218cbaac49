// The server's log (its standard error), as the page reads it: split at its turn headers, each
// line tied to the bot it is about. A long match's log stays as bytes with the offsets of its
// turns (indexLog, in the worker); a turn's lines are made when that turn is shown (LogView).
// No imports: the parsing worker loads this module by its URL.

const TURN_HEADER = /\n\n Turn (\d+)\n\n/g;

// Lines about one bot that do not start with "Bot NAME": spawning and the exchange failures.
const NAMED_LINE = /^(?:Spawning bot |Player |Runner could not send data to |Error in reading (?:response|bot_class_id) from player )(\S+)/;
const PROBLEM = /failed to|tried to|Invalid|Error|died|could not|Could not/;
// A bot's exchange or its entry went wrong (not an order the game refused).
const FAULT = /^(?:Invalid turn response|Runner could not send data to |Error in reading |Player \S+ died during init|Invalid bot class|SERVER ERROR|Bot initialization failed)/;
const SPAWNING = /^Spawning bot (\S+) for player /;
const DIED = /^Bot (\S+) died$/;
const NAMED_BOT = /^Bot named (\S+) owned by (\S+), ID: (\d+)$/;

// The lines of one part of the log, each with the bot it is about and whether it tells of a
// problem.
export function annotate(chunk) {
  const lines = chunk.split("\n");
  while (lines.length && lines[lines.length - 1] === "") lines.pop();
  let acting = null;
  let named = null;
  return lines.map((text) => {
    let bot = null;
    if (text.startsWith("Bot named ")) {
      bot = text.slice(10).split(" ")[0];
    } else if (text.startsWith("Bot ")) {
      bot = text.slice(4).split(" ")[0];
      if (text.endsWith(" is taking is turn")) acting = bot;
    } else if ((named = NAMED_LINE.exec(text))) {
      bot = named[1];
    } else if (acting && text.startsWith("Invalid turn response")) {
      // The line about a failed answer does not name the bot; it follows its turn line.
      bot = acting;
    }
    return { text, bot, problem: PROBLEM.test(text), fault: FAULT.test(text) };
  });
}

// Splits a server log at its turn headers: the part before the first header, then one list of
// lines per turn.
export function splitLog(text) {
  const sections = { setup: [], turns: new Map() };
  let last = 0;
  let turn = null;
  const take = (chunk) => {
    const lines = annotate(chunk);
    if (turn === null) sections.setup.push(...lines);
    else sections.turns.set(turn, lines);
  };
  for (const match of text.matchAll(TURN_HEADER)) {
    take(text.slice(last, match.index));
    turn = Number(match[1]);
    last = match.index + match[0].length;
  }
  take(text.slice(last));
  return sections;
}

// What a turn's lines tell beyond themselves: the exchanges that failed, and the bots killed by
// a bot that entered the map over them. Deaths logged after the turn's spawning and before the
// first bot acts are those (a bullet's victims are logged before any spawning).
function readSection(lines, turn, out) {
  let spawned = [];
  let acting = false;
  lines.forEach((line, k) => {
    if (line.fault) out.faults.push({ turn, bot: line.bot, line: k, text: line.text });
    const spawning = SPAWNING.exec(line.text);
    if (spawning) spawned.push(spawning[1]);
    else if (line.text.endsWith(" is taking is turn")) acting = true;
    const died = DIED.exec(line.text);
    if (died && spawned.length && !acting) out.spawnKills.push({ turn, bot: died[1], by: [...spawned] });
    if (turn === null) {
      const named = NAMED_BOT.exec(line.text);
      if (named) out.bots.push({ name: named[1], id: Number(named[3]) });
    }
  });
  if (turn === null) spawned = [];
}

// Finds the turn headers in the log's bytes and reads what each turn tells. Returns the bytes
// with the offsets of each part, for LogView.
export function indexLog(bytes) {
  const header = [10, 10, 32, 84, 117, 114, 110, 32]; // "\n\n Turn "
  const turns = [];
  const starts = [];
  const ends = [];
  let setupEnd = bytes.length;
  for (let i = bytes.indexOf(10); i >= 0 && i + header.length < bytes.length; i = bytes.indexOf(10, i + 1)) {
    let k = 0;
    while (k < header.length && bytes[i + k] === header[k]) k++;
    if (k < header.length) continue;
    let j = i + k;
    let turn = 0;
    while (j < bytes.length && bytes[j] >= 48 && bytes[j] <= 57) turn = turn * 10 + bytes[j++] - 48;
    if (j === i + k || bytes[j] !== 10 || bytes[j + 1] !== 10) continue;
    if (turns.length === 0) setupEnd = i;
    else ends.push(i);
    turns.push(turn);
    starts.push(j + 2);
    i = j + 1;
  }
  if (turns.length) ends.push(bytes.length);
  const index = {
    bytes, setupEnd, turns: Int32Array.from(turns), starts: Uint32Array.from(starts), ends: Uint32Array.from(ends),
    faults: [], spawnKills: [], bots: [],
  };
  const decoder = new TextDecoder();
  readSection(annotate(decoder.decode(bytes.subarray(0, setupEnd))), null, index);
  for (let t = 0; t < turns.length; t++) readSection(annotate(decoder.decode(bytes.subarray(starts[t], ends[t]))), turns[t], index);
  return index;
}

export const logBuffers = (index) => [index.bytes.buffer];

const CACHED_TURNS = 8;

// The page's side of an indexed log: the lines of a turn, made when asked for.
export class LogView {
  constructor(index) {
    Object.assign(this, index);
    this.decoder = new TextDecoder();
    this.cache = new Map();
    this.position = new Map();
    this.turns.forEach((turn, i) => this.position.set(turn, i));
    this.setup = annotate(this.decoder.decode(this.bytes.subarray(0, this.setupEnd)));
  }

  has(turn) {
    return this.position.has(turn);
  }

  lines(turn) {
    const i = this.position.get(turn);
    if (i === undefined) return [];
    let lines = this.cache.get(turn);
    if (!lines) {
      lines = annotate(this.decoder.decode(this.bytes.subarray(this.starts[i], this.ends[i])));
      this.cache.set(turn, lines);
      if (this.cache.size > CACHED_TURNS) this.cache.delete(this.cache.keys().next().value);
    }
    return lines;
  }

  // The lines shown with a frame: the setup with the opening frame, else its turn's.
  linesOf(frame) {
    return frame.opening ? this.setup : this.lines(frame.turn);
  }
}
