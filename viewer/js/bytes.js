// Bytes of a run's files as they come: maybe gzip-compressed, maybe base64 text in an exported
// page. No imports: the parsing worker loads this module by its URL.

export const isGzip = (bytes) => bytes.length >= 2 && bytes[0] === 0x1f && bytes[1] === 0x8b;

export function base64ToBytes(text) {
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

// The bytes as they are, or unpacked when they are gzip-compressed.
export async function plainBytes(bytes) {
  if (!isGzip(bytes)) return bytes;
  const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream("gzip"));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

export async function bytesToText(bytes) {
  return new TextDecoder().decode(await plainBytes(bytes));
}

// A file's bytes from what a source handed over: a URL to fetch, a picked file, base64 text of
// an exported page, or the bytes themselves.
export async function readBytes(message) {
  if (typeof message.url === "string") {
    const response = await fetch(message.url, { cache: "no-store" });
    if (!response.ok) throw new Error(`${message.url}: ${response.status} ${response.statusText}`);
    return plainBytes(new Uint8Array(await response.arrayBuffer()));
  }
  if (message.file) return plainBytes(new Uint8Array(await message.file.arrayBuffer()));
  if (typeof message.base64 === "string") return plainBytes(base64ToBytes(message.base64));
  if (typeof message.text === "string") return new TextEncoder().encode(message.text);
  return plainBytes(new Uint8Array(message.bytes));
}

// The same as a stream of text pieces, never the whole file at once.
export async function readTextStream(message) {
  let stream;
  if (typeof message.url === "string") {
    const response = await fetch(message.url, { cache: "no-store" });
    if (!response.ok) throw new Error(`${message.url}: ${response.status} ${response.statusText}`);
    stream = response.body;
  } else if (message.file) {
    stream = message.file.stream();
  } else {
    stream = new Blob([await readBytes(message)]).stream();
  }
  // The first bytes tell a gzip-compressed file.
  const [peek, rest] = stream.tee();
  const reader = peek.getReader();
  const { value } = await reader.read();
  reader.cancel();
  const gzip = value !== undefined && isGzip(value);
  return (gzip ? rest.pipeThrough(new DecompressionStream("gzip")) : rest).pipeThrough(new TextDecoderStream());
}
