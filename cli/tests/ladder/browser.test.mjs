// The whole journey of a participant through a ladder, in headless Chromium: sign up, upload a
// Python bot, a C++ bot that does not build (and its compiler's message on the page), a fixed
// version, watch matches appear and the leaderboard change, open a replay, make a token and
// submit from the command line, sign out. Screenshots of every page go to the artifacts folder.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { artifactsDir, gridarena, launchBrowser, repo, startAndWait, stopLeftovers, tempDir } from "../../../viewer/tests/helpers.mjs";

let browser;
let ladder;
let url;
const shots = path.join(artifactsDir(), "ladder");
fs.mkdirSync(shots, { recursive: true });
const work = tempDir("ladder-browser");
// The bots run as nobody, who must reach their folders.
fs.chmodSync(work, 0o755);

// The kit's random walker as an author would upload it: the kit lies beside it on the ladder.
function pythonBot() {
  const text = fs.readFileSync(path.join(repo, "kits/python/examples/random_bot.py"), "utf8")
    .replace("import _path  # noqa: F401  (finds the kit)\n\n", "");
  const file = path.join(work, "walker.py");
  fs.writeFileSync(file, text);
  return file;
}

function cppBot(name, broken) {
  const file = path.join(work, name);
  if (broken) {
    // The compiler's message quotes the line: a script in it must stay text on the page.
    fs.writeFileSync(file, '#include <gridarena/kit.hpp>\n#error "<img src=x onerror=window.pwned=1>"\nint main() { return 0; }\n');
  } else {
    fs.copyFileSync(path.join(repo, "kits/cpp/examples/random.cpp"), file);
  }
  return file;
}

before(async () => {
  const dir = path.join(work, "ladder");
  const password = path.join(work, "password");
  fs.writeFileSync(password, "organiser-secret\n");
  const init = spawnSync(gridarena(), ["ladder", "init", dir, "--name", "Journey ladder", "--admin", "boss",
    "--admin-password-file", password, "--turns", "40", "--check-turns", "10"], { encoding: "utf8" });
  assert.equal(init.status, 0, init.stderr);
  ladder = startAndWait(["ladder", "serve", dir, "--port", "0", "--workers", "2"], /Serving at (http:\/\/[^\s]+)\n/, { timeout: 60000 });
  url = (await ladder.matched)[1];
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  ladder?.child.kill("SIGTERM");
  if (ladder) await ladder.exited;
  stopLeftovers();
  fs.rmSync(work, { recursive: true, force: true });
});

const shoot = (page, name) => page.screenshot({ path: path.join(shots, `${name}.png`), fullPage: true });

// Waits until the participant's page shows this version of the bot in the given state.
function versionShows(page, bot, number, state, timeout = 300000) {
  return page.waitForFunction(([name, n, wanted]) => [...document.querySelectorAll("tr")].some((r) =>
    r.children[0]?.textContent === name && r.children[1]?.textContent === `v${n}` &&
    [...r.querySelectorAll(".pill")].some((p) => p.textContent === wanted)), [bot, number, state], { timeout, polling: 500 });
}

