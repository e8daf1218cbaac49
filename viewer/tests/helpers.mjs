// Running the real gridarena binary, real matches and a headless Chromium for the viewer tests.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

export function gridarena() {
  const binary = process.env.GRIDARENA;
  if (!binary || !fs.existsSync(binary)) throw new Error("set GRIDARENA to the built gridarena binary");
  return binary;
}

// Every folder tempDir made, removed when the test file's process ends, pass or fail.
const made = [];
process.on("exit", () => {
  for (const dir of made) {
    try {
      fs.rmSync(dir, { recursive: true, force: true });
    } catch {
      // A browser still writing its profile as the process ends: the folder stays.
    }
  }
});

export function tempDir(prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `gridarena-${prefix}-`));
  made.push(dir);
  return dir;
}

export function artifactsDir() {
  const dir = process.env.GRIDARENA_ARTIFACTS ?? path.join(repo, "viewer", "test-artifacts");
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

// A bot that picks a class, answers every turn with nothing after a pause: it keeps a match
// running long enough to watch it live.
export function writeSlowBot(dir, pauseMs) {
  const file = path.join(dir, "slow_bot.py");
  fs.writeFileSync(file, [
    "import sys, time",
    "lines = []",
    "for line in sys.stdin:",
    "    line = line.rstrip('\\n')",
    "    if line != '.':",
    "        lines.append(line)",
    "        continue",
    "    if lines and lines[0].startswith('INIT'):",
    "        print('2')",
    "    else:",
    `        time.sleep(${pauseMs / 1000})`,
    "    print('.', flush=True)",
    "    lines = []",
    "",
  ].join("\n"));
  return file;
}

const kit = (name) => `python3 ${path.join(repo, "kits", "python", "examples", `${name}.py`)}`;

// The match every browser test looks at: four sample bots on the duel map.
export function matchArgs(out, { turns = 60, seed = 11, players } = {}) {
  const chosen = players ?? [`alice:2=${kit("hunter")}`, `bob:2=${kit("zone_keeper")}`];
  return ["run", "--trust-bots", "--map", path.join(repo, "maps", "duel.bmp"), "--turns", String(turns), "--seed", String(seed),
    "--out", out, "--turn-ms", "2000", "--init-ms", "5000", ...chosen.flatMap((p) => ["--player", p])];
}

export function playMatch(out, options) {
  const result = spawnSync(gridarena(), matchArgs(out, options), { encoding: "utf8", timeout: 120000 });
  if (result.status !== 0) throw new Error(`gridarena run failed (${result.status}): ${result.stderr}`);
  return out;
}

export function frameLines(dir) {
  return fs.readFileSync(path.join(dir, "replay.jsonl"), "utf8").split("\n").filter((l) => l !== "");
}

// Starts a gridarena program and resolves once a line of its standard output matches.
// Every gridarena a test started and that has not ended yet. A test that fails half way leaves
// its program running (a paused live match waits for ever); the file's `after` hook ends them,
// so a failure is reported instead of holding the test process open.
const running = new Set();

export function stopLeftovers() {
  for (const child of running) child.kill("SIGKILL");
  running.clear();
}

export function startAndWait(args, pattern, { timeout = 20000, env = process.env } = {}) {
  const child = spawn(gridarena(), args, { stdio: ["ignore", "pipe", "pipe"], env });
  running.add(child);
  child.on("exit", () => running.delete(child));
  let stdout = "";
  let stderr = "";
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal, stdout, stderr })));
  child.stderr.on("data", (d) => (stderr += d));
  const matched = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no ${pattern} within ${timeout} ms; stderr: ${stderr}`)), timeout);
    child.stdout.on("data", (d) => {
      stdout += d;
      const m = pattern.exec(stdout);
      if (m) {
        clearTimeout(timer);
        resolve(m);
      }
    });
    exited.then((r) => {
      clearTimeout(timer);
      reject(new Error(`exited with ${r.code ?? r.signal} before ${pattern}: ${r.stderr}`));
    });
  });
  return { child, matched, exited, stdout: () => stdout };
}

// Resolves once `condition()` holds, checking every 25 ms; fails after `timeout` ms.
export async function waitFor(condition, what, timeout = 30000) {
  const start = Date.now();
  while (!condition()) {
    if (Date.now() - start > timeout) throw new Error(`${what}: not within ${timeout} ms`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

export async function startView(args, options) {
  const run = startAndWait(["view", ...args], /at (http:\/\/127\.0\.0\.1:\d+\/)\n/, options);
  const match = await run.matched;
  return {
    url: match[1],
    child: run.child,
    exited: run.exited,
    async stop(signal = "SIGTERM") {
      run.child.kill(signal);
      return run.exited;
    },
  };
}

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ["chromium", "chromium-browser"]) {
    const found = spawnSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" });
    if (found.status === 0) return found.stdout.trim();
  }
  throw new Error("no chromium on PATH (Debian package chromium); set CHROMIUM to its path");
}

export async function launchBrowser() {
  const { chromium } = await import("playwright-core");
  const profile = tempDir("chromium");
  const args = ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync"];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath(), headless: true, args, viewport: { width: 1280, height: 800 }, deviceScaleFactor: 1,
  });
  return {
    context,
    async newPage() {
      const page = await context.newPage();
      page.errors = [];
      page.on("pageerror", (e) => page.errors.push(e.message));
      return page;
    },
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

export async function waitReady(page) {
  await page.waitForFunction(() => window.gridarenaViewer?.ready === true, null, { timeout: 20000 });
}
