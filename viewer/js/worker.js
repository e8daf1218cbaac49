// The viewer's parsing worker: reads a replay, a server log or a transcript and hands back typed
// arrays, moved rather than copied, so the page never stalls on a long match. The modules it
// uses come by URL from the page (an exported page cannot give a worker its module names), and
// the page runs the same handler itself where no worker can start.

const CHUNK_FRAMES = 250; // frames per message while a replay loads
const CHUNK_MS = 200; // and at most this long between two messages

export function createHandler({ replay, log, transcript, bytes }) {
  let live = null;

  // Reads the replay a piece of text at a time and sends its frames on in chunks.
  async function loadReplay(message, progress) {
    const builder = new replay.ReplayBuilder();
    const stream = await bytes.readTextStream(message);
    const reader = stream.getReader();
    let rest = "";
    let sentHead = false;
    let last = performance.now();
    const send = (newest) => {
      if (!sentHead) {
        sentHead = true;
        progress({ head: builder.head(), players: builder.playerList() }, []);
      }
      const chunk = builder.takeChunk(newest);
      progress({ chunk, players: builder.playerList(), errors: builder.errors }, replay.chunkBuffers(chunk));
      last = performance.now();
    };
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      const lines = (rest + value).split("\n");
      rest = lines.pop();
      for (const line of lines) {
        builder.addLine(line);
        if (builder.map && (builder.framesPacked >= CHUNK_FRAMES || (builder.framesPacked > 0 && performance.now() - last > CHUNK_MS))) send(false);
      }
    }
    builder.addLine(rest);
    builder.head(); // refuses a replay without an opening frame
    send(true);
    return { kind: "replay", frames: builder.count, errors: builder.errors, players: builder.playerList() };
  }

  return async function handle(message, progress = () => {}) {
    switch (message.kind) {
      case "replay":
        return [await loadReplay(message, progress), []];
      case "live-start":
        live = new replay.ReplayBuilder();
        return [{ kind: "live-started" }, []];
      case "live-lines": {
        const before = live.map !== null;
        for (const line of message.lines) live.addLine(line);
        const head = !before && live.map ? live.head() : null;
        const chunk = live.map ? live.takeChunk(true) : null;
        const result = { kind: "live-frames", head, chunk, players: live.playerList(), errors: live.errors };
        return [result, chunk ? replay.chunkBuffers(chunk) : []];
      }
      case "log": {
        const index = log.indexLog(await bytes.readBytes(message));
        return [{ kind: "log", log: index }, log.logBuffers(index)];
      }
      case "io": {
        const index = transcript.indexTranscript(await bytes.readBytes(message));
        return [{ kind: "io", bot: message.bot, turns: index }, transcript.transcriptBuffers(index)];
      }
      default:
        throw new Error(`unknown request ${message.kind}`);
    }
  };
}

if (typeof WorkerGlobalScope !== "undefined" && self instanceof WorkerGlobalScope) {
  let handle = null;
  let ready = null;
  self.onmessage = async (event) => {
    const { id, kind } = event.data;
    if (kind === "modules") {
      const urls = event.data.urls;
      ready = (async () => {
        const entries = await Promise.all(Object.entries(urls).map(async ([name, url]) => [name, await import(url)]));
        handle = createHandler(Object.fromEntries(entries));
      })();
      return;
    }
    try {
      await ready;
      const progress = (part, transfer) => self.postMessage({ id, progress: part }, transfer);
      const [result, transfer] = await handle(event.data, progress);
      self.postMessage({ id, ok: true, result }, transfer);
    } catch (error) {
      self.postMessage({ id, ok: false, error: error.message });
    }
  };
}