test("a participant's journey from sign-up to a submitted version", { timeout: 900000 }, async () => {
  const page = await browser.newPage();
  page.on("dialog", (dialog) => {
    throw new Error(`a dialog opened: ${dialog.message()}`);
  });

  await page.goto(`${url}signup`);
  await page.fill("input[name=name]", "alice");
  await page.fill("input[name=password]", "alice-password");
  await page.click("#account-form button[type=submit]");
  await page.waitForURL(`${url}me`);
  await page.waitForSelector("text=Your page, alice");
  await shoot(page, "01-me-empty");

  // A Python bot.
  await page.fill("#upload-form input[name=bot]", "walker");
  await page.setInputFiles("#upload-form input[type=file]", pythonBot());
  await page.click("#upload-form button[type=submit]");
  await page.waitForSelector("#upload-status .message.ok");
  await versionShows(page, "walker", 1, "ready");

  // A C++ bot that does not build: the compiler's message is on the page, as text.
  await page.fill("#upload-form input[name=bot]", "cruncher");
  await page.setInputFiles("#upload-form input[type=file]", cppBot("cruncher.cpp", true));
  await page.click("#upload-form button[type=submit]");
  await page.waitForSelector("#upload-status .message.ok");
  await versionShows(page, "cruncher", 1, "failed");
  const log = page.locator("tr", { hasText: "cruncher" }).locator("details").first();
  await log.locator("summary").click();
  const compiler = await log.locator("pre").textContent();
  assert.match(compiler, /error: #error "<img src=x onerror=window\.pwned=1>"/);
  assert.equal(await log.locator("img").count(), 0, "the log's markup became an element");
  assert.equal(await page.evaluate(() => window.pwned), undefined);
  await shoot(page, "02-me-build-failed");

  // The fixed version.
  await page.fill("#upload-form input[name=bot]", "cruncher");
  await page.setInputFiles("#upload-form input[type=file]", cppBot("cruncher_fixed.cpp", false));
  await page.click("#upload-form button[type=submit]");
  await page.waitForSelector("#upload-status .message.ok");
  await versionShows(page, "cruncher", 2, "ready");

  // Matches appear and the leaderboard changes.
  await page.goto(url);
  await page.waitForSelector("#leaderboard table");
  const matchesOf = (name) => page.evaluate((bot) => {
    const row = [...document.querySelectorAll("#leaderboard tbody tr")].find((r) => r.children[1].textContent === bot);
    return row ? Number(row.children[6].textContent) : -1;
  }, name);
  await page.waitForFunction(() => ["walker", "cruncher"].every((bot) => [...document.querySelectorAll("#leaderboard tbody tr")]
    .some((r) => r.children[1].textContent === bot && Number(r.children[6].textContent) > 0)), null, { timeout: 300000, polling: 500 });
  const before = await matchesOf("walker");
  const ratingBefore = await page.evaluate(() => [...document.querySelectorAll("#leaderboard tbody tr")].find((r) => r.children[1].textContent === "walker").children[3].textContent);
  await page.waitForFunction(([bot, seen, rating]) => {
    const row = [...document.querySelectorAll("#leaderboard tbody tr")].find((r) => r.children[1].textContent === bot);
    return row && Number(row.children[6].textContent) > seen && row.children[3].textContent !== rating;
  }, ["walker", before, ratingBefore], { timeout: 300000, polling: 500 });
  await shoot(page, "03-leaderboard");

  // A replay: the bot's page, one of its matches, the viewer inside.
  await page.click("#leaderboard a:text-is('walker')");
  await page.waitForSelector("text=Recent matches");
  await page.waitForSelector("svg.chart polyline", { timeout: 60000 });
  await shoot(page, "04-bot");
  await page.locator("tr", { hasText: "rated" }).locator("a", { hasText: "#" }).first().click();
  await page.waitForSelector("iframe.viewer");
  const viewer = page.frameLocator("iframe.viewer");
  await viewer.locator("#status").filter({ hasText: /frames loaded/ }).waitFor({ timeout: 60000 });
  await page.waitForFunction(() => document.querySelector("iframe.viewer").contentWindow.gridarenaViewer?.ready === true, null, { timeout: 60000 });
  // The bot panel lists the participant's own bot, whose transcript it may open.
  await shoot(page, "05-match");

  // A token, and a version submitted with it from the command line.
  await page.goto(`${url}me`);
  await page.fill("#token-form input[name=label]", "ci");
  await page.click("#token-form button[type=submit]");
  const token = (await page.locator("#token-value").textContent()).trim();
  assert.match(token, /^gat_[0-9a-f]{64}$/);
  await shoot(page, "06-token");
  const submitted = spawnSync(gridarena(), ["ladder", "submit", url, pythonBot(), "--token", token, "--bot", "walker", "--wait", "240"],
    { encoding: "utf8", timeout: 300000 });
  assert.equal(submitted.status, 0, submitted.stderr);
  assert.match(submitted.stdout, /Uploaded walker version 2: .*\/bots\/\d+\nVersion 2 is ready and plays rated matches\n/);
  await page.reload();
  await versionShows(page, "walker", 2, "ready");

  // Signing out.
  await page.click("#logout");
  await page.waitForURL(url);
  await page.waitForSelector("#account a:text-is('Sign in')");
  assert.equal((await page.request.get(`${url}api/me`)).status(), 401);
  await shoot(page, "07-signed-out");
  assert.deepEqual(page.errors, []);
});

test("the playing-now page and the organiser's page", { timeout: 300000 }, async () => {
  const page = await browser.newPage();
  await page.goto(`${url}login`);
  await page.fill("input[name=name]", "boss");
  await page.fill("input[name=password]", "organiser-secret");
  await page.click("#account-form button[type=submit]");
  await page.waitForURL(`${url}me`);
  await page.goto(`${url}admin`);
  await page.waitForSelector("#pause-button");
  await shoot(page, "08-admin");
  await page.click("#pause-button");
  await page.waitForSelector("#admin-status .message.ok");
  await page.goto(`${url}live`);
  await page.waitForSelector("text=matchmaking is paused");
  await shoot(page, "09-live");
  assert.deepEqual(page.errors, []);
});
